// The hotword-engine keyword nodes in the far-field chain, through the
// facade in real time: file capture of a simulated 7-channel recording of
// the 6-microphone circular array (tools/array-sim: espeak-ng speech from a
// known azimuth over diffuse and sensor noise, playback reference silent in
// channel 6) -> QemoAecBeamformingNode -> the keyword node, gain control on.
// The wake-word model is enrolled at test time from the speech corpus's
// enrolment renditions (same voice, other speeds and pitches than the
// talker here).
//
// Baseline (ostrel_real_speech_baseline.txt): the far-field sensitivity and
// a margin. Wake words must be detected at the sensitivity lowered by the
// margin, other phrases must stay undetected at the sensitivity raised by
// it: a change that erodes the operating point fails here, a tuning change
// is a deliberate edit. Recorded with this scene (talker at -20 dBFS,
// diffuse noise at -60 dBFS): the largest confidence of the wake word on
// the node's (gain-controlled) beam was 0.665 to 0.670 for a talker facing
// a beam, 0.614 to 0.616 between two beams, 0.716 for the dry rendition,
// and 0.266 for the other phrase. The dry-speech operating point of the
// engine's own baseline (0.36, threshold 0.64) would miss the talkers
// between beams, hence 0.45 (threshold 0.55) here.
#include <gtest/gtest.h>

#include <cantorix/cantorix.h>
#include <cantorix/ostrel_1b_doa_kws_node.h>
#include <cantorix/ostrel_manual_beam_kws_node.h>
#include <cantorix/qemo_aec_beamforming_node.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "test_mixer.h"
#include "tests/beamforming-node/driven_node.h"
#include "tests/support/beamforming_scene.h"
#include "tests/support/recorded_baseline.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

namespace fs = std::filesystem;

double CircularDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// The directional beam of the circular 6-microphone array nearest to the
// azimuth, and how far off it lies, from the array's description (the same
// one the simulator's geometry comes from).
struct Facing {
  int beam = -1;
  double offset_deg = 360.0;
};
Facing FacingBeam(double azimuth) {
  const auto& az = qemo_images::shipped_arrays()[cantorix::CIRCULAR_6MIC_7BEAM].beam_azimuth_deg;
  Facing f;
  for (std::size_t b = 0; b < az.size(); ++b) {
    if (az[b] == qemo_images::kNoAzimuth) continue;
    if (CircularDistance(az[b], azimuth) < f.offset_deg) f = {static_cast<int>(b), CircularDistance(az[b], azimuth)};
  }
  return f;
}

struct Detections {
  int count = 0;       // DetectHotword results of 1
  int others = 0;      // any other non-zero result
  int direction = -1;  // GetDirection right after the first detection
  bool ok = false;     // the chain ran to its end
};

class OstrelFarField : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(2u, baseline.size()) << "baseline file incomplete";
    cantorix_test::EnrolWakeWordModel(tmp.path());
  }
  std::string ModelDir() const { return (tmp.path() / "hey_cantorix").string(); }
  float WakeSensitivity() const { return static_cast<float>(baseline.at("sensitivity") - baseline.at("margin")); }
  float OtherSensitivity() const { return static_cast<float>(baseline.at("sensitivity") + baseline.at("margin")); }

  static cantorix_test::SceneSpec Scene(double azimuth, const std::string& text) {
    cantorix_test::SceneSpec scene;
    scene.mic_type = cantorix::CIRCULAR_6MIC_7BEAM;
    scene.azimuth_deg = azimuth;
    scene.text = text;
    scene.voice = "en-us";  // the enrolment voice
    scene.speed_wpm = 160;
    scene.start_s = 1.0;
    scene.duration_s = 3.2;  // a whole number of 40 ms cycles
    scene.seed = 200 + static_cast<int>(azimuth);
    // A talker about a metre away in a quiet room: the engine has no noise
    // suppressor in front of the detector yet.
    scene.speech_dbfs = -20.0;
    scene.diffuse_dbfs = -60.0;
    return scene;
  }

  // Plays the scene through beamforming -> kws. Every step reads one block
  // with Listen and one with DetectHotword; on_start runs once the chain
  // runs, before the talker speaks.
  template <class Node>
  Detections Run(const cantorix_test::SceneSpec& scene, bool single_beam, Node* kws,
                 const std::function<void()>& on_start = nullptr) {
    Detections d;
    const std::string wav = cantorix_test::RenderScene(scene);
    EXPECT_FALSE(wav.empty()) << "scene rendering failed";
    if (wav.empty()) return d;
    // The node as QemoAecBeamformingNode::Create makes it, reading the
    // images of this build instead of the installed ones.
    std::unique_ptr<cantorix::QemoAecBeamformingNode> beams(new beamforming_test::DrivenNode(
        cantorix::CIRCULAR_6MIC_7BEAM, single_beam, cantorix_test::kSceneReferenceChannel, false));
    cantorix_test::ChainOptions options;
    options.tail = kws;
    options.register_nodes = [&](cantorix::Cantorix& facade) {
      facade.RegisterHotwordDetectionNode(kws);
      facade.RegisterDirectionManagerNode(kws);
    };
    options.on_block = [&](cantorix::Cantorix& facade, std::size_t index, const std::string&) {
      if (index == 0 && on_start) on_start();
      const int r = facade.DetectHotword();
      if (r == 1 && d.count++ == 0) d.direction = facade.GetDirection();
      if (r != 0 && r != 1) ++d.others;
    };
    const std::size_t kws_blocks = scene.Blocks() / 5;
    const cantorix_test::ChainRun run = cantorix_test::RunChain(wav, beams.get(), kws_blocks / 2, options);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.watchdog_fired);
    d.ok = run.started && !run.watchdog_fired && run.blocks_read == kws_blocks / 2;
    return d;
  }

  cantorix_test::TestMixer card{cantorix_test::BoardControls(20)};
  personal_fixture::TempDir tmp{"ostrel-far-field"};
  const cantorix_test::RecordedBaseline baseline{std::string(CANTORIX_SOURCE_DIR) +
                                                 "/tests/kws/ostrel_real_speech_baseline.txt"};
};

class OstrelFarFieldTalker : public OstrelFarField, public ::testing::WithParamInterface<double> {};

// Single beam: the wake word is detected once, with the talker's direction:
// within half a beam spacing (30 degrees) facing a beam, one spacing (60)
// between two.
TEST_P(OstrelFarFieldTalker, SingleBeamDetectsTheWakeWordWithItsDirection) {
  const double azimuth = GetParam();
  std::unique_ptr<cantorix::Ostrel1bDoaKwsNode> kws(
      cantorix::Ostrel1bDoaKwsNode::Create(ModelDir(), WakeSensitivity(), true, false));
  const Detections d = Run(Scene(azimuth, "hey cantorix"), true, kws.get());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(1, d.count);
  EXPECT_EQ(0, d.others);
  const Facing facing = FacingBeam(azimuth);
  const double tolerance = facing.offset_deg < 1.0 ? 30.0 : 60.0;
  EXPECT_LE(CircularDistance(d.direction, azimuth), tolerance) << "direction " << d.direction;
  EXPECT_GE(d.direction, 0);
  EXPECT_LT(d.direction, 360);
}

INSTANTIATE_TEST_SUITE_P(Azimuths, OstrelFarFieldTalker, ::testing::Values(0.0, 60.0, 150.0, 180.0, 270.0, 300.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return "az" + std::to_string(static_cast<int>(info.param));
                         });

TEST_F(OstrelFarField, SingleBeamIgnoresAnotherPhrase) {
  std::unique_ptr<cantorix::Ostrel1bDoaKwsNode> kws(
      cantorix::Ostrel1bDoaKwsNode::Create(ModelDir(), OtherSensitivity(), true, false));
  const Detections d = Run(Scene(120.0, "please turn the kitchen lights off"), true, kws.get());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(0, d.count);
  EXPECT_EQ(0, d.others);
}

// Multi-beam output; the application selects the beam facing the talker
// once the chain runs.
TEST_F(OstrelFarField, ManualBeamOnTheBeamFacingTheTalkerDetects) {
  const double azimuth = 240.0;
  const Facing facing = FacingBeam(azimuth);
  ASSERT_GE(facing.beam, 0);
  std::unique_ptr<cantorix::OstrelManBeamKwsNode> kws(
      cantorix::OstrelManBeamKwsNode::Create(ModelDir(), WakeSensitivity(), true, true, false));
  bool selected = false;
  const Detections d =
      Run(Scene(azimuth, "hey cantorix"), false, kws.get(), [&] { selected = kws->SetBeamNum(facing.beam); });
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(selected);
  EXPECT_EQ(1, d.count);
  EXPECT_EQ(0, d.others);
  EXPECT_LE(CircularDistance(d.direction, azimuth), 30.0) << "direction " << d.direction;
}

}  // namespace
