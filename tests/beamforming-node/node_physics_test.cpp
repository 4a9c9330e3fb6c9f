// The beamforming node on simulated recordings, through the facade in real
// time: espeak-ng speech after 1.5 s of diffuse noise, from a known azimuth,
// in free field and in the simulator's small room. Once the engine has
// settled on the talker, the score channel's direction lies within half a
// beam spacing of the talker facing a beam and never a whole spacing off;
// SetAngleForMic0 shifts it; in free field the dump of the beam facing the
// talker is the loudest. Truth comes from the simulator's geometry, not from
// our code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driven_node.h"
#include "tests/support/beamforming_scene.h"

namespace {

using cantorix::MicType;
namespace fs = std::filesystem;

// Seconds after the talker starts before the direction counts as settled.
constexpr double kSettleS = 0.75;

struct PhysicsCase {
  MicType mic_type;
  double azimuth_deg;
  bool small_room;
  int angle_for_mic0;
};

std::string CaseName(const ::testing::TestParamInfo<PhysicsCase>& info) {
  const char* arrays[] = {"circular6", "linear6", "linear4", "circular4"};
  return std::string(arrays[info.param.mic_type]) + "_az" + std::to_string(static_cast<int>(info.param.azimuth_deg)) +
         (info.param.small_room ? "_room" : "_free") +
         (info.param.angle_for_mic0 ? "_mic0at" + std::to_string(info.param.angle_for_mic0) : "");
}

// ctest lists each case by this text: the case's name, not its bytes.
void PrintTo(const PhysicsCase& c, std::ostream* os) { *os << CaseName({c, 0}); }

double CircularDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

struct ArrayFacts {
  int beams;
  int ring_beams;
  double spacing_deg;
  // Recorded behaviour, not a goal: facing the linear array broadside, the
  // engine's selection briefly prefers an endfire beam (whose diffuse
  // background is lower) on some syllables: recorded 13 of 125 settled
  // blocks in free field and 18 in the small room at 90 degrees. Up to a
  // fifth may stray; the median must still be right.
  bool may_stray;
};
ArrayFacts Facts(MicType t) {
  switch (t) {
    case cantorix::CIRCULAR_6MIC_7BEAM: return {7, 6, 60.0, false};
    case cantorix::LINEAR_6MIC_8BEAM: return {8, 7, 30.0, true};
    case cantorix::CIRCULAR_4MIC_9BEAM: return {9, 8, 45.0, false};
    default: return {1, 1, 180.0, false};
  }
}

size_t LastActiveBlock(const std::vector<int16_t>& s) {
  std::vector<double> power(s.size() / 128, 0.0);
  for (size_t i = 0; i < power.size() * 128; ++i) power[i / 128] += double(s[i]) * s[i];
  const double loudest = power.empty() ? 0.0 : *std::max_element(power.begin(), power.end());
  size_t last = 0;
  for (size_t b = 0; b < power.size(); ++b) {
    if (power[b] > loudest * 1e-4) last = b;
  }
  return last;
}

// The directional beam nearest to the azimuth, from the image builder's
// description of the array (the same one the simulator's geometry comes from).
int FacingBeam(MicType t, double azimuth) {
  const auto& az = qemo_images::shipped_arrays()[t].beam_azimuth_deg;
  int best = -1;
  for (size_t b = 0; b < az.size(); ++b) {
    if (az[b] == qemo_images::kNoAzimuth) continue;
    if (best < 0 || CircularDistance(az[b], azimuth) < CircularDistance(az[best], azimuth)) best = static_cast<int>(b);
  }
  return best;
}

class TempWorkDir {
 public:
  TempWorkDir() : previous_(fs::current_path()) {
    char tmpl[] = "/tmp/beamforming-physics-XXXXXX";
    path_ = mkdtemp(tmpl);
    fs::current_path(path_);
  }
  ~TempWorkDir() {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  fs::path previous_;
  std::string path_;
};

class FarFieldTalker : public ::testing::TestWithParam<PhysicsCase> {};

TEST_P(FarFieldTalker, DirectionAndLoudestBeamFollowTheTalker) {
  const PhysicsCase& c = GetParam();
  const ArrayFacts facts = Facts(c.mic_type);
  cantorix_test::SceneSpec scene;
  scene.mic_type = c.mic_type;
  scene.azimuth_deg = c.azimuth_deg;
  scene.small_room = c.small_room;
  scene.seed = 100 + static_cast<int>(c.azimuth_deg);
  const std::string wav = cantorix_test::RenderScene(scene);
  ASSERT_FALSE(wav.empty()) << "scene rendering failed";

  TempWorkDir work;  // the dumps land here
  std::unique_ptr<beamforming_test::DrivenNode> node(
      new beamforming_test::DrivenNode(c.mic_type, false, cantorix_test::kSceneReferenceChannel, true));
  node->SetAngleForMic0(c.angle_for_mic0);
  std::vector<int16_t> directions;
  cantorix_test::ChainOptions options;
  options.on_block = [&](cantorix::Cantorix&, size_t, const std::string& block) {
    directions.push_back(cantorix_test::BlockSample(block, facts.beams + 1, 0));
  };
  const cantorix_test::ChainRun run = cantorix_test::RunChain(wav, node.get(), scene.Blocks(), options);
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.watchdog_fired);
  ASSERT_EQ(directions.size(), scene.Blocks());

  const double truth = c.azimuth_deg + c.angle_for_mic0;
  // Settled: from kSettleS after the talker starts until its last word
  // (the dry recording's last block within 40 dB of its loudest).
  const std::vector<int16_t> speech = beamforming_test::ReadMonoWav(cantorix_test::SpeechWav(scene.text));
  const size_t settled = scene.StartBlock() + static_cast<size_t>(kSettleS * 16000 / 128);
  const size_t speech_end = std::min(directions.size(), scene.StartBlock() + LastActiveBlock(speech) + 1);
  ASSERT_GT(speech_end, settled + 50);
  std::vector<double> offsets;
  size_t beyond = 0;
  std::string strays;
  for (size_t b = settled; b < speech_end; ++b) {
    const double off = CircularDistance(directions[b], truth);
    offsets.push_back(off);
    if (off > facts.spacing_deg) {
      ++beyond;
      if (beyond <= 5) strays += " block " + std::to_string(b) + ": " + std::to_string(directions[b]) + ";";
    }
  }
  EXPECT_LE(beyond, facts.may_stray ? offsets.size() / 5 : 0)
      << beyond << " of " << offsets.size() << " settled blocks more than one beam spacing off the talker at "
      << truth << ", first ones:" << strays;
  std::vector<double> sorted = offsets;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  EXPECT_LE(sorted[sorted.size() / 2], 30.0) << "median offset from " << truth;

  const int facing = FacingBeam(c.mic_type, c.azimuth_deg);

  // Loudest beam dump over the talker's part. Each dump has passed its own
  // output gain control, which boosts a quiet beam by up to 12 dB while the
  // noise suppressor reports voice on it (before the suppressor was in the
  // images no voice was reported and the boost never opened). In the small
  // room the reverberation leaves the beams only a few dB apart and the
  // boost evens them out (recorded: all eight circular4 beams at 106 dB for
  // a talker at 270 degrees; linear6 at 30 and 150 degrees one beam off
  // within 1 dB), so only the free field ranks the dumps. The direction
  // above comes from the selector's levels and holds in both.
  std::vector<double> energy(facts.ring_beams, 0.0);
  for (int b = 0; b < facts.ring_beams; ++b) {
    const std::vector<int16_t> s =
        beamforming_test::ReadMonoWav("qemo_aec_beamforming_node_out_" + std::to_string(b) + ".wav");
    // The node may have run a block or two ahead of the reader before the stop.
    ASSERT_GE(s.size(), scene.Blocks() * 128) << "beam " << b;
    for (size_t i = scene.StartBlock() * 128; i < scene.Blocks() * 128; ++i) energy[b] += double(s[i]) * s[i];
  }
  const int loudest = static_cast<int>(std::max_element(energy.begin(), energy.end()) - energy.begin());
  if (!c.small_room) {
    EXPECT_EQ(loudest, facing) << "beam energies (dB): " << [&] {
      std::string t;
      for (double e : energy) t += std::to_string(static_cast<int>(10 * std::log10(e + 1))) + " ";
      return t;
    }();
  }
}

std::vector<PhysicsCase> Cases() {
  std::vector<PhysicsCase> out;
  for (bool room : {false, true}) {
    for (double az : {0.0, 60.0, 120.0, 180.0, 240.0, 300.0}) out.push_back({cantorix::CIRCULAR_6MIC_7BEAM, az, room, 0});
    for (double az : {45.0, 180.0, 270.0}) out.push_back({cantorix::CIRCULAR_4MIC_9BEAM, az, room, 0});
    for (double az : {30.0, 90.0, 150.0}) out.push_back({cantorix::LINEAR_6MIC_8BEAM, az, room, 0});
  }
  out.push_back({cantorix::CIRCULAR_6MIC_7BEAM, 120.0, false, 90});
  out.push_back({cantorix::CIRCULAR_4MIC_9BEAM, 180.0, false, 90});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scenes, FarFieldTalker, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
