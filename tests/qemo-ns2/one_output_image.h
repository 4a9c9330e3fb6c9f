// The noise suppressor measured on its own in the whole engine: one
// microphone at the centre, one beam that passes it through, the shipped
// suppressor block 42 in a chosen mode; runs a recording frame by frame and
// keeps the output and the voice activity of every frame.
#ifndef CANTORIX_TESTS_QEMO_NS2_ONE_OUTPUT_IMAGE_H
#define CANTORIX_TESTS_QEMO_NS2_ONE_OUTPUT_IMAGE_H

#include <cstdlib>
#include <string>
#include <vector>

#include "array_fixture.h"
#include "ns2.h"
#include "ns_quality_metrics.h"

namespace ns2_one_output {

constexpr int kHop = 128;

inline qemo_images::ArrayDescription array(int ns2_mode) {
  qemo_images::ArrayDescription a = qemo_images::shipped_arrays()[2];
  a.mics = {{0, 0}};
  a.tuning.ns2.mode = static_cast<int16_t>(ns2_mode);
  return a;
}

// The suppressor's delay: one frame of split mode plus its look-ahead.
inline int delay_samples() { return kHop * (1 + array(0).tuning.ns2.look_ahead); }

struct Run {
  std::vector<int16_t> out;
  std::vector<int> vad;  // per frame
};

// Speech in diffuse noise at the one microphone (5 s, the talker from 1.5 s
// at -30 dBFS) and the clean talker track; false when the simulator failed.
struct Scene {
  std::vector<int16_t> mic, clean;
};

inline bool render(const std::string& noise, int snr_db, int seed, Scene* scene) {
  const std::string dir = qemo_test::temp_dir();
  const std::string mic_path = dir + "/ns2_mic.s16", clean_path = dir + "/ns2_clean.s16";
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + qemo_test::tool("array_sim.py") + " --geometry " +
                          qemo_test::write_geometry(array(0)) +
                          " --azimuth 90 --duration 5 --lead-silence 1.5 --source speech --source-dbfs -30 --noise " +
                          noise + " --snr " + std::to_string(snr_db) + " --seed " + std::to_string(seed) + " --out " +
                          mic_path + " --clean-out " + clean_path;
  if (std::system(cmd.c_str()) != 0) return false;
  scene->mic = ns_quality::read_s16(mic_path);
  scene->clean = ns_quality::read_s16(clean_path);
  return !scene->mic.empty() && scene->mic.size() == scene->clean.size();
}

inline Run run(const std::vector<int16_t>& mic, int ns2_mode) {
  qemo_test::ArrayEngine e(qemo_images::build_image(array(ns2_mode)));
  Run r;
  if (!e.ok()) return r;
  e.run(mic, 1, 0, mic.size(), [&](int) {
    r.out.insert(r.out.end(), e.out().begin(), e.out().begin() + kHop);
    r.vad.push_back(qemoug_ns2_get_vad(e.ctx()->ns2[0]));
  });
  return r;
}

}  // namespace ns2_one_output

#endif  // CANTORIX_TESTS_QEMO_NS2_ONE_OUTPUT_IMAGE_H
