// Quality on simulated speech in noise: one microphone, one pass-through
// beam, the shipped suppressor block 42. espeak-ng speech in diffuse white,
// pink and speech-shaped noise at 0, 6, 12 and 18 dB SNR runs twice, once
// suppressed and once in estimate-only mode (the same engine with its output
// left as the input); the suppressed run is aligned by the suppressor's delay
// (one frame of split mode plus the look-ahead) and frames are classed by
// the clean talker track (G.160 Appendix II style):
//   nr     noise reduction in pauses (dB)
//   snri   SNR improvement (dB)
//   slc    speech-level change (dB, negative = speech attenuated)
//   vad    share of speech frames with voice activity above the gain
//          control's gate; vadn the share of noise-only frames with any.
// The figures are compared with quality_baseline.txt with a margin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "array_fixture.h"
#include "ns2.h"
#include "ns_quality_metrics.h"

namespace {

using qemo_images::ArrayDescription;
constexpr int kHop = 128;

using ns_quality::Metrics;

// One microphone at the centre and one beam that passes it through.
ArrayDescription one_output(int ns2_mode) {
  ArrayDescription a = qemo_images::shipped_arrays()[2];
  a.mics = {{0, 0}};
  a.tuning.ns2.mode = static_cast<int16_t>(ns2_mode);
  return a;
}

struct Run {
  std::vector<int16_t> out;
  std::vector<int> vad;  // per frame
};

Run run_engine(const std::vector<int16_t>& mic, int ns2_mode) {
  qemo_test::ArrayEngine e(qemo_images::build_image(one_output(ns2_mode)));
  Run r;
  if (!e.ok()) return r;
  e.run(mic, 1, 0, mic.size(), [&](int) {
    r.out.insert(r.out.end(), e.out().begin(), e.out().begin() + kHop);
    r.vad.push_back(qemoug_ns2_get_vad(e.ctx()->ns2[0]));
  });
  return r;
}

Metrics measure(const std::string& noise, int snr, int seed) {
  const ArrayDescription a = one_output(0);
  const std::string geometry = qemo_test::write_geometry(a);
  const std::string dir = qemo_test::temp_dir();
  const std::string mic_path = dir + "/ns2_mic.s16", clean_path = dir + "/ns2_clean.s16";
  std::ostringstream cmd;
  cmd << CANTORIX_PYTHON << " " << qemo_test::tool("array_sim.py") << " --geometry " << geometry
      << " --azimuth 90 --duration 5 --lead-silence 1.5 --source speech --source-dbfs -30 --noise " << noise
      << " --snr " << snr << " --seed " << seed << " --out " << mic_path << " --clean-out " << clean_path;
  if (std::system(cmd.str().c_str()) != 0) return {};
  const auto mic = ns_quality::read_s16(mic_path), clean = ns_quality::read_s16(clean_path);
  const Run on = run_engine(mic, 0), est = run_engine(mic, 1);
  if (on.out.empty() || est.out.empty()) return {};
  const int ns_delay = kHop * (1 + a.tuning.ns2.look_ahead);
  const int latency = ns_quality::lag_of(clean, est.out, 1024);  // the filter bank's own delay
  // Voice activity of frame t belongs to input frame t - 1 (split mode).
  std::vector<int> vad(on.vad.begin() + 1, on.vad.end());
  return ns_quality::measure(on.out, est.out, clean, latency, ns_delay, vad, 16384);
}

std::map<std::string, double> read_baseline() {
  std::map<std::string, double> out;
  std::ifstream in(NS2_BASELINE);
  std::string line, key;
  double v;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    if (line.empty() || line[0] == '#' || !(row >> key >> v)) continue;
    out[key] = v;
  }
  return out;
}

TEST(Ns2Quality, SpeechInNoiseAgainstTheRecordedBaseline) {
  const auto base = read_baseline();
  const bool record = std::getenv("NS2_RECORD_BASELINE") != nullptr;
  ASSERT_TRUE(record || !base.empty()) << "no baseline at " << NS2_BASELINE;
  const double floor_db = -one_output(0).tuning.ns2.floor_db;
  int seed = 30;
  for (const char* noise : {"white", "pink", "speech"}) {
    for (int snr : {0, 6, 12, 18}) {
      const Metrics m = measure(noise, snr, seed++);
      const std::string k = std::string(noise) + "_" + std::to_string(snr) + "_";
      std::printf("%snr %.2f\n%ssnri %.2f\n%sslc %.2f\n%svad %.3f\n%svadn %.3f\n", k.c_str(), m.nr, k.c_str(), m.snri,
                  k.c_str(), m.slc, k.c_str(), m.vad, k.c_str(), m.vadn);
      // Never beyond the floor by more than 1 dB; voice activity at most 5 %
      // of noise-only frames.
      EXPECT_LE(m.nr, floor_db + 1.0) << k;
      EXPECT_LE(m.vadn, 0.05) << k;
      if (record) continue;
      EXPECT_GE(m.nr, base.at(k + "nr") - 1.5) << k;
      EXPECT_GE(m.snri, base.at(k + "snri") - 1.5) << k;
      EXPECT_GE(m.slc, base.at(k + "slc") - 1.0) << k;
      EXPECT_GE(m.vad, base.at(k + "vad") - 0.1) << k;
      EXPECT_LE(m.vadn, base.at(k + "vadn") + 0.03) << k;
    }
  }
}

}  // namespace
