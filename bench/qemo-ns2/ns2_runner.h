// One noise-suppressor instance at 16 kHz on its own (module harness, both
// initialisation passes), fed with a loop of noisy spectra with speech-like
// bursts, so every step of the frame does its work.
#ifndef CANTORIX_BENCH_QEMO_NS2_NS2_RUNNER_H
#define CANTORIX_BENCH_QEMO_NS2_NS2_RUNNER_H

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "block_writers.h"
#include "module_harness.h"
#include "ns2.h"

namespace qemo_ns2_bench {

class Ns2Runner {
 public:
  static constexpr int kFrames = 64;

  Ns2Runner(int look_ahead, int transient, int comfort) {
    qemo_images::Ns2Tuning t;
    t.look_ahead = static_cast<int16_t>(look_ahead);
    t.transient = static_cast<int16_t>(transient);
    t.transient_weight = 16384;
    t.transient_db = -12;
    t.transient_level_db = -60;
    t.comfort = static_cast<int16_t>(comfort);
    h_.set_block(qemo::BLID_NS2_0, qemo_images::ns2_words(t));
    ok = h_.init({qemoug_ns2_init}) == 0;
    h_.ctx().out[0].ns_gain = qemo::kInitialSharedGain;
    std::mt19937 rng(5);
    std::normal_distribution<double> g(0.0, 1.0);
    spectra_.resize(static_cast<size_t>(kFrames) * 2 * 130);
    for (int f = 0; f < kFrames; ++f) {
      const double level = (f / 16) % 2 ? 4000.0 : 400.0;
      for (int i = 0; i < 256; ++i) spectra_[f * 260 + i] = static_cast<int16_t>(std::lround(std::clamp(level * g(rng), -32767.0, 32767.0)));
    }
    work_.resize(260);
    for (int f = 0; f < 200; ++f) Run();  // past start-up
  }

  void Run() {
    const int16_t* src = spectra_.data() + (frame_++ % kFrames) * 260;
    std::copy(src, src + 260, work_.begin());
    int16_t exp = 0;
    qemoug_ns2_process_frame(&h_.ctx(), h_.ctx().ns2[0], work_.data(), &exp, work_.data(), &exp, 0);
  }

  // Bytes the instance and its shared records take from the region.
  int32_t bytes() const { return h_.sized(); }

  bool ok = false;

 private:
  qemo_test::ModuleHarness h_{16000, 1, 1};
  std::vector<int16_t> spectra_, work_;
  int frame_ = 0;
};

}  // namespace qemo_ns2_bench

#endif  // CANTORIX_BENCH_QEMO_NS2_NS2_RUNNER_H
