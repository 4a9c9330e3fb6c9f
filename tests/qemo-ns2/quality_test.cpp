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

#include "ns_quality_metrics.h"
#include "../support/numeric_sweeps.h"
#include "../support/recorded_baseline.h"
#include "one_output_image.h"

namespace {

using cantorix_test::RecordedBaseline;
using ns_quality::Metrics;

Metrics measure(const std::string& noise, int snr, int seed) {
  ns2_one_output::Scene scene;
  if (!ns2_one_output::render(noise, snr, seed, &scene)) return {};
  const auto& mic = scene.mic;
  const auto& clean = scene.clean;
  const auto on = ns2_one_output::run(mic, 0), est = ns2_one_output::run(mic, 1);
  if (on.out.empty() || est.out.empty()) return {};
  const int ns_delay = ns2_one_output::delay_samples();
  const int latency = ns_quality::lag_of(clean, est.out, 1024);  // the filter bank's own delay
  // Voice activity of frame t belongs to input frame t - 1 (split mode).
  std::vector<int> vad(on.vad.begin() + 1, on.vad.end());
  return ns_quality::measure(on.out, est.out, clean, latency, ns_delay, vad, 16384);
}

struct QualityCase {
  const char* noise;
  int snr;
  int seed;  // seeds 30.. in the order the baseline was recorded
};

// ctest lists each case by this text, not by the case's bytes.
void PrintTo(const QualityCase& c, std::ostream* os) { *os << c.noise << "_" << c.snr << "dB"; }

// Every noise at every SNR; the sample keeps each noise once, at an SNR of
// its own (0, 6, 12 dB).
std::vector<QualityCase> quality_cases() {
  std::vector<QualityCase> all;
  int seed = 30;
  for (const char* noise : {"white", "pink", "speech"}) {
    for (int snr : {0, 6, 12, 18}) all.push_back({noise, snr, seed++});
  }
  return cantorix_test::SweepCases(all, [](const QualityCase& c) { return c.seed % 5 == 0; });
}

class Ns2Quality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(Ns2Quality, SpeechInNoiseAgainstTheRecordedBaseline) {
  const RecordedBaseline base(NS2_BASELINE);
  const bool record = RecordedBaseline::Recording();
  ASSERT_TRUE(record || !base.empty()) << "no baseline at " << NS2_BASELINE;
  const double floor_db = -ns2_one_output::array(0).tuning.ns2.floor_db;
  const QualityCase& c = GetParam();
  const Metrics m = measure(c.noise, c.snr, c.seed);
  const std::string k = std::string(c.noise) + "_" + std::to_string(c.snr) + "_";
  std::printf("%snr %.2f\n%ssnri %.2f\n%sslc %.2f\n%svad %.3f\n%svadn %.3f\n", k.c_str(), m.nr, k.c_str(), m.snri,
              k.c_str(), m.slc, k.c_str(), m.vad, k.c_str(), m.vadn);
  // Never beyond the floor by more than 1 dB; voice activity at most 5 %
  // of noise-only frames.
  EXPECT_LE(m.nr, floor_db + 1.0);
  EXPECT_LE(m.vadn, 0.05);
  if (record) {
    const std::pair<const char*, double> figures[] = {{"nr", m.nr}, {"snri", m.snri}, {"slc", m.slc}, {"vad", m.vad}, {"vadn", m.vadn}};
    for (const auto& [name, value] : figures) RecordedBaseline::Record(k + name, {value});
    return;
  }
  EXPECT_GE(m.nr, base.at(k + "nr") - 1.5);
  EXPECT_GE(m.snri, base.at(k + "snri") - 1.5);
  EXPECT_GE(m.slc, base.at(k + "slc") - 1.0);
  EXPECT_GE(m.vad, base.at(k + "vad") - 0.1);
  EXPECT_LE(m.vadn, base.at(k + "vadn") + 0.03);
}

INSTANTIATE_TEST_SUITE_P(Scenes, Ns2Quality, ::testing::ValuesIn(quality_cases()));

}  // namespace
