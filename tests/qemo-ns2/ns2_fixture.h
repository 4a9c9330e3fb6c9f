// A noise-suppressor instance on its own (through the module harness), fed
// with generated spectra: complex Gaussian noise of a set level per bin, an
// optional steady tone, exponent 0.
#ifndef CANTORIX_TESTS_QEMO_NS2_NS2_FIXTURE_H
#define CANTORIX_TESTS_QEMO_NS2_NS2_FIXTURE_H

#include <cmath>
#include <random>
#include <vector>

#include "block_writers.h"
#include "module_harness.h"
#include "ns2.h"
#include "ns2_block.h"
#include "ns2_state.h"

// Block words by name: with(shipped_words(), {{ns2::kToneDb, 10}}).
namespace ns2 = qemo::ns2;

namespace ns2_test {

inline std::vector<int16_t> shipped_words() { return qemo_images::ns2_words(qemo_images::Ns2Tuning{}); }

// One suppressor at 16 kHz (128 engine bins) over the given block words.
struct Ns2Unit {
  qemo_test::ModuleHarness h{16000, 1, 1};
  int init_result = -1;
  std::mt19937 rng{7};
  std::vector<int16_t> spec = std::vector<int16_t>(2 * 130);
  int16_t exp = 0;

  explicit Ns2Unit(std::vector<int16_t> words) {
    h.set_block(qemo::BLID_NS2_0, std::move(words));
    init_result = h.init({qemoug_ns2_init});
    h.ctx().out[0].ns_gain = qemo::kInitialSharedGain;
  }
  qemoug_ns2_state* st() { return h.ctx().ns2[0]; }

  // Noise of `rms` per component in every bin, plus a tone of amplitude
  // `tone` in engine bin `tone_bin` (its phase turning with the hop).
  void fill(double rms, double tone = 0.0, int tone_bin = 40) {
    std::normal_distribution<double> g(0.0, rms);
    for (int k = 0; k < 128; ++k) {
      spec[2 * k] = static_cast<int16_t>(std::lround(std::clamp(g(rng), -32767.0, 32767.0)));
      spec[2 * k + 1] = static_cast<int16_t>(std::lround(std::clamp(g(rng), -32767.0, 32767.0)));
    }
    if (tone > 0) {
      const double ph = M_PI * tone_bin * frames_;
      spec[2 * tone_bin] = static_cast<int16_t>(spec[2 * tone_bin] + std::lround(tone * std::cos(ph)));
      spec[2 * tone_bin + 1] = static_cast<int16_t>(spec[2 * tone_bin + 1] + std::lround(tone * std::sin(ph)));
    }
  }
  int frame() {
    ++frames_;
    exp = 0;
    return qemoug_ns2_process_frame(&h.ctx(), st(), spec.data(), &exp, spec.data(), &exp, 0);
  }
  // n frames of noise (and tone).
  void run(int n, double rms, double tone = 0.0) {
    for (int i = 0; i < n; ++i) {
      fill(rms, tone);
      frame();
    }
  }
  int noise_mb(int bin) {
    int16_t v = 0;
    qemoug_ns2_get_noise_level_mb(st(), &v, bin, bin);
    return v;
  }

 private:
  int frames_ = 0;
};

inline std::vector<int16_t> with(std::vector<int16_t> w, std::initializer_list<std::pair<int, int>> changes) {
  for (auto [i, v] : changes) w[static_cast<size_t>(i)] = static_cast<int16_t>(v);
  return w;
}

}  // namespace ns2_test

#endif  // CANTORIX_TESTS_QEMO_NS2_NS2_FIXTURE_H
