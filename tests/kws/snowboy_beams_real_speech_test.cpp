// The multi-beam and manual-beam Snowboy nodes below a real
// QemoAecBeamformingNode (multi-beam output, CIRCULAR_6MIC_7BEAM) on
// simulated recordings of the six-microphone array, played through the
// facade in real time. The talker is an espeak-ng rendition of the wake
// phrase that the corpus does not hold; the wake-word model is enrolled at
// test time from the corpus (tests/support/snowboy_model_fixture.h).
//
// Recorded operating point: the beams carry the talker less cleanly than a
// single microphone, so the beam detectors run at "0.9" (the reference
// detectors keep their "0.8"), with the talker at -18 dBFS over diffuse
// noise at -60 dBFS; at "0.8", or at -26 dBFS over -50 dBFS, no beam fires
// although the raw microphones do. A change of the beamformer that loses
// the wake word shows here.
//
// Directions: the keyword nodes count beam g as 60 * g degrees, the
// beamforming node puts beam g at 60 * (g + 1) degrees (angle for
// microphone 0 left at 0), so a talker at azimuth A is reported at about
// A - 60.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cantorix/cantorix.h>
#include <cantorix/qemo_aec_beamforming_node.h>
#include <cantorix/snowboy_manual_beam_kws_node.h>
#include <cantorix/snowboy_mb_doa_kws_node.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "block_writers.h"
#include "image_builder.h"
#include "tests/beamforming-node/driven_node.h"
#include "tests/chain/log_capture.h"
#include "tests/support/beamforming_scene.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

namespace fs = std::filesystem;

const char kSensitivity[] = "0.9";
constexpr double kTalkerDbfs = -18.0;
constexpr double kDiffuseDbfs = -60.0;
constexpr double kEchoGain = 1.0;  // the loudspeaker beside the microphones
const char kFake[] = ">>>> Fake trigger. <<<<";
constexpr double kSceneSeconds = 3.5;
constexpr double kTalkerStartS = 0.8;

// The wake phrase as a cached 16 kHz WAV (espeak-ng en-us, sox -R).
std::string WakeWordWav(int speed_wpm, int pitch) {
  const std::string path = cantorix_test::FixtureDir() + "/wake-" + std::to_string(speed_wpm) + "-" +
                           std::to_string(pitch) + ".wav";
  cantorix_test::CachedFixture(path, [&](const std::string& out) {
    const std::string raw = out + ".espeak.wav";
    const bool made = cantorix_test::RunCommand("espeak-ng -v en-us -s " + std::to_string(speed_wpm) + " -p " +
                                                std::to_string(pitch) + " -w '" + raw + "' 'hey cantorix'") &&
                      cantorix_test::RunCommand("sox -R '" + raw + "' -r 16000 -c 1 -b 16 -t wav '" + out + "'");
    std::remove(raw.c_str());
    return made;
  });
  return path;
}

// The board plays the wake phrase: the scene's noise with the phrase in the
// playback reference channel and its echo at every microphone (the
// loudspeaker sits at the array's centre: the same path to each, 1 ms, as
// loud as the reference). Cached beside the scene.
std::string PlaybackScene(const std::string& noise_wav, const std::string& played_wav, double start_s) {
  // The name carries the recipe, so a changed recipe makes a new fixture.
  const std::string path = noise_wav.substr(0, noise_wav.size() - 4) + "-playback-" +
                           fs::path(played_wav).stem().string() + "-echo" +
                           std::to_string(std::lround(kEchoGain * 100)) + ".wav";
  cantorix_test::CachedFixture(path, [&](const std::string& out) {
    SF_INFO scene_info, played_info;
    std::vector<short> scene = cantorix_test::ReadInterleaved(noise_wav, scene_info);
    const std::vector<short> played = cantorix_test::ReadInterleaved(played_wav, played_info);
    if (scene.empty() || played.empty() || scene_info.channels != cantorix_test::kSceneChannels) return false;
    const long start = std::lround(start_s * cantorix_test::kSceneRateHz);
    const long echo_lag = cantorix_test::kSceneRateHz / 1000;
    for (long i = 0; i < static_cast<long>(played.size()); ++i) {
      for (int c = 0; c < cantorix_test::kSceneChannels; ++c) {
        const long frame = c == cantorix_test::kSceneReferenceChannel ? start + i : start + echo_lag + i;
        if (frame >= scene_info.frames) continue;
        short& s = scene[static_cast<std::size_t>(frame * scene_info.channels + c)];
        const double add = c == cantorix_test::kSceneReferenceChannel ? played[i] : kEchoGain * played[i];
        s = static_cast<short>(std::max(-32768.0, std::min(32767.0, s + add)));
      }
    }
    SF_INFO out_info = scene_info;
    SNDFILE* f = sf_open(out.c_str(), SFM_WRITE, &out_info);
    if (f == nullptr) return false;
    sf_writef_short(f, scene.data(), scene_info.frames);
    sf_close(f);
    return true;
  });
  return path;
}

std::string TalkerScene(double azimuth_deg, int speed_wpm, int pitch) {
  cantorix_test::SceneSpec scene;
  scene.mic_type = cantorix::CIRCULAR_6MIC_7BEAM;
  scene.azimuth_deg = azimuth_deg;
  scene.start_s = kTalkerStartS;
  scene.duration_s = kSceneSeconds;
  scene.speech_wav = WakeWordWav(speed_wpm, pitch);
  scene.speech_dbfs = kTalkerDbfs;
  scene.diffuse_dbfs = kDiffuseDbfs;
  return cantorix_test::RenderScene(scene);
}

struct Outcome {
  int hotword = 0;     // the first non-zero DetectHotword
  int direction = -1;  // GetDirection right after it
  int state = -1;      // chain state at the end
  int fakes = 0;
  bool started = false;
};

// Runs the scene through beamforming (multi-beam) -> kws, reading every
// output block with DetectHotword; once_started runs on the test's thread
// at the first block (the chain runs).
// The beamforming node reads its image from image_dir: by default the images
// this build generated (the installed ones may not exist yet).
Outcome RunScene(const std::string& wav, cantorix::BaseNode* kws_node, cantorix::HotwordDetectionNode* hotword_node,
            cantorix::DirectionManagerNode* direction_node, int cycle_blocks,
            const std::function<void()>& once_started = nullptr,
            const std::string& image_dir = beamforming_test::ShippedImageDir()) {
  Outcome o;
  cantorix_test::LogCapture log;
  std::unique_ptr<beamforming_test::DrivenNode> beams(new beamforming_test::DrivenNode(
      cantorix::CIRCULAR_6MIC_7BEAM, false, cantorix_test::kSceneReferenceChannel, false, image_dir));
  cantorix_test::ChainOptions options;
  options.tail = kws_node;
  options.register_nodes = [&](cantorix::Cantorix& facade) {
    facade.RegisterHotwordDetectionNode(hotword_node);
    facade.RegisterDirectionManagerNode(direction_node);
  };
  bool first = true;
  options.on_hotword = [&](cantorix::Cantorix& facade, int hotword) {
    if (first && once_started) once_started();
    first = false;
    if (hotword != 0 && o.hotword == 0) {
      o.hotword = hotword;
      o.direction = facade.GetDirection();
    }
  };
  const std::size_t blocks = static_cast<std::size_t>(kSceneSeconds * 125);
  cantorix::ChainSharedData* shared = nullptr;
  options.on_block = [&](cantorix::Cantorix& facade, std::size_t, const std::string&) {
    shared = facade.GetChainSharedDataPtr();
    std::lock_guard<std::mutex> lock(shared->state_mutex);
    o.state = shared->chain_state;
  };
  const std::size_t reads = blocks / static_cast<std::size_t>(cycle_blocks) - 2;
  const cantorix_test::ChainRun run = cantorix_test::RunChain(wav, beams.get(), reads, options);
  o.started = run.started;
  EXPECT_FALSE(run.watchdog_fired);
  // Every block the detectors were to hear: a dropped phrase proves nothing.
  if (run.started) {
    EXPECT_EQ(reads, run.blocks_read) << "the chain dropped blocks";
  }
  o.fakes = log->Count(log4cplus::WARN_LOG_LEVEL, kFake);
  return o;
}

int CircularDistance(int a, int b) {
  const int d = std::abs(a - b) % 360;
  return std::min(d, 360 - d);
}

class SnowboyBeamsRealSpeech : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { model = cantorix_test::EnrolWakeWordModel(tmp.path()); }
  std::string Resource() const { return (tmp.path() / "common.res").string(); }

  personal_fixture::TempDir tmp{"kws-beams-real"};
  fs::path model;
};

// A talker at each of six azimuths (each beam's own direction, shifted by
// 20 degrees so no talker stands exactly on a beam): detected once, the
// chain moved to listening, the direction within one beam spacing.
TEST_P(SnowboyBeamsRealSpeech, MultiBeamNodeDetectsTheTalkerWithItsDirection) {
  const int azimuth = GetParam();
  const std::string wav = TalkerScene(azimuth, 150 + azimuth / 6, 45 + azimuth / 30);
  ASSERT_FALSE(wav.empty());
  std::unique_ptr<cantorix::SnowboyMbDoaKwsNode> kws(
      cantorix::SnowboyMbDoaKwsNode::Create(Resource(), model.string(), kSensitivity));
  const Outcome o = RunScene(wav, kws.get(), kws.get(), kws.get(), 1);
  ASSERT_TRUE(o.started);
  EXPECT_EQ(1, o.hotword);
  EXPECT_EQ(cantorix::LISTENING_WITH_AEC, o.state);
  EXPECT_LE(CircularDistance(o.direction, (azimuth - 60 + 360) % 360), 60) << "direction " << o.direction;
  EXPECT_EQ(0, o.fakes);
}

INSTANTIATE_TEST_SUITE_P(Azimuths, SnowboyBeamsRealSpeech, ::testing::Values(20, 80, 140, 200, 260, 320),
                         [](const ::testing::TestParamInfo<int>& info) { return "at" + std::to_string(info.param); });

// The board plays the wake phrase itself (no talker) through the multi-beam
// node; the image directory decides whether the echo canceller runs.
Outcome RunPlayback(const personal_fixture::TempDir& tmp, const std::string& image_dir) {
  const fs::path model = cantorix_test::EnrolWakeWordModel(tmp.path());
  cantorix_test::SceneSpec noise;
  noise.mic_type = cantorix::CIRCULAR_6MIC_7BEAM;
  noise.duration_s = kSceneSeconds;
  noise.text.clear();
  noise.diffuse_dbfs = kDiffuseDbfs;
  const std::string noise_wav = cantorix_test::RenderScene(noise);
  EXPECT_FALSE(noise_wav.empty());
  if (noise_wav.empty()) return {};
  const std::string wav = PlaybackScene(noise_wav, WakeWordWav(158, 52), kTalkerStartS);
  std::unique_ptr<cantorix::SnowboyMbDoaKwsNode> kws(
      cantorix::SnowboyMbDoaKwsNode::Create((tmp.path() / "common.res").string(), model.string(), kSensitivity));
  return RunScene(wav, kws.get(), kws.get(), kws.get(), 1, nullptr, image_dir);
}

// With the shipped image the echo canceller takes the played phrase out of
// the beams: nothing is recorded and the chain keeps waiting (whether a beam
// still fires, and is then rejected, is the canceller's business).
TEST(SnowboyBeamsPlayback, OwnWakeWordIsRejected) {
  personal_fixture::TempDir tmp("kws-beams-playback");
  const Outcome o = RunPlayback(tmp, beamforming_test::ShippedImageDir());
  ASSERT_TRUE(o.started);
  EXPECT_EQ(0, o.hotword);
  EXPECT_EQ(cantorix::WAIT_TRIGGER, o.state);
}

// The same image without the echo canceller's block: the beams hear the
// echo and fire, and the reference detector's firing turns their window
// into a fake trigger, so still nothing is recorded.
TEST(SnowboyBeamsPlayback, WithoutTheCancellerTheFiringBeamsAreRejected) {
  personal_fixture::TempDir tmp("kws-beams-playback-no-canceller");
  const qemo_images::ArrayDescription& array =
      qemo_images::shipped_arrays()[static_cast<int>(qemo_images::MicType::kCircular6Mic7Beam)];
  std::vector<qemo_images::ImageBlock> blocks;
  for (const auto& writer : qemo_images::block_writers()) writer.write(array, blocks);
  std::erase_if(blocks, [](const qemo_images::ImageBlock& b) { return b.id == qemo::BLID_AF; });
  const std::string dir = (tmp.path() / "").string();
  ASSERT_TRUE(qemo_images::write_image_file(dir + qemo_images::image_file_name(array.mic_type),
                                            qemo_images::assemble_image(blocks)));
  const Outcome o = RunPlayback(tmp, dir);
  ASSERT_TRUE(o.started);
  EXPECT_EQ(0, o.hotword);
  EXPECT_EQ(cantorix::WAIT_TRIGGER, o.state);
  EXPECT_GE(o.fakes, 1) << "the echo never fired a beam: nothing was rejected";
}

// The application selects the beam facing the talker after the start.
TEST(SnowboyManualBeamReal, SelectedBeamFacingTheTalkerDetects) {
  personal_fixture::TempDir tmp("kws-manual-real");
  const fs::path model = cantorix_test::EnrolWakeWordModel(tmp.path());
  const int azimuth = 140;
  const int beam = ((azimuth + 30) / 60 - 1 + 6) % 6;  // the beamforming node's beam at 60 * (g + 1)
  const std::string wav = TalkerScene(azimuth, 162, 49);
  ASSERT_FALSE(wav.empty());
  std::unique_ptr<cantorix::SnowboyManKwsNode> kws(cantorix::SnowboyManKwsNode::Create(
      (tmp.path() / "common.res").string(), model.string(), kSensitivity, 5, false, true, false));
  bool selected = false;
  const Outcome o = RunScene(wav, kws.get(), kws.get(), kws.get(), 5, [&] { selected = kws->SetBeamNum(beam); });
  ASSERT_TRUE(o.started);
  EXPECT_TRUE(selected);
  EXPECT_EQ(1, o.hotword);
  EXPECT_EQ(beam * 60, o.direction);
  EXPECT_EQ(cantorix::LISTENING_WITH_AEC, o.state);
}

}  // namespace

