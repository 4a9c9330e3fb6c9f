// Snowboy1bDoaKwsNode with gain control on (real WebRTC adaptive digital
// gain, the project's test sound card for the mixer the module opens).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "driven_snowboy_1b.h"
#include "test_mixer.h"
#include "tests/chain/log_capture.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using cantorix::ChainSharedData;
using cantorix_test::BeamformingOutputFormat;
using cantorix_test::LogCapture;
using kws_test::DrivenSnowboy1b;
using kws_test::TestClock;

class Snowboy1bGain : public ::testing::Test {
 protected:
  Snowboy1bGain() {
    cantorix_test::WriteSnowboyResource(dir.path() / "r.res", -50, 0);
    cantorix_test::WriteSnowboyScriptedModel(dir.path() / "s.model");
  }
  std::unique_ptr<DrivenSnowboy1b> Make(int n) {
    return std::unique_ptr<DrivenSnowboy1b>(new DrivenSnowboy1b(
        (dir.path() / "r.res").string(), (dir.path() / "s.model").string(), "0.5", n, true, false, clock.Function()));
  }
  // Feeds a 440 Hz sine of the given amplitude for `seconds`; returns the
  // output samples.
  std::vector<std::int16_t> Run(DrivenSnowboy1b& node, double amplitude, double seconds) {
    std::vector<std::int16_t> out;
    const int blocks = static_cast<int>(seconds * 125);
    for (int j = 0; j < blocks; ++j) {
      std::vector<std::int16_t> beam(128), ref(128, 0);
      for (int i = 0; i < 128; ++i) {
        beam[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 440.0 * (j * 128 + i) / 16000.0)));
      }
      const std::string block = node.Feed(cantorix_test::PlanarBlock({beam, ref, cantorix_test::ScoreChannel(0)}));
      if (block.empty()) continue;
      const std::size_t at = out.size();
      out.resize(at + block.size() / 2);
      std::memcpy(out.data() + at, block.data(), block.size());
    }
    return out;
  }
  static double Rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t i = from; i < from + count; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / count);
  }

  cantorix_test::TestMixer card{cantorix_test::BoardControls(20)};
  personal_fixture::TempDir dir{"kws-gain"};
  ChainSharedData data;
  TestClock clock;
  LogCapture log;
};

TEST_F(Snowboy1bGain, CycleOfOneBlockIsRefused) {
  std::unique_ptr<DrivenSnowboy1b> node = Make(1);
  EXPECT_FALSE(node->StartWith(&data, BeamformingOutputFormat(3)));
  EXPECT_TRUE(log->Has(cantorix_test::kError,
                       "Snowboy1bDoaKwsNode only accepts multiple of 10 milliseconds block length."));
}

// A quiet tone is raised in every 10 ms chunk of every cycle (four per
// 40 ms cycle): a chunk left out would keep the input level.
TEST_F(Snowboy1bGain, EveryChunkOfTheCycleIsGainControlled) {
  std::unique_ptr<DrivenSnowboy1b> node = Make(5);
  ASSERT_TRUE(node->StartWith(&data, BeamformingOutputFormat(3)));
  EXPECT_TRUE(log->Has(cantorix_test::kInfo, "Snowboy1bDoaKwsNode enabled AGC."));
  const double amplitude = 400.0;  // about -38 dBFS
  const std::vector<std::int16_t> out = Run(*node, amplitude, 4.0);
  ASSERT_EQ(4u * 16000u, out.size());
  const double input_rms = amplitude / std::sqrt(2.0);
  for (std::size_t chunk = 2 * 100; chunk < out.size() / 160; ++chunk) {
    ASSERT_GT(Rms(out, chunk * 160, 160), 2.0 * input_rms) << "chunk " << chunk;
  }
}

}  // namespace
