// Engine runs on simulated array recordings: writes an array description's
// geometry for the simulator, renders fixtures at test time (seeded), and
// feeds them frame by frame through a full engine instance.
#ifndef CANTORIX_TESTS_QEMO_BEAMS_ARRAY_FIXTURE_H
#define CANTORIX_TESTS_QEMO_BEAMS_ARRAY_FIXTURE_H

#include <cantorix/qemoug.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "array_description.h"
#include "../support/array_geometry.h"
#include "context.h"
#include "beam_selection.h"
#include "image_builder.h"

namespace qemo_test {

inline std::string temp_dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/qemo-beams-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d != nullptr ? d : "/tmp");
  }();
  return dir;
}

// The description's microphones as the simulator's geometry.
inline std::string write_geometry(const qemo_images::ArrayDescription& a) {
  return cantorix_test::WriteArrayGeometry(a, temp_dir());
}

inline std::string tool(const char* name) { return std::string(CANTORIX_SOURCE_DIR) + "/tools/array-sim/" + name; }

// Runs the simulator; returns interleaved 16-bit samples (empty on failure).
inline std::vector<int16_t> simulate(const std::string& geometry, const std::string& args) {
  const std::string out = temp_dir() + "/fixture.s16";
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + tool("array_sim.py") + " --geometry " + geometry +
                          " " + args + " --out " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return s;
}

// Float reference model: one value per line from reference_models.py.
inline std::vector<double> reference(const std::string& args) {
  const std::string cmd = std::string(CANTORIX_PYTHON) + " " + tool("reference_models.py") + " " + args;
  std::vector<double> v;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return v;
  double x;
  while (std::fscanf(p, "%lf", &x) == 1) v.push_back(x);
  pclose(p);
  return v;
}

// The multiplexer's current selection (the undelayed decision).
inline int selected_beam(const qemoug_context* ctx) { return ctx->mux != nullptr ? ctx->mux->selected : -1; }

// A full engine over one image, fed with interleaved frames: the
// microphones, then (when the recording has them) the playback reference
// channels; references the recording lacks are silent.
class ArrayEngine {
 public:
  explicit ArrayEngine(const std::vector<int16_t>& image) {
    std::vector<unsigned char> hook(static_cast<size_t>(qemoug_get_hook_size()));
    qemoug_status st;
    qemoug_get_mem_size(&st, image.data(), static_cast<int32_t>(image.size()), regions_, hook.data());
    if (st.code != QEMOUG_OK) return;
    memory_.resize(static_cast<size_t>(regions_[0].size) / 8 + 2);
    regions_[0] = {memory_.data(), regions_[0].size};
    qemoug_init(&st, image.data(), static_cast<int32_t>(image.size()), regions_);
    ok_ = st.code == QEMOUG_OK;
    if (!ok_) return;
    const qemoug_context* c = ctx();
    mic_.resize(static_cast<size_t>(c->mics) * c->hop);
    ref_.resize(static_cast<size_t>(c->references) * c->hop);
    out_.resize(static_cast<size_t>(c->outputs) * c->hop);
  }
  bool ok() const { return ok_; }
  qemoug_handle handle() { return regions_; }
  qemoug_context* ctx() { return static_cast<qemoug_context*>(regions_[0].base); }
  const std::vector<int16_t>& out() const { return out_; }

  // Frames of `channels`-channel interleaved audio (microphones first, then
  // references); calls each_frame(frame index) after every frame.
  void run(const std::vector<int16_t>& interleaved, int channels, size_t first_sample, size_t samples,
           const std::function<void(int)>& each_frame) {
    const int mics = ctx()->mics, refs = ctx()->references, hop = ctx()->hop;
    int frame = 0;
    for (size_t n = first_sample; n + hop <= first_sample + samples; n += hop, ++frame) {
      for (int k = 0; k < mics; ++k) {
        for (int i = 0; i < hop; ++i) mic_[k * hop + i] = interleaved[(n + i) * channels + k];
      }
      for (int j = 0; j < refs; ++j) {
        const int c = mics + j;
        for (int i = 0; i < hop; ++i) ref_[j * hop + i] = c < channels ? interleaved[(n + i) * channels + c] : 0;
      }
      qemoug_status st;
      qemoug_process_multibeam(&st, handle(), mic_.data(), ref_.data(), out_.data());
      each_frame(frame);
    }
  }

 private:
  qemoug_region regions_[2] = {{nullptr, 0}, {nullptr, 0}};
  std::vector<uint64_t> memory_;
  bool ok_ = false;
  std::vector<int16_t> mic_, ref_, out_;
};

}  // namespace qemo_test

#endif  // CANTORIX_TESTS_QEMO_BEAMS_ARRAY_FIXTURE_H
