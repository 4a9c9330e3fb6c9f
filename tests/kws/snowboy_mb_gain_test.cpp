// SnowboyMbDoaKwsNode with gain control on its eight channels (real WebRTC
// adaptive digital gain, the project's test sound card for the mixer the
// module opens), created with interleaved output: each beam carries a tone
// of its own, and the output must be the output beam's tone, raised.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "chain_nodes/snowboy_mb_doa_kws_node_impl.h"
#include "driven_node.h"
#include "test_mixer.h"
#include "tests/chain/log_capture.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using DrivenMb = kws_test::Driven<cantorix::SnowboyMbDoaKwsNodeImpl>;

// Channel c's tone: multiples of 25 Hz, so over a 40 ms cycle (640 samples)
// the tones are orthogonal.
double ToneHz(int channel) { return 250.0 + 150.0 * channel; }

class SnowboyMbGain : public ::testing::Test {
 protected:
  SnowboyMbGain() {
    cantorix_test::WriteSnowboyResource(dir.path() / "r.res", -50, 0);
    cantorix_test::WriteSnowboyScriptedModel(dir.path() / "s.model");
  }
  std::unique_ptr<DrivenMb> Make(int n) {
    return std::unique_ptr<DrivenMb>(new DrivenMb((dir.path() / "r.res").string(), (dir.path() / "s.model").string(),
                                                  "0.5", n, true, true, clock.Function()));
  }

  cantorix_test::TestMixer card{cantorix_test::BoardControls(20)};
  personal_fixture::TempDir dir{"kws-mb-gain"};
  cantorix::ChainSharedData data;
  kws_test::TestClock clock;
  cantorix_test::LogCapture log;
};

TEST_F(SnowboyMbGain, CycleOfOneBlockIsRefused) {
  std::unique_ptr<DrivenMb> node = Make(1);
  EXPECT_FALSE(node->StartWith(&data, cantorix_test::BeamformingOutputFormat(9)));
  EXPECT_TRUE(log->Has(cantorix_test::kError,
                       "SnowboyMbDoaKwsNode only accepts multiple of 10 milliseconds block length."));
}

// Amplitude per output cycle at each channel's tone: the output beam's tone
// holds nearly all of the energy of every cycle once the gain has settled,
// and it is louder than its input.
TEST_F(SnowboyMbGain, InterleavedNodeOutputsTheGainControlledBeam) {
  std::unique_ptr<DrivenMb> node = Make(5);
  ASSERT_TRUE(node->StartWith(&data, cantorix_test::BeamformingOutputFormat(9)));
  EXPECT_TRUE(node->Output().interleaved);
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "SnowboyMbDoaKwsNode enabled AGC."));
  const double amplitude = 400.0;  // about -38 dBFS
  int cycles = 0;
  for (int j = 0; j < 125 * 3; ++j) {
    std::vector<std::vector<std::int16_t>> ch(8, std::vector<std::int16_t>(128));
    for (int c = 0; c < 8; ++c) {
      for (int i = 0; i < 128; ++i) {
        ch[c][i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * ToneHz(c) * (j * 128 + i) / 16000.0)));
      }
    }
    ch.push_back(cantorix_test::ScoreChannel(0));
    const std::string out = node->Feed(cantorix_test::PlanarBlock(ch));
    if (out.empty() || ++cycles < 25) continue;  // the first second: the gain settles
    const std::vector<std::int16_t> s = kws_test::Samples(out);
    ASSERT_EQ(640u, s.size());
    double total = 0, at_beam = 0;
    std::vector<double> amp(8);
    for (int c = 0; c < 8; ++c) {
      double re = 0, im = 0;
      for (std::size_t i = 0; i < s.size(); ++i) {
        const double phase = 2 * M_PI * ToneHz(c) * i / 16000.0;
        re += s[i] * std::cos(phase);
        im += s[i] * std::sin(phase);
      }
      amp[c] = 2.0 * std::hypot(re, im) / s.size();
    }
    for (std::size_t i = 0; i < s.size(); ++i) total += double(s[i]) * s[i];
    at_beam = amp[6] * amp[6] / 2.0 * s.size();
    ASSERT_GT(at_beam, 0.95 * total) << "cycle " << cycles;
    ASSERT_GT(amp[6], 2.0 * amplitude) << "cycle " << cycles;
  }
  EXPECT_GT(cycles, 50);
}

}  // namespace
