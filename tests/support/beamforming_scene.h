#ifndef CANTORIX_TESTS_SUPPORT_BEAMFORMING_SCENE_H
#define CANTORIX_TESTS_SUPPORT_BEAMFORMING_SCENE_H

// Far-field chain tests on simulated recordings, for the beamforming node and
// every keyword node below it.
//
// 1. Scene: espeak-ng speech (resampled by sox -R, so repeatable) placed at
//    start_s from azimuth_deg before one of the shipped arrays, over diffuse
//    and sensor noise, in free field or the simulator's small room.
//    RenderScene() writes it with tools/array-sim/scene.py as a 7-channel
//    16 kHz WAV in the board's capture layout: microphones from channel 0,
//    silent channels up to 5, the playback reference in channel 6 (silent
//    unless playback_wav names a file the board's loudspeaker plays: its
//    echo reaches every microphone). Fixtures are cached in the build tree
//    by their parameters.
// 2. RunChain() plays that file through the facade in real time:
//    FileCollectorNode -> the given QemoAecBeamformingNode -> an optional
//    tail node (the output node when given). It reads the output node's
//    blocks one by one, hands each to on_block, and stops the chain after the
//    number asked for. While the chain waits for the wake word the
//    beamforming node rightly drops what a reader below it has left queued
//    too long (more than 100 blocks), so fewer blocks may come than asked:
//    the reads then end as an application ends them once its file capture
//    has ended, by the stop flag, when the file has played out and nothing
//    has come or waited in the chain's queues for kSceneIdleS. The run says
//    so (played_out, blocks_read); a test that needs every block checks
//    blocks_read. A watchdog sets the stop flag if the run overstays, so a
//    stalled chain fails the test instead of hanging it.
//    So that a busy machine does not make the beamforming node drop what
//    the test means to check, the readers below it (the tail node and the
//    test's reading thread) run one SCHED_RR step above the chain's
//    priority: they get the processor before the beamforming node whenever
//    both wait for it. The nodes stay the caller's (the tail keeps that
//    priority); link each into one RunChain only (a node keeps its uplink,
//    and the file node is gone afterwards).
//
// Needs: CANTORIX_SOURCE_DIR, CANTORIX_BINARY_DIR, CANTORIX_PYTHON (set by
// cantorix_add_test), the qemo_images library (array descriptions), the
// chain library, espeak-ng and sox. Runs as root (SCHED_RR chains).
//
//   cantorix_test::SceneSpec scene;
//   scene.mic_type = cantorix::CIRCULAR_4MIC_9BEAM;
//   scene.azimuth_deg = 90;
//   const std::string wav = cantorix_test::RenderScene(scene);
//   auto* node = cantorix::QemoAecBeamformingNode::Create(cantorix::CIRCULAR_4MIC_9BEAM, false, 6);
//   cantorix_test::ChainOptions options;
//   options.on_block = [](cantorix::Cantorix&, size_t i, const std::string& block) { ... };
//   cantorix_test::ChainRun run = cantorix_test::RunChain(wav, node, scene.Blocks(), options);

#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/qemo_aec_beamforming_node.h>
#include <sndfile.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "array_description.h"
#include "tests/support/array_geometry.h"
#include "tests/support/realtime_thread.h"

namespace cantorix_test {

constexpr int kSceneRateHz = 16000;
constexpr int kSceneChannels = 7;
constexpr int kSceneReferenceChannel = 6;
constexpr int kSceneBlockFrames = 128;  // 8 ms
// A chain that still runs, however slowly, passes a block on or holds one
// in a queue well within this; a node's block in hand shows nowhere.
constexpr double kSceneIdleS = 5.0;
// Every node's SCHED_RR priority unless set; the readers below the
// beamforming node run one step above it.
constexpr int kChainPriority = 50;
constexpr int kReaderPriority = kChainPriority + 1;

struct SceneSpec {
  int mic_type = 0;           // a cantorix::MicType: picks the array geometry
  double azimuth_deg = 0.0;   // where the talker stands (array_description.h convention)
  double start_s = 1.5;       // the talker starts after this much noise
  double duration_s = 4.0;
  bool small_room = false;    // image-source room instead of free field
  double speech_dbfs = -26.0;
  double diffuse_dbfs = -50.0;
  // When set: the diffuse noise lies this far under the talker's active
  // speech level (as a listener hears the phrase, pauses left out), instead
  // of at diffuse_dbfs.
  std::optional<double> diffuse_snr_db;
  double sensor_dbfs = -65.0;
  int seed = 1;
  std::string text = "Please turn on the kitchen lights.";
  std::string voice = "en";  // espeak-ng voice
  int speed_wpm = 160;
  std::string speech_wav;  // when set: this 16 kHz mono WAV is the talker, not text
  // When set: the board's loudspeaker plays this 16 kHz mono WAV from
  // playback_start_s at playback_dbfs; the echo at microphone 0 lies
  // echo_gain_db below it (the small room's echo paths with small_room).
  std::string playback_wav;
  double playback_start_s = 0.5;
  double playback_dbfs = -20.0;
  double echo_gain_db = -6.0;

  size_t Blocks() const { return static_cast<size_t>(duration_s * kSceneRateHz) / kSceneBlockFrames; }
  size_t StartBlock() const { return static_cast<size_t>(start_s * kSceneRateHz) / kSceneBlockFrames; }
};

inline std::string FixtureDir() {
  const std::string dir = std::string(CANTORIX_BINARY_DIR) + "/test-fixtures/scenes";
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs a shell command; true when it exited with 0.
inline bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes path with make(temporary path) unless it exists; the rename keeps
// parallel tests from reading a half-written fixture.
inline bool CachedFixture(const std::string& path, const std::function<bool(const std::string&)>& make) {
  if (std::filesystem::exists(path)) return true;
  const std::string partial = path + ".partial." + std::to_string(getpid());
  if (!make(partial)) return false;
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

inline std::string HashName(const std::string& prefix, const std::string& recipe) {
  std::ostringstream name;
  name << prefix << "-" << std::hex << std::hash<std::string>()(recipe) << ".wav";
  return name.str();
}

// The fixture-name part of a voice other than the default one.
inline std::string VoiceRecipe(const std::string& voice, int speed_wpm) {
  return voice == "en" && speed_wpm == 160 ? std::string() : "|" + voice + "|" + std::to_string(speed_wpm);
}

// 16 kHz mono 16-bit speech of text; empty on failure.
inline std::string SpeechWav(const std::string& text, const std::string& voice = "en", int speed_wpm = 160) {
  const std::string path = FixtureDir() + "/" + HashName("speech", text + VoiceRecipe(voice, speed_wpm));
  const bool ok = CachedFixture(path, [&](const std::string& out) {
    const std::string raw = out + ".espeak.wav";
    const bool made = RunCommand("espeak-ng -v " + voice + " -s " + std::to_string(speed_wpm) + " -w '" + raw +
                                 "' '" + text + "'") &&
                      RunCommand("sox -R '" + raw + "' -r 16000 -c 1 -b 16 -t wav '" + out + "'");
    std::remove(raw.c_str());
    return made;
  });
  return ok ? path : std::string();
}

// The scene as a 7-channel WAV; empty on failure.
inline std::string RenderScene(const SceneSpec& s) {
  // No text and no file: the noises alone.
  const bool talker = !s.text.empty() || !s.speech_wav.empty();
  const std::string speech =
      !talker ? std::string() : s.speech_wav.empty() ? SpeechWav(s.text, s.voice, s.speed_wpm) : s.speech_wav;
  if (talker && speech.empty()) return std::string();
  const qemo_images::ArrayDescription& array = qemo_images::shipped_arrays().at(static_cast<size_t>(s.mic_type));
  if (array.mics.size() > static_cast<size_t>(kSceneReferenceChannel)) return std::string();
  std::ostringstream args;
  args << " --duration " << s.duration_s << " --seed " << s.seed;
  if (talker) args << " --place '" << speech << "@" << s.start_s << "@" << s.azimuth_deg << "'";
  args << " --place-dbfs " << s.speech_dbfs;
  if (s.diffuse_snr_db && talker) {
    args << " --diffuse-snr-db " << *s.diffuse_snr_db;
  } else {
    args << " --diffuse-dbfs " << s.diffuse_dbfs;
  }
  args << " --sensor-dbfs " << s.sensor_dbfs << (s.small_room ? " --reverb" : "") << " --channels "
       << kSceneChannels;
  if (!s.playback_wav.empty()) {
    args << " --loudspeaker '" << s.playback_wav << "@" << s.playback_start_s << "' --loudspeaker-dbfs "
         << s.playback_dbfs << " --echo-gain-db " << s.echo_gain_db << " --reference-channel "
         << kSceneReferenceChannel;
  }
  const std::string path =
      FixtureDir() + "/" + HashName("scene-" + std::to_string(s.mic_type),
                                    args.str() + s.text + VoiceRecipe(s.voice, s.speed_wpm) + s.speech_wav);
  const bool ok = CachedFixture(path, [&](const std::string& out) {
    const std::string geometry = WriteArrayGeometry(array, FixtureDir());
    return RunCommand(std::string(CANTORIX_PYTHON) + " " + CANTORIX_SOURCE_DIR + "/tools/array-sim/scene.py" +
                      " --geometry '" + geometry + "'" + args.str() + " --out '" + out + "'");
  });
  return ok ? path : std::string();
}

struct ChainOptions {
  // Below the beamforming node; the output node when set.
  cantorix::BaseNode* tail = nullptr;
  // Extra registrations before the start (direction, hotword nodes).
  std::function<void(cantorix::Cantorix&)> register_nodes;
  // Every output block, in order, on the test's thread.
  std::function<void(cantorix::Cantorix&, size_t index, const std::string& block)> on_block;
  // When set, blocks are read with DetectHotword, and this gets each
  // block's hotword result after on_block.
  std::function<void(cantorix::Cantorix&, int hotword)> on_hotword;
  // Longest run before the watchdog stops the chain; 0: five times the
  // length of as many scene blocks, plus 60 s. The watchdog guards against a
  // stalled chain, not the pace: a keyword node's reads are five scene blocks
  // long, and sanitizers or emulation on a loaded machine run a chain several
  // times slower than real time.
  double watchdog_s = 0.0;
};

struct ChainRun {
  bool started = false;
  size_t blocks_read = 0;
  // The reads ended before the number asked for because the file had played
  // out and nothing more came: the chain dropped blocks on the way.
  bool played_out = false;
  bool watchdog_fired = false;
};

// The length of a sound file in seconds; 0 when it cannot be read.
inline double SoundFileSeconds(const std::string& path) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return 0.0;
  sf_close(f);
  return info.samplerate > 0 ? double(info.frames) / info.samplerate : 0.0;
}

// A sound file's samples as 16-bit, interleaved; info gets its header.
// Empty when the file cannot be read whole.
inline std::vector<short> ReadInterleaved(const std::string& path, SF_INFO& info) {
  info = SF_INFO();
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  if (got != info.frames) return {};
  return samples;
}

inline ChainRun RunChain(const std::string& wav, cantorix::QemoAecBeamformingNode* node, size_t blocks,
                         const ChainOptions& options = ChainOptions()) {
  ChainRun run;
  // The start (the keyword node's among it) and every read on this thread
  // keep pace with the beamforming node however busy the machine.
  RealTimeThread reader(kReaderPriority);
  const double file_s = SoundFileSeconds(wav);
  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_INFO));
  std::unique_ptr<cantorix::FileCollectorNode> file(cantorix::FileCollectorNode::Create(wav, false));
  node->Uplink(file.get());
  if (options.tail != nullptr) {
    options.tail->Uplink(node);
    options.tail->SetThreadPriority(kReaderPriority);
  }
  facade->RegisterChainByHead(file.get());
  facade->RegisterOutputNode(options.tail != nullptr ? options.tail : node);
  if (options.register_nodes) options.register_nodes(*facade);

  using Clock = std::chrono::steady_clock;
  bool stop = false;
  std::mutex mutex;  // guards done and running_since
  std::condition_variable done_changed;
  bool done = false;
  std::optional<Clock::time_point> running_since;  // once Start has returned true
  std::atomic<size_t> reads(0);
  const double limit_s =
      options.watchdog_s > 0.0 ? options.watchdog_s : 5.0 * blocks * kSceneBlockFrames / double(kSceneRateHz) + 60.0;
  // Sets the stop flag, which ends the read under way and every later one,
  // when the run overstays (watchdog) or when the file has played out and
  // the chain has gone quiet. The queues are looked at only once the start
  // has linked the tail to the application's queue.
  std::thread monitor([&] {
    const Clock::time_point begin = Clock::now();
    Clock::time_point last_progress = begin;
    size_t last_reads = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (!done_changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
      const Clock::time_point now = Clock::now();
      if (now - begin >= std::chrono::duration<double>(limit_s)) {
        run.watchdog_fired = true;
        break;
      }
      if (!running_since) continue;
      const int queued = file->GetQueueDeepth() + node->GetQueueDeepth() +
                         (options.tail != nullptr ? options.tail->GetQueueDeepth() : 0);
      if (reads.load() != last_reads || queued > 0) {
        last_reads = reads.load();
        last_progress = now;
      }
      if (now - *running_since >= std::chrono::duration<double>(file_s) &&
          now - last_progress >= std::chrono::duration<double>(kSceneIdleS)) {
        run.played_out = true;
        break;
      }
    }
    if (!done) __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  });
  run.started = facade->Start(&stop);
  if (run.started) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      running_since = Clock::now();
    }
    for (; run.blocks_read < blocks; ++run.blocks_read) {
      int hotword = 0;
      const std::string block = options.on_hotword ? facade->DetectHotword(hotword) : facade->Listen();
      if (block.empty()) break;
      if (options.on_block) options.on_block(*facade, run.blocks_read, block);
      if (options.on_hotword) options.on_hotword(*facade, hotword);
      reads.store(run.blocks_read + 1);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  done_changed.notify_all();
  monitor.join();
  if (run.started) {
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    facade->Stop();
  }
  return run;
}

// Sample f of planar channel c of an output block.
inline int16_t BlockSample(const std::string& block, int c, int f) {
  int16_t v;
  std::memcpy(&v, block.data() + (static_cast<size_t>(c) * kSceneBlockFrames + f) * sizeof(int16_t), sizeof v);
  return v;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_BEAMFORMING_SCENE_H
