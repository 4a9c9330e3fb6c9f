// One post-processor instance (block 26) on the module harness, the block
// words it starts from and random spectra to drive it.
#ifndef CANTORIX_TESTS_QEMO_BEAMS_ADM_FIXTURE_H
#define CANTORIX_TESTS_QEMO_BEAMS_ADM_FIXTURE_H

#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "adm.h"
#include "module_harness.h"

namespace qemo_test {

// A block 26 with every word at a neutral value: 50 mm, 0 dB, no floor,
// no stages; `set` overrides words.
inline std::vector<int16_t> words(std::initializer_list<std::pair<int, int16_t>> set = {}) {
  std::vector<int16_t> w(26, 0);
  w[qemo::adm::kSpacingMm] = 50;
  w[qemo::adm::kBandEdgeHz] = 1000;
  w[qemo::adm::kStepMain] = 1638;
  w[qemo::adm::kStepAlt] = 819;
  w[qemo::adm::kLimitDepthDb] = 96;
  w[qemo::adm::kFloorL1Db] = -80;
  w[qemo::adm::kFloorL2Db] = -80;
  w[qemo::adm::kFloorMinDb] = -1000;
  w[qemo::adm::kStageKind] = 1;
  for (const auto& [k, v] : set) w[k] = v;
  return w;
}

struct Adm {
  ModuleHarness h;
  int result;
  // active_bins: what the filter bank keeps (N = the full band).
  Adm(const std::vector<int16_t>& w, int rate = 16000, int active_bins = -1) : h(rate, 2, 1) {
    h.ctx().active_bins = static_cast<int16_t>(active_bins < 0 ? h.ctx().fft_synthesis : active_bins);
    h.set_block(qemo::BLID_ADM0, w);
    result = h.init({qemoug_adm_init});
  }
  qemoug_adm_state& st() { return *h.ctx().adm[0]; }
  std::vector<int16_t> frame(std::vector<int16_t> beam, std::vector<int16_t> ref) {
    std::vector<int16_t> out(beam.size(), 0x5A5A);
    qemoug_adm_process_frame(&h.ctx(), &st(), beam.data(), ref.data(), out.data(), 0);
    return out;
  }
};

// Random spectra of N/2 bins at about -20 dB of full scale.
inline std::vector<int16_t> random_spectrum(std::mt19937& rng, int bins, int amplitude = 3000) {
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> s(2 * bins);
  for (auto& v : s) v = static_cast<int16_t>(d(rng));
  return s;
}

}  // namespace qemo_test

#endif  // CANTORIX_TESTS_QEMO_BEAMS_ADM_FIXTURE_H
