// Snowboy1bDoaKwsNode on real (espeak-ng) speech through the facade, below a
// head in the beamforming node's single-beam format: the beam channel
// carries the talker, the reference channel the board's playback, the score
// channel a crafted direction of arrival. The wake-word model is enrolled at
// test time from the corpus's enrolment renditions; the renditions used here
// are spoken afresh and are not in the corpus. The sensitivity "0.8" was
// chosen on the corpus's positive renditions (tests/snowboy: every positive
// fires once, no impostor) and is recorded here.
#include <gtest/gtest.h>

#include <cantorix/cantorix.h>
#include <cantorix/snowboy_1b_doa_kws_node.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "test_mixer.h"
#include "tests/chain/log_capture.h"
#include "tests/support/beamforming_format_head.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

namespace fs = std::filesystem;
using cantorix_test::BeamformingFormatHead;

const char kSensitivity[] = "0.8";
constexpr int kRateHz = 16000;

std::vector<std::int16_t> Silence(double seconds) { return std::vector<std::int16_t>(std::size_t(seconds * kRateHz), 0); }

// Talker (or echo) placed after `lead_ms` of quiet, followed by a second of
// quiet, over the corpus's noise floor (RMS 20).
std::vector<std::int16_t> Placed(const std::vector<std::int16_t>& speech, double lead_ms, double gain = 1.0,
                                 unsigned seed = 1) {
  std::vector<std::int16_t> out = Silence(lead_ms / 1000.0);
  for (std::int16_t s : speech) out.push_back(static_cast<std::int16_t>(std::lround(s * gain)));
  const std::vector<std::int16_t> tail = Silence(1.0);
  out.insert(out.end(), tail.begin(), tail.end());
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 20.0);
  for (std::int16_t& s : out) s = static_cast<std::int16_t>(std::clamp(std::lround(s + noise(rng)), -32768L, 32767L));
  return out;
}

struct FacadeRun {
  int hotword = 0;     // the first non-zero DetectHotword
  int direction = -1;  // GetDirection right after it
  bool triggered = false;
  int ref_lines = 0;
};

class Snowboy1bRealSpeech : public ::testing::Test {
 protected:
  void SetUp() override { model = cantorix_test::EnrolWakeWordModel(tmp.path()); }

  std::vector<std::int16_t> Speak(const std::string& text, int speed, int pitch) {
    std::vector<std::int16_t> s = cantorix_test::SpeakRendition(tmp.path(), text, speed, pitch);
    EXPECT_GT(s.size(), 8000u) << text;
    return s;
  }

  FacadeRun Run(const std::vector<std::int16_t>& beam, const std::vector<std::int16_t>& reference, int direction) {
    std::vector<std::string> blocks =
        cantorix_test::SingleBeamBlocks(beam, reference, cantorix_test::ScoreChannel(direction));
    while (blocks.size() % 5) blocks.push_back(blocks.back());
    FacadeRun run;
    cantorix_test::LogCapture log;
    std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_DEBUG));
    BeamformingFormatHead head(3);
    std::unique_ptr<cantorix::Snowboy1bDoaKwsNode> kws(cantorix::Snowboy1bDoaKwsNode::Create(
        (tmp.path() / "common.res").string(), model.string(), kSensitivity));
    kws->Uplink(&head);
    facade->RegisterChainByHead(&head);
    facade->RegisterOutputNode(kws.get());
    facade->RegisterHotwordDetectionNode(kws.get());
    facade->RegisterDirectionManagerNode(kws.get());
    bool stop = false;
    if (!facade->Start(&stop)) {
      ADD_FAILURE() << "chain start failed";
      return run;
    }
    head.PushAll(blocks);
    head.Finish();
    for (std::size_t cycle = 0; cycle < blocks.size() / 5; ++cycle) {
      const int r = facade->DetectHotword();
      if (r != 0 && run.hotword == 0) {
        run.hotword = r;
        run.direction = facade->GetDirection();
      }
    }
    {
      cantorix::ChainSharedData* data = facade->GetChainSharedDataPtr();
      std::lock_guard<std::mutex> lock(data->trigger_mutex);
      run.triggered = data->hotword_triggered;
    }
    run.ref_lines = log->Count(log4cplus::DEBUG_LOG_LEVEL, "Ref-Channel triggered");
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    facade->Stop();
    return run;
  }

  cantorix_test::TestMixer card{cantorix_test::BoardControls(20)};
  personal_fixture::TempDir tmp{"kws-real-speech"};
  fs::path model;
};

// A talker facing each of six beams: detected once, with the direction that
// the score channel carried.
TEST_F(Snowboy1bRealSpeech, WakeWordOnTheBeamIsDetectedWithItsDirection) {
  const std::vector<std::vector<std::int16_t>> renditions = {
      Speak("hey cantorix", 162, 49), Speak("hey cantorix", 148, 56), Speak("hey cantorix", 178, 45)};
  for (int beam = 0; beam < 6; ++beam) {
    const int azimuth = 60 * beam;
    SCOPED_TRACE("azimuth " + std::to_string(azimuth));
    const std::vector<std::int16_t> talker = Placed(renditions[beam % 3], 500 + 8 * beam, 1.0, beam + 1);
    const FacadeRun run = Run(talker, Placed({}, 0.0, 1.0, 99), azimuth);
    EXPECT_EQ(1, run.hotword);
    EXPECT_EQ(azimuth, run.direction);
    EXPECT_TRUE(run.triggered);
    EXPECT_EQ(0, run.ref_lines);
  }
}

TEST_F(Snowboy1bRealSpeech, OtherPhrasesAreNotDetected) {
  for (const char* text : {"please turn the kitchen lights off", "hey contour", "a cantor sings"}) {
    SCOPED_TRACE(text);
    const FacadeRun run = Run(Placed(Speak(text, 165, 50), 500), Placed({}, 0.0, 1.0, 99), 120);
    EXPECT_EQ(0, run.hotword);
    EXPECT_FALSE(run.triggered);
  }
}

// The board plays the wake word itself: the reference channel carries it,
// the beam its echo 48 ms later (the beamforming node's measured lag) at
// half the level, at several offsets to the 40 ms cycle boundary. Nothing is
// recorded; where the beam detector fired (trigger raised), the rejection
// shows as "Ref-Channel triggered".
TEST_F(Snowboy1bRealSpeech, OwnPlaybackOfTheWakeWordIsRejected) {
  const std::vector<std::int16_t> played = Speak("hey cantorix", 158, 52);
  int beam_fired = 0;
  for (int offset_ms : {0, 8, 16, 24, 32}) {
    SCOPED_TRACE("offset " + std::to_string(offset_ms) + " ms");
    const std::vector<std::int16_t> reference = Placed(played, 500 + offset_ms, 1.0, 3);
    const std::vector<std::int16_t> echo = Placed(played, 500 + offset_ms + 48, 0.5, 4);
    const FacadeRun run = Run(echo, reference, 240);
    EXPECT_EQ(0, run.hotword);
    EXPECT_GE(run.ref_lines, 1);
    if (run.triggered) ++beam_fired;
  }
  EXPECT_GT(beam_fired, 0) << "the echo never fired the beam detector: nothing was rejected";
}

}  // namespace
