// The far-field road as a board maker runs it, for every keyword chain:
// simulated scenes of the circular 6-microphone array (tools/array-sim,
// espeak-ng speech in the enrolment voice from a known azimuth, diffuse and
// sensor noise, free field or the small reverberant room, the board's
// loudspeaker with its echo and the playback reference in channel 6) through
// file capture -> QemoAecBeamformingNode -> the keyword node -> the facade,
// in real time, one ctest entry per scene.
//
// Chains: the hotword engine's single-beam and manual-beam nodes, Snowboy's
// single-beam, multi-beam and manual-beam nodes; the manual-beam chains
// select the beam facing the talker once the chain runs. The wake-word
// model is enrolled at test time from the speech corpus's enrolment
// renditions as the front end gives them (front_end_enrolment.h: spoken to
// the array in the quiet room, through the beamforming node), as a board
// maker enrols a user through the board. Operating points: those of the
// keyword nodes' far-field tests (tests/kws): the hotword engine at its
// baseline sensitivity lowered by the margin (the most permissive point
// those tests use), Snowboy at "0.9".
//
// Always: other sentences and the wake phrase played only by the board's
// loudspeaker are never accepted (on the Snowboy road the reference detector
// rejects the playback, on the hotword-engine road the echo canceller must
// remove it). For the wake phrase, the baseline (farfield_baseline.txt,
// "scene detections direction" per line) holds what each scene gave when it
// was recorded: the detections must match, and the direction must lie
// within the margin of the recorded one. Whether the recorded direction
// lies within one beam spacing of the talker, and what is known of each
// recorded miss, is in the baseline's comment. Each chain is also stopped
// and started again, between two wake phrases and in the middle of one; the
// parts' figures are baseline lines too (re-recorded as
// tests/support/recorded_baseline.h says).
#include <gtest/gtest.h>

#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/ostrel_1b_doa_kws_node.h>
#include <cantorix/ostrel_manual_beam_kws_node.h>
#include <cantorix/qemo_aec_beamforming_node.h>
#include <cantorix/snowboy_1b_doa_kws_node.h>
#include <cantorix/snowboy_manual_beam_kws_node.h>
#include <cantorix/snowboy_mb_doa_kws_node.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "test_mixer.h"
#include "tests/beamforming-node/driven_node.h"
#include "tests/farfield/front_end_enrolment.h"
#include "tests/support/beamforming_scene.h"
#include "tests/support/recorded_baseline.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

namespace fs = std::filesystem;

enum class Chain { kOstrel1b, kOstrelManual, kSnowboy1b, kSnowboyMultiBeam, kSnowboyManual };
enum class Speech { kWakePhrase, kOtherSentence, kPlaybackOnly, kWakeOverPlayback };

// The talker starts 1.2 s into most scenes. The beamforming engine starts
// each beam's background level 12 dB under the beam's level and lets it
// rise about 4 dB per second, so for the first seconds every beam stands
// above its background even in the room's noise; one scene per chain starts
// the talker only once the backgrounds have settled on the noise.
constexpr double kEarlyStartS = 1.2;
constexpr double kSettledStartS = 6.0;
constexpr double kAfterTalkerS = 2.4;

struct Case {
  std::string name;
  Chain chain;
  Speech speech;
  double azimuth;  // the talker's
  bool room;       // the small reverberant room instead of free field
  double snr_db;   // talker against diffuse noise
  double start_s = kEarlyStartS;  // when the talker starts
};

constexpr double kTalkerDbfs = -20.0;
constexpr double kQuietDiffuseDbfs = -60.0;
constexpr double kQuietSnrDb = 40.0;  // what the quiet room's scenes are named by
// Other speech from the loudspeaker while the user talks: 6 dB under the
// talker (the echo at microphone 0 is 6 dB lower still).
constexpr double kPlaybackUnderTalkerDbfs = -26.0;
constexpr double kDirectionMarginDeg = 30.0;
constexpr char kSnowboySensitivity[] = "0.9";
constexpr char kOtherSentence[] = "please turn the kitchen lights off";
constexpr char kPlayedSpeech[] = "the weather will be fine today and tomorrow";

const char* ChainName(Chain c) {
  switch (c) {
    case Chain::kOstrel1b: return "ostrel_1b";
    case Chain::kOstrelManual: return "ostrel_manual";
    case Chain::kSnowboy1b: return "snowboy_1b";
    case Chain::kSnowboyMultiBeam: return "snowboy_mb";
    case Chain::kSnowboyManual: return "snowboy_manual";
  }
  return "?";
}

// ctest lists each case by these texts: the scene's and chain's names, not
// their bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(Chain c, std::ostream* os) { *os << ChainName(c); }

bool SingleBeam(Chain c) { return c == Chain::kOstrel1b || c == Chain::kSnowboy1b; }

// Blocks of 8 ms per output read: the multi-beam node answers every block,
// the others every 5 blocks.
int BlocksPerRead(Chain c) { return c == Chain::kSnowboyMultiBeam ? 1 : 5; }
constexpr double kBlockS = 0.008;

// Per chain: the wake phrase facing beams (60, 180, 300: the beamforming
// node's beam g lies at 60 (g + 1) degrees) and between two beams (90, 210),
// free field and room, in the quiet room's noise (named 40 dB SNR); between
// two beams in the room and facing a beam in free field at 20 dB, facing a
// beam in free field at 10 dB SNR (farfield_baseline.txt records every
// chain's miss there, so a chain that copes with such noise shows as a
// change); the wake phrase once the backgrounds have settled; another
// sentence; the loudspeaker alone; the user over the loudspeaker.
std::vector<Case> Cases() {
  std::vector<Case> out;
  for (Chain chain : {Chain::kOstrel1b, Chain::kOstrelManual, Chain::kSnowboy1b, Chain::kSnowboyMultiBeam,
                      Chain::kSnowboyManual}) {
    const std::string c = ChainName(chain);
    struct Wake {
      double azimuth;
      bool room;
      double snr;
    };
    for (const Wake& w : {Wake{60, false, 40}, Wake{90, false, 40}, Wake{180, true, 40}, Wake{210, true, 40},
                          Wake{300, false, 40}, Wake{90, true, 20}, Wake{60, false, 20}, Wake{300, false, 10}}) {
      out.push_back({c + "_wake_az" + std::to_string(int(w.azimuth)) + (w.room ? "_room" : "_free") + "_snr" +
                         std::to_string(int(w.snr)),
                     chain, Speech::kWakePhrase, w.azimuth, w.room, w.snr});
    }
    out.push_back({c + "_wake_az60_free_snr40_settled", chain, Speech::kWakePhrase, 60, false, 40, kSettledStartS});
    out.push_back({c + "_other_sentence_room", chain, Speech::kOtherSentence, 120, true, 40});
    out.push_back({c + "_playback_only_room", chain, Speech::kPlaybackOnly, 0, true, 40});
    out.push_back({c + "_wake_over_playback_az120_free", chain, Speech::kWakeOverPlayback, 120, false, 40});
  }
  return out;
}

cantorix_test::SceneSpec Scene(const Case& c) {
  cantorix_test::SceneSpec s;
  s.mic_type = cantorix::CIRCULAR_6MIC_7BEAM;
  s.small_room = c.room;
  s.voice = "en-us";  // the enrolment voice, talker and loudspeaker alike
  s.speed_wpm = 160;
  // A whole number of 40 ms cycles (rounded: 1.2 + 2.4 lies just under 3.6).
  s.duration_s = std::round((c.start_s + kAfterTalkerS) / 0.04) * 0.04;
  s.start_s = c.start_s;
  s.azimuth_deg = c.azimuth;
  s.speech_dbfs = kTalkerDbfs;
  // The noisy scenes: diffuse noise at the scene's SNR under the phrase's
  // active speech level (the talker's level setting gates samples by their
  // peak, which puts it about 5 dB above the phrase as heard). The others: the
  // quiet room, about 35 dB under the phrase.
  s.diffuse_dbfs = kQuietDiffuseDbfs;
  if (c.snr_db < kQuietSnrDb) s.diffuse_snr_db = c.snr_db;
  s.seed = 700 + static_cast<int>(c.azimuth) + (c.room ? 1 : 0);
  switch (c.speech) {
    case Speech::kWakePhrase:
      s.text = "hey cantorix";
      break;
    case Speech::kOtherSentence:
      s.text = kOtherSentence;
      break;
    case Speech::kPlaybackOnly:
      s.text.clear();
      s.playback_wav = cantorix_test::SpeechWav("hey cantorix", "en-us", 160);
      s.playback_start_s = 1.0;
      s.playback_dbfs = kTalkerDbfs;
      break;
    case Speech::kWakeOverPlayback:
      s.text = "hey cantorix";
      s.playback_wav = cantorix_test::SpeechWav(kPlayedSpeech, "en-us", 160);
      s.playback_start_s = 0.4;
      s.playback_dbfs = kPlaybackUnderTalkerDbfs;
      break;
  }
  return s;
}

double CircularDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// The beamforming node's beam facing the azimuth (beam g at 60 (g + 1)).
int FacingBeam(double azimuth) { return (static_cast<int>(std::lround(azimuth / 60.0)) + 5) % 6; }

// Appends the figures to the recording file when recording, else
// compares them with the baseline line of that name: the detections
// exactly (or at least the recorded ones when at_least), the direction
// within the margin of the recorded one.
void MatchBaseline(const std::string& name, int detections, int direction, bool at_least = false) {
  std::printf("figures: %s %d %d\n", name.c_str(), detections, detections > 0 ? direction : -1);
  if (cantorix_test::RecordedBaseline::Recording()) {
    cantorix_test::RecordedBaseline::Record(name, {double(detections), double(detections > 0 ? direction : -1)});
    return;
  }
  const cantorix_test::RecordedBaseline baseline(std::string(CANTORIX_SOURCE_DIR) +
                                                 "/tests/farfield/farfield_baseline.txt");
  ASSERT_TRUE(baseline.has(name)) << "no baseline for " << name;
  const double recorded_detections = baseline.at(name, 0), recorded_direction = baseline.at(name, 1);
  if (at_least) {
    EXPECT_GE(detections, recorded_detections) << name;
  } else {
    EXPECT_EQ(recorded_detections, detections) << name;
  }
  if (recorded_detections > 0 && detections > 0) {
    EXPECT_LE(CircularDistance(direction, recorded_direction), kDirectionMarginDeg)
        << name << ": direction " << direction << ", recorded " << recorded_direction;
  }
}

double OstrelSensitivity() {
  const cantorix_test::RecordedBaseline baseline(std::string(CANTORIX_SOURCE_DIR) +
                                                 "/tests/kws/ostrel_real_speech_baseline.txt");
  return baseline.has("sensitivity") && baseline.has("margin") ? baseline.at("sensitivity") - baseline.at("margin")
                                                               : -1.0;
}

struct Detections {
  int count = 0;
  int direction = -1;  // GetDirection right after the first detection
  bool ok = false;     // the chain ran to its end
};

// The enrolled model, the test sound card and the keyword nodes.
class FarField : public ::testing::Test {
 protected:
  void SetUp() override {
    model = farfield_test::EnrolThroughFrontEnd(tmp.path());
    ASSERT_FALSE(model.empty()) << "enrolment through the front end failed";
  }

  // The keyword node of the chain; select_beam is set for manual-beam nodes.
  std::unique_ptr<cantorix::BaseNode> MakeNode(Chain chain, std::function<bool(int)>& select_beam) {
    const std::string model_dir = (tmp.path() / "hey_cantorix").string();
    const std::string resource = (tmp.path() / "common.res").string();
    const float sensitivity = static_cast<float>(OstrelSensitivity());
    switch (chain) {
      case Chain::kOstrel1b:
        return std::unique_ptr<cantorix::BaseNode>(
            cantorix::Ostrel1bDoaKwsNode::Create(model_dir, sensitivity, true, false));
      case Chain::kOstrelManual: {
        auto* node = cantorix::OstrelManBeamKwsNode::Create(model_dir, sensitivity, true, true, false);
        select_beam = [node](int beam) { return node->SetBeamNum(beam); };
        return std::unique_ptr<cantorix::BaseNode>(node);
      }
      case Chain::kSnowboy1b:
        return std::unique_ptr<cantorix::BaseNode>(
            cantorix::Snowboy1bDoaKwsNode::Create(resource, model.string(), kSnowboySensitivity));
      case Chain::kSnowboyMultiBeam:
        return std::unique_ptr<cantorix::BaseNode>(
            cantorix::SnowboyMbDoaKwsNode::Create(resource, model.string(), kSnowboySensitivity));
      case Chain::kSnowboyManual: {
        auto* node = cantorix::SnowboyManKwsNode::Create(resource, model.string(), kSnowboySensitivity, 5, false,
                                                         true, false);
        select_beam = [node](int beam) { return node->SetBeamNum(beam); };
        return std::unique_ptr<cantorix::BaseNode>(node);
      }
    }
    return nullptr;
  }

  cantorix_test::TestMixer card{cantorix_test::BoardControls(20)};
  personal_fixture::TempDir tmp{"farfield-scene"};
  fs::path model;
};

class FarFieldScene : public FarField, public ::testing::WithParamInterface<Case> {
 protected:
  Detections Run(const Case& c) {
    Detections d;
    const cantorix_test::SceneSpec scene = Scene(c);
    const std::string wav = cantorix_test::RenderScene(scene);
    EXPECT_FALSE(wav.empty()) << "scene rendering failed";
    if (wav.empty()) return d;
    std::function<bool(int)> select_beam;
    std::unique_ptr<cantorix::BaseNode> kws = MakeNode(c.chain, select_beam);
    // The node as QemoAecBeamformingNode::Create makes it, reading the
    // images of this build instead of the installed ones.
    std::unique_ptr<cantorix::QemoAecBeamformingNode> beams(new beamforming_test::DrivenNode(
        cantorix::CIRCULAR_6MIC_7BEAM, SingleBeam(c.chain), cantorix_test::kSceneReferenceChannel, false));
    cantorix_test::ChainOptions options;
    options.tail = kws.get();
    options.register_nodes = [&](cantorix::Cantorix& facade) {
      facade.RegisterHotwordDetectionNode(dynamic_cast<cantorix::HotwordDetectionNode*>(kws.get()));
      facade.RegisterDirectionManagerNode(dynamic_cast<cantorix::DirectionManagerNode*>(kws.get()));
    };
    bool selected = true;
    options.on_block = [&](cantorix::Cantorix&, std::size_t index, const std::string&) {
      if (index == 0 && select_beam) selected = select_beam(FacingBeam(c.azimuth));
    };
    options.on_hotword = [&](cantorix::Cantorix& facade, int hotword) {
      if (hotword != 0 && d.count++ == 0) d.direction = facade.GetDirection();
    };
    // Every output of the scene: the multi-beam node's blocks but the last
    // two, the other nodes' cycles.
    const std::size_t reads =
        BlocksPerRead(c.chain) == 1 ? scene.Blocks() - 2 : scene.Blocks() / BlocksPerRead(c.chain);
    const cantorix_test::ChainRun run = cantorix_test::RunChain(wav, beams.get(), reads, options);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.watchdog_fired);
    EXPECT_TRUE(selected);
    d.ok = run.started && !run.watchdog_fired && run.blocks_read == reads;
    return d;
  }
};

TEST_P(FarFieldScene, MatchesTheBaseline) {
  const Case& c = GetParam();
  ASSERT_GT(OstrelSensitivity(), 0.0) << "hotword-engine baseline file incomplete";
  const Detections d = Run(c);
  ASSERT_TRUE(d.ok);
  if (c.speech == Speech::kOtherSentence || c.speech == Speech::kPlaybackOnly) {
    EXPECT_EQ(0, d.count) << (c.speech == Speech::kPlaybackOnly ? "the loudspeaker's wake phrase was accepted"
                                                                 : "another sentence was accepted");
  }
  MatchBaseline(c.name, d.count, d.direction);
}

INSTANTIATE_TEST_SUITE_P(Scenes, FarFieldScene, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The wake phrase twice, kTwiceGapS apart, as one 16 kHz mono WAV.
constexpr double kTwiceGapS = 2.2;
std::string WakePhraseTwice() {
  const std::string once = cantorix_test::SpeechWav("hey cantorix", "en-us", 160);
  if (once.empty()) return once;
  const std::string path = cantorix_test::FixtureDir() + "/wake-twice.wav";
  const bool ok = cantorix_test::CachedFixture(path, [&](const std::string& out) {
    const std::string gap = out + ".gap.wav";
    const bool made =
        cantorix_test::RunCommand("sox -n -r 16000 -c 1 -b 16 '" + gap + "' trim 0 " + std::to_string(kTwiceGapS)) &&
        cantorix_test::RunCommand("sox '" + once + "' '" + gap + "' '" + once + "' -t wav '" + out + "'");
    std::remove(gap.c_str());
    return made;
  });
  return ok ? path : std::string();
}

// The restart scenes' file, cut as the file node serves it: 8 ms blocks,
// planar (the layout the beamforming node takes them in), and after the
// last whole block one more that holds what is left of the file followed by
// zeros (all zeros when the file holds whole blocks). Each block is told by
// its samples; the scene's sensor noise makes every block differ.
struct FileBlocks {
  std::unordered_map<std::string, long> index;
  long last = -1;  // the last block served
};

FileBlocks CutIntoBlocks(const std::string& wav) {
  FileBlocks cut;
  SF_INFO info;
  const std::vector<short> samples = cantorix_test::ReadInterleaved(wav, info);
  if (samples.empty()) return cut;
  const int channels = info.channels;
  const sf_count_t frames = info.frames;
  constexpr int kFrames = cantorix_test::kSceneBlockFrames;
  const long blocks = static_cast<long>(frames / kFrames) + 1;
  std::vector<short> planar(static_cast<size_t>(channels) * kFrames);
  for (long b = 0; b < blocks; ++b) {
    for (int c = 0; c < channels; ++c) {
      for (int k = 0; k < kFrames; ++k) {
        const sf_count_t frame = b * kFrames + k;
        planar[static_cast<size_t>(c) * kFrames + k] =
            frame < frames ? samples[static_cast<size_t>(frame * channels + c)] : short{0};
      }
    }
    cut.index.emplace(std::string(reinterpret_cast<const char*>(planar.data()), planar.size() * sizeof(short)), b);
  }
  if (cut.index.size() == static_cast<size_t>(blocks)) cut.last = blocks - 1;
  return cut;
}

// The beamforming node of the restart scenes, as the chain runs it, noting
// per start which of the file's blocks it took in and how many it passed
// on, and, when the chain is stopped through it, how many blocks the file
// node held queued for it as the exit flag was set: the blocks the stop
// drops there. Beyond those the file node loses at most the one block in
// its hand (fetched, not yet stored or stored just after the flag was set).
class TracedBeamsNode : public beamforming_test::DrivenNode {
 public:
  struct Intake {
    std::vector<long> taken;  // file block indexes, -1 for a block not of the file
    size_t passed_on = 0;
    size_t left_queued = 0;
  };

  TracedBeamsNode(bool single_beam, const FileBlocks& file)
      : DrivenNode(cantorix::CIRCULAR_6MIC_7BEAM, single_beam, cantorix_test::kSceneReferenceChannel, false),
        file_(file) {}

  // Complete once the chain has stopped.
  const std::vector<Intake>& intakes() const { return intakes_; }

  std::string ProcessBlock(std::string block, bool& exit) override {
    const auto found = file_.index.find(block);
    current_.taken.push_back(found == file_.index.end() ? -1 : found->second);
    std::string out = DrivenNode::ProcessBlock(std::move(block), exit);
    if (!out.empty()) ++current_.passed_on;
    return out;
  }

  // Stops the running chain through the facade, on a thread of its own, and
  // counts the blocks the file node held queued for this node when the stop
  // set the exit flag: the blocks the stop drops there. The queue is held
  // from before the flag is set until it is counted, so no node can take,
  // store or drop a block in between. (The file node's worker empties the
  // queue as soon as it sees the flag, which can come before this node's
  // own stop hook.) The stop takes the queue only after it has set the
  // flag, to wake this node.
  bool StopCountingQueued(cantorix::Cantorix& facade) {
    std::unique_lock<std::mutex> queue_lock(*uplink->GetDownlinkDataQueueMutex(this));
    std::future<bool> stopped = std::async(std::launch::async, [&facade] { return facade.Stop(); });
    // The queue mutex first, the exit mutex inside it, as the chain takes them.
    while (!_ExitFlagSet() && stopped.wait_for(std::chrono::microseconds(100)) != std::future_status::ready) {
    }
    current_.left_queued = uplink->GetDownlinkDataQueue(this)->size();
    queue_lock.unlock();
    return stopped.get();
  }

  bool OnJoinThread() override {
    // The worker has taken its last block once the node's own stop returns.
    const bool joined = DrivenNode::OnJoinThread();
    intakes_.push_back(std::move(current_));
    current_ = Intake();
    return joined;
  }

 private:
  const FileBlocks& file_;
  Intake current_;
  std::vector<Intake> intakes_;
};

// A run of consecutive file blocks from `first` through `last`.
::testing::AssertionResult Consecutive(const std::vector<long>& taken, long first, long last) {
  if (taken.empty()) return ::testing::AssertionFailure() << "no block was taken in";
  for (size_t i = 0; i < taken.size(); ++i) {
    if (taken[i] != first + static_cast<long>(i)) {
      return ::testing::AssertionFailure() << "block " << i << " taken in is file block " << taken[i] << ", not "
                                           << first + static_cast<long>(i);
    }
  }
  if (taken.back() != last) {
    return ::testing::AssertionFailure() << "the blocks taken in end at file block " << taken.back() << ", not "
                                         << last;
  }
  return ::testing::AssertionSuccess();
}

// One chain, stopped and started again while the file plays on (a restarted
// file node continues after its last block): the talker at 60 degrees says
// the wake phrase at 1.2 s and again 2.2 s after its end. A manual-beam
// node is given the talker's beam before the first start and keeps it
// across the restart.
class FarFieldRestart : public FarField {
 protected:
  static constexpr double kTalkerAzimuth = 60;
  static constexpr double kStartS = 1.2;

  struct Part {
    bool started = false;
    bool stopped = false;
    bool all_read = false;  // every read asked for got its block
    size_t reads = 0;
    std::vector<std::pair<size_t, int>> detections;  // the read, the direction
  };

  // Starts the chain, reads at most `reads` outputs of read_s seconds each
  // with DetectHotword, stops it through the trace node. With to_the_end
  // the reads also end, as an application's do once its file capture has
  // ended, when the file has played out: no output has come for
  // kSceneIdleS. (A stop drops what the queues hold, as much as the chain
  // had fallen behind, so what is left of the file after a restart is no
  // fixed count; the beamforming node's trace tells whether all of it came
  // through.) A watchdog sets the stop flag
  // when the reads overstay their audio time by 20 s, so a stalled chain
  // fails instead of hanging. The reads run a step above the chain's
  // priority, as the keyword node does, so that a busy machine cannot leave
  // them far enough behind for the beamforming node to drop queued blocks.
  static Part Play(cantorix::Cantorix& facade, TracedBeamsNode& beams, std::size_t reads, double read_s,
                   bool to_the_end = false) {
    using Clock = std::chrono::steady_clock;
    cantorix_test::RealTimeThread reader(cantorix_test::kReaderPriority);
    Part p;
    bool stop = false;
    p.started = facade.Start(&stop);
    if (!p.started) return p;
    std::atomic<bool> done(false);
    std::atomic<Clock::rep> last_read(Clock::now().time_since_epoch().count());
    std::thread watchdog([&] {
      const auto until = Clock::now() + std::chrono::duration<double>(reads * read_s + 20.0);
      while (!done.load() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Clock::time_point read_at{Clock::duration(last_read.load())};
        if (to_the_end && Clock::now() - read_at >= std::chrono::duration<double>(cantorix_test::kSceneIdleS)) break;
      }
      if (!done.load()) __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    });
    for (; p.reads < reads; ++p.reads) {
      int hotword = 0;
      if (facade.DetectHotword(hotword).empty()) break;
      last_read.store(Clock::now().time_since_epoch().count());
      if (hotword != 0) {
        p.detections.emplace_back(p.reads, facade.GetDirection());
        // As an application with nothing to listen to: back to waiting for
        // the wake word (the multi-beam and manual-beam nodes move the
        // chain to listening on a detection).
        facade.SetChainState(cantorix::WAIT_TRIGGER);
      }
    }
    done.store(true);
    watchdog.join();
    p.all_read = p.reads == reads;
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    p.stopped = beams.StopCountingQueued(facade);
    return p;
  }

  struct Restart {
    Part first, second;
    // The second part read the rest of the file through the chain.
    ::testing::AssertionResult rest_read = ::testing::AssertionFailure() << "not played";
    // The detections of the second part that lie in the second wake phrase
    // or after it (not in the first phrase's tail right after a restart
    // mid-phrase), with the direction of the last of them.
    int second_phrase_detections = 0;
    int second_phrase_direction = -1;
  };

  // Whether everything the file held after the restart went through the
  // chain to the reader, allowing only for what the stop dropped: the
  // beamforming node took in the file's blocks in order, in the first part
  // from the file's start, in the second from just after what the stop
  // dropped through the file's last block; it passed each on; and the reads
  // took all of them but the keyword node's last, unfinished cycle.
  static ::testing::AssertionResult RestOfTheFileRead(const std::vector<TracedBeamsNode::Intake>& intakes,
                                                      const Part& second, const FileBlocks& file,
                                                      size_t blocks_per_read) {
    if (intakes.size() != 2) return ::testing::AssertionFailure() << intakes.size() << " stops traced, not 2";
    const TracedBeamsNode::Intake& a = intakes[0];
    const TracedBeamsNode::Intake& b = intakes[1];
    if (a.taken.empty()) return ::testing::AssertionFailure() << "nothing was taken in before the restart";
    const ::testing::AssertionResult from_start = Consecutive(a.taken, 0, a.taken.back());
    if (!from_start) return ::testing::AssertionFailure() << "before the restart: " << from_start.message();
    if (b.taken.empty()) return ::testing::AssertionFailure() << "nothing was taken in after the restart";
    const long dropped = b.taken.front() - a.taken.back() - 1;
    if (dropped < static_cast<long>(a.left_queued) || dropped > static_cast<long>(a.left_queued) + 1) {
      return ::testing::AssertionFailure() << "the restart went on at file block " << b.taken.front() << " after block "
                                           << a.taken.back() << ", but the stop dropped " << a.left_queued
                                           << " queued (and at most 1 in hand)";
    }
    const ::testing::AssertionResult to_end = Consecutive(b.taken, b.taken.front(), file.last);
    if (!to_end) return ::testing::AssertionFailure() << "after the restart: " << to_end.message();
    if (b.passed_on != b.taken.size()) {
      return ::testing::AssertionFailure() << "the beamforming node passed on " << b.passed_on << " of the "
                                           << b.taken.size() << " blocks it took in after the restart";
    }
    const size_t read = second.reads * blocks_per_read;
    if (read > b.passed_on || b.passed_on - read >= blocks_per_read) {
      return ::testing::AssertionFailure() << second.reads << " reads of " << blocks_per_read << " blocks after the restart"
                                           << " for " << b.passed_on << " blocks passed to the keyword node";
    }
    return ::testing::AssertionSuccess() << "file blocks " << b.taken.front() << ".." << file.last << " read after "
                                         << dropped << " dropped at the stop, " << a.left_queued
                                         << " of them queued";
  }

  // Both parts started and stopped, the first read every block it asked
  // for, and the second the rest of the file.
  static ::testing::AssertionResult PlayedThrough(const Restart& r) {
    const Part& a = r.first;
    const Part& b = r.second;
    if (!a.started || !a.stopped || !b.started || !b.stopped) {
      return ::testing::AssertionFailure() << "started " << a.started << " " << b.started << ", stopped " << a.stopped
                                           << " " << b.stopped;
    }
    if (!a.all_read) return ::testing::AssertionFailure() << "the first part got only " << a.reads << " of its reads";
    return r.rest_read;
  }

  // Plays the scene in two parts, the first ending after first_s seconds.
  Restart PlayInTwoParts(Chain chain, double first_s) {
    Restart r;
    const std::string once = cantorix_test::SpeechWav("hey cantorix", "en-us", 160);
    cantorix_test::SceneSpec scene;
    scene.mic_type = cantorix::CIRCULAR_6MIC_7BEAM;
    scene.voice = "en-us";
    scene.azimuth_deg = kTalkerAzimuth;
    scene.start_s = kStartS;
    scene.duration_s = 7.2;
    scene.speech_dbfs = kTalkerDbfs;
    scene.diffuse_dbfs = kQuietDiffuseDbfs;
    scene.seed = 900;
    scene.speech_wav = WakePhraseTwice();
    EXPECT_FALSE(scene.speech_wav.empty());
    const std::string wav = cantorix_test::RenderScene(scene);
    EXPECT_FALSE(wav.empty()) << "scene rendering failed";
    if (wav.empty()) return r;
    const FileBlocks file = CutIntoBlocks(wav);
    EXPECT_GE(file.last, 0) << "the scene's blocks cannot be told apart";
    if (file.last < 0) return r;
    std::function<bool(int)> select_beam;
    std::unique_ptr<cantorix::BaseNode> kws = MakeNode(chain, select_beam);
    if (select_beam) {
      EXPECT_TRUE(select_beam(FacingBeam(kTalkerAzimuth)));
    }
    kws->SetThreadPriority(cantorix_test::kReaderPriority);
    std::unique_ptr<TracedBeamsNode> beams(new TracedBeamsNode(SingleBeam(chain), file));
    std::unique_ptr<cantorix::FileCollectorNode> file_node(cantorix::FileCollectorNode::Create(wav, false));
    std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_INFO));
    beams->Uplink(file_node.get());
    kws->Uplink(beams.get());
    facade->RegisterChainByHead(file_node.get());
    facade->RegisterOutputNode(kws.get());
    facade->RegisterHotwordDetectionNode(dynamic_cast<cantorix::HotwordDetectionNode*>(kws.get()));
    facade->RegisterDirectionManagerNode(dynamic_cast<cantorix::DirectionManagerNode*>(kws.get()));
    // The second part reads until the file has played out, however much of
    // it the stop dropped; the whole file's reads bound it.
    const size_t blocks_per_read = static_cast<size_t>(BlocksPerRead(chain));
    const double read_s = blocks_per_read * kBlockS;
    const std::size_t total = static_cast<std::size_t>(file.last) + 1;
    const std::size_t first = static_cast<std::size_t>(std::lround(first_s / read_s));
    r.first = Play(*facade, *beams, first, read_s);
    r.second = Play(*facade, *beams, total, read_s, true);
    if (!r.second.started) return r;
    r.rest_read = RestOfTheFileRead(beams->intakes(), r.second, file, blocks_per_read);
    if (!r.rest_read) return r;
    // Where in the file each detection's read ended: the second part's
    // blocks are the file's in order from where it went on.
    const long went_on_at = beams->intakes()[1].taken.front();
    const double second_phrase_s = kStartS + cantorix_test::SoundFileSeconds(once) + kTwiceGapS;
    std::printf("restart: %s; second phrase from %.2f s\n", r.rest_read.message(), second_phrase_s);
    for (const auto& [read, direction] : r.second.detections) {
      const double heard_to_s = (went_on_at + static_cast<double>((read + 1) * blocks_per_read)) * kBlockS;
      std::printf("restart: detection heard up to %.2f s, direction %d\n", heard_to_s, direction);
      if (heard_to_s < second_phrase_s) continue;
      ++r.second_phrase_detections;
      r.second_phrase_direction = direction;
    }
    return r;
  }
};

class FarFieldRestartChain : public FarFieldRestart, public ::testing::WithParamInterface<Chain> {
 protected:
  std::string Name(const char* scene) const { return std::string(ChainName(GetParam())) + "_restart_" + scene; }
};

// Stopped between the two wake phrases: each part detects its own once. The
// direction of each is in the baseline.
TEST_P(FarFieldRestartChain, StoppedAndStartedBetweenScenes) {
  const Restart r = PlayInTwoParts(GetParam(), 3.3);
  ASSERT_TRUE(PlayedThrough(r));
  const std::vector<std::pair<size_t, int>>& first = r.first.detections;
  EXPECT_EQ(1u, first.size());
  EXPECT_EQ(1u, r.second.detections.size());
  EXPECT_EQ(static_cast<int>(r.second.detections.size()), r.second_phrase_detections);
  MatchBaseline(Name("between_first"), static_cast<int>(first.size()), first.empty() ? -1 : first.back().second);
  MatchBaseline(Name("between_second"), r.second_phrase_detections, r.second_phrase_direction);
}

// Stopped in the middle of the first wake phrase: the stop completes, the
// half phrase is not accepted before it, and after the restart the second
// wake phrase is detected (last) with its direction; whether it is, and
// the direction, are in the baseline. The rest of the first phrase right
// after the restart may fire too, with whatever direction the fresh
// beamforming engine gives it then, so only detections from the second
// phrase's start on count. Where in the phrase the chain starts again
// varies with the blocks that the stop drops, and with it the multi-beam
// node's fresh backgrounds: a recorded miss may turn into a detection, a
// recorded detection must stay.
TEST_P(FarFieldRestartChain, StoppedInTheMiddleOfADetection) {
  const Restart r = PlayInTwoParts(GetParam(), 1.6);
  ASSERT_TRUE(PlayedThrough(r));
  EXPECT_EQ(0u, r.first.detections.size());
  MatchBaseline(Name("mid_phrase_last"), r.second_phrase_detections > 0 ? 1 : 0, r.second_phrase_direction, true);
}

INSTANTIATE_TEST_SUITE_P(Chains, FarFieldRestartChain,
                         ::testing::Values(Chain::kOstrel1b, Chain::kOstrelManual, Chain::kSnowboy1b,
                                           Chain::kSnowboyMultiBeam, Chain::kSnowboyManual),
                         [](const ::testing::TestParamInfo<Chain>& info) {
                           return std::string(ChainName(info.param));
                         });

}  // namespace
