// cantorix-demo: the far-field road end to end. A 7-channel recording of the
// circular 6-microphone array (or a real array) goes through
//   capture -> QemoAecBeamformingNode (single beam, reference channel 6)
//           -> the keyword node (hotword engine, or Snowboy with --snowboy)
// and the facade: DetectHotword, then GetDirection, then ListenToSilence
// (a fixed-time Listen with --snowboy).
// A tap between the beamforming node and the keyword node reads the score
// channel for the live line (chosen beam, its level, voice activity) and
// for --plot.
//
//   cantorix-demo [--snowboy] [--plot FILE.png] [WAV MODEL]
//   cantorix-demo [--snowboy] --alsa DEVICE [MODEL]
//
// Usage() below says what WAV and MODEL must be.

#include <cantorix/alsa_collector_node.h>
#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/hybrid_node.h>
#include <cantorix/ostrel_1b_doa_kws_node.h>
#include <cantorix/snowboy_1b_doa_kws_node.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "array_description.h"
#include "chain_nodes/qemo_aec_beamforming_node_impl.h"
#include "score_tap.h"
#include "tests/support/array_geometry.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRateHz = 16000;
constexpr int kReferenceChannel = 6;
// The far-field operating point of the keyword nodes' real-speech tests.
constexpr float kOstrelSensitivity = 0.42f;
constexpr char kSnowboySensitivity[] = "0.9";
constexpr int kSilenceMs = 700;
constexpr int kMaxListenMs = 6000;
// A Snowboy node is the chain's only voice-activity source and its detectors
// rest while the chain listens, so a Snowboy chain listens for a fixed time.
constexpr int kSnowboyListenMs = 3000;

void Usage() {
  std::fprintf(stderr,
               "usage: cantorix-demo [--snowboy] [--plot FILE.png] [WAV MODEL]\n"
               "       cantorix-demo [--snowboy] --alsa DEVICE [MODEL]\n"
               "  WAV    7 channels at 16 kHz, 16-bit: microphones 0-5 of the circular\n"
               "         6-microphone array, then the loudspeaker's playback reference\n"
               "  MODEL  the hotword engine's model folder itself (config.json and the\n"
               "         recordings), e.g. build/release/demo-cache/model/hey_cantorix;\n"
               "         with --snowboy a .model file with common.res in the same folder,\n"
               "         e.g. build/release/demo-cache/model/hey_cantorix.model\n"
               "  Without WAV and MODEL the generated scene and model of the demo cache\n"
               "  are used (made on the first run).\n");
}

// Whether this process may give a thread SCHED_RR, as every chain's node
// threads need: tried on a thread of its own so that main keeps its policy.
bool MayUseRealTimeScheduling() {
  int result = 0;
  std::thread probe([&result] {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    result = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
  });
  probe.join();
  return result == 0;
}

std::atomic<bool> interrupted(false);
void OnSignal(int) { interrupted.store(true); }

struct Options {
  bool snowboy = false;
  std::string alsa_device;
  std::string plot;
  std::string wav;
  std::string model;
  bool ok = true;
};

Options Parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o.ok = false;
    } else if (a == "--snowboy") {
      o.snowboy = true;
    } else if ((a == "--alsa" || a == "--plot") && i + 1 < argc) {
      (a == "--alsa" ? o.alsa_device : o.plot) = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      o.ok = false;
    } else {
      rest.push_back(a);
    }
  }
  if (!o.alsa_device.empty()) {
    if (rest.size() > 1) o.ok = false;
    if (!rest.empty()) o.model = rest[0];
  } else if (rest.size() == 2) {
    o.wav = rest[0];
    o.model = rest[1];
  } else if (!rest.empty()) {
    o.ok = false;
  }
  return o;
}

// "key value" lines of the generated scene's timeline.
std::map<std::string, double> ReadTimeline(const fs::path& path) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string key;
  double value;
  while (in >> key >> value) out[key] = value;
  return out;
}

struct Detection {
  double at_s;
  int direction;
};

}  // namespace

int main(int argc, char** argv) {
  const Options opt = Parse(argc, argv);
  if (!opt.ok) {
    Usage();
    return 2;
  }
  const fs::path cache = fs::path(CANTORIX_BINARY_DIR) / "demo-cache";
  const bool own_scene = opt.wav.empty() && opt.alsa_device.empty();
  const std::string wav = own_scene ? (cache / "scene.wav").string() : opt.wav;
  std::string model = opt.model;
  if (model.empty()) model = (cache / "model" / (opt.snowboy ? "hey_cantorix.model" : "hey_cantorix")).string();
  if (opt.model.empty()) {
    // The cached model and scene, made on the first run. The simulator's
    // geometry comes from the same array description as the beamforming
    // node's parameter image.
    fs::create_directories(cache);
    const std::string geometry = cantorix_test::WriteArrayGeometry(
        qemo_images::shipped_arrays().at(cantorix::CIRCULAR_6MIC_7BEAM), cache.string());
    const std::string prepare = std::string("/usr/bin/python3 '") + CANTORIX_SOURCE_DIR +
                                "/examples/demo/prepare_demo.py' --cache '" + cache.string() + "' --geometry '" +
                                geometry + "' --source-dir '" + CANTORIX_SOURCE_DIR + "'";
    if (std::system(prepare.c_str()) != 0) {
      std::fprintf(stderr, "making the demo scene failed\n");
      return 1;
    }
  }
  const std::map<std::string, double> timeline =
      own_scene ? ReadTimeline(cache / "scene.txt") : std::map<std::string, double>();
  if (own_scene && timeline.count("wake_end") == 0) {
    std::fprintf(stderr, "no demo scene in %s: run tools/demo\n", cache.c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);

  std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_WARN));
  std::unique_ptr<cantorix::BaseNode> capture;
  if (opt.alsa_device.empty()) {
    capture.reset(cantorix::FileCollectorNode::Create(wav, false));
  } else {
    capture.reset(cantorix::AlsaCollectorNode::Create(opt.alsa_device, 0, false));
  }
  // The node as QemoAecBeamformingNode::Create makes it, reading the
  // parameter images this build generated instead of the installed ones.
  std::unique_ptr<cantorix::QemoAecBeamformingNode> beams(new cantorix::QemoAecBeamformingNodeImpl(
      cantorix::CIRCULAR_6MIC_7BEAM, true, kReferenceChannel, false, CANTORIX_DEMO_IMAGE_DIR));
  cantorix_demo::ScoreTap tap;
  std::unique_ptr<cantorix::BaseNode> kws;
  std::unique_ptr<cantorix::HybridNode> vad;
  cantorix::DirectionManagerNode* direction = nullptr;
  cantorix::HotwordDetectionNode* hotword = nullptr;
  if (opt.snowboy) {
    const std::string resource = (fs::path(model).parent_path() / "common.res").string();
    auto* node = cantorix::Snowboy1bDoaKwsNode::Create(resource, model, kSnowboySensitivity);
    kws.reset(node);
    direction = node;
    hotword = node;
  } else {
    auto* node = cantorix::Ostrel1bDoaKwsNode::Create(model, kOstrelSensitivity, true, false);
    kws.reset(node);
    direction = node;
    hotword = node;
  }
  beams->Uplink(capture.get());
  tap.Uplink(beams.get());
  kws->Uplink(&tap);
  cantorix::BaseNode* output = kws.get();
  if (!opt.snowboy) {
    // The hotword engine's node gives no voice activity: a voice detector
    // below it tells ListenToSilence when the talker stopped.
    vad.reset(cantorix::HybridNode::CreateVadOnly(1, false));
    vad->Uplink(kws.get());
    output = vad.get();
  }
  facade->RegisterChainByHead(capture.get());
  facade->RegisterDirectionManagerNode(direction);
  facade->RegisterHotwordDetectionNode(hotword);
  facade->RegisterOutputNode(output);

  std::printf("chain: %s -> QemoAecBeamformingNode(circular 6, single beam, ref 6) -> %s -> facade\n",
              opt.alsa_device.empty() ? ("FileCollectorNode(" + fs::path(wav).filename().string() + ")").c_str()
                                      : ("AlsaCollectorNode(" + opt.alsa_device + ")").c_str(),
              opt.snowboy ? "Snowboy1bDoaKwsNode" : "Ostrel1bDoaKwsNode -> HybridNode(voice activity)");
  bool stop = false;
  if (!facade->Start(&stop)) {
    std::fprintf(stderr, "the chain did not start (see the log above)\n");
    if (!MayUseRealTimeScheduling()) {
      std::fprintf(stderr, "chains need real-time scheduling (SCHED_RR): run as root or with CAP_SYS_NICE\n");
    }
    return 1;
  }

  // A file ends after its last block; the reads would then wait for the stop
  // flag. One second without a block through the tap ends the run, as does
  // Ctrl-C.
  std::atomic<bool> finished(false);
  std::thread watchdog([&] {
    while (!finished.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (interrupted.load() || tap.SecondsSinceLastBlock() > 1.0) __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    }
  });

  double read_s = 0;  // audio the application has read
  double next_line_s = 0;
  auto live_line = [&] {
    if (read_s + 1e-9 < next_line_s) return;
    next_line_s = (std::floor((read_s + 1e-6) / 0.25) + 1) * 0.25;
    const cantorix_demo::Score s = tap.Latest();
    std::printf("  %5.2f s  beam %d  level %+5.1f dB  voice %-3s  doa %3d\n", read_s, s.played_beam,
                s.played_level_db, facade->GetVad() ? "yes" : "no", s.doa);
    std::fflush(stdout);
  };

  std::vector<Detection> detections;
  std::vector<std::pair<double, double>> listened;  // start, seconds
  while (!interrupted.load()) {
    int index = 0;
    const std::string block = facade->DetectHotword(index);
    if (block.empty()) break;
    read_s += block.size() / 2.0 / kRateHz;
    live_line();
    if (index == 0) continue;
    const int doa = facade->GetDirection();
    detections.push_back({read_s, doa});
    if (own_scene) {
      std::printf("wake word at %.1f s from %d\u00b0 (talker at %g\u00b0)\n", read_s, doa,
                  timeline.at("talker_azimuth"));
    } else {
      std::printf("wake word at %.1f s from %d\u00b0\n", read_s, doa);
    }
    facade->SetChainState(cantorix::LISTENING);
    const double from_s = read_s;
    const std::string speech =
        opt.snowboy ? facade->Listen(kSnowboyListenMs) : facade->ListenToSilence(kSilenceMs, kMaxListenMs);
    const double got_s = speech.size() / 2.0 / kRateHz;
    read_s += got_s;
    listened.push_back({from_s, got_s});
    if (opt.snowboy) {
      std::printf("Listen(%d) returned %.2f s of audio (%.1f .. %.1f s): a Snowboy chain listens for a fixed time,\n"
                  "  as its node's voice activity goes false once the chain listens (ListenToSilence(%d, ...)\n"
                  "  would return after about %d ms, whatever is said)\n",
                  kSnowboyListenMs, got_s, from_s, read_s, kSilenceMs, kSilenceMs);
    } else {
      std::printf("ListenToSilence returned %.2f s of audio (%.1f .. %.1f s), ending %d ms after the voice stopped\n",
                  got_s, from_s, read_s, kSilenceMs);
    }
    facade->SetChainState(cantorix::WAIT_TRIGGER);
  }
  __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  const bool stopped = facade->Stop();
  finished.store(true);
  watchdog.join();

  int status = stopped ? 0 : 1;
  if (own_scene) {
    const double p0 = timeline.at("playback_start"), p1 = timeline.at("playback_end") + 0.5;
    const double w0 = timeline.at("wake_start"), w1 = timeline.at("wake_end") + 1.0;
    int from_playback = 0, from_talker = 0;
    for (const Detection& d : detections) {
      if (d.at_s >= p0 && d.at_s <= p1) ++from_playback;
      if (d.at_s >= w0 && d.at_s <= w1) ++from_talker;
    }
    std::printf("the loudspeaker's wake phrase (%.1f .. %.1f s): %s\n", p0, p1 - 0.5,
                from_playback == 0 ? "not taken" : "TAKEN (a false detection)");
    std::printf("the user's wake phrase (%.1f .. %.1f s): %s\n", w0, w1 - 1.0,
                from_talker == 1 ? "detected" : "MISSED");
    if (from_playback != 0 || from_talker != 1) status = 1;
  }
  std::printf("%zu detection(s); chain stopped: %s\n", detections.size(), stopped ? "yes" : "no");
  if (!opt.plot.empty()) {
    // The tap's trace, then the events ("key time value" lines) for the plot.
    const std::string trace = opt.plot + ".trace.tsv";
    const std::string events = opt.plot + ".events";
    std::ofstream out(events);
    for (const Detection& d : detections) out << "detection " << d.at_s << " " << d.direction << "\n";
    for (const auto& l : listened) out << "listen " << l.first << " " << l.second << "\n";
    for (const auto& t : timeline) out << "scene " << t.first << " " << t.second << "\n";
    out.close();
    if (!tap.WriteTrace(trace) || !out) {
      std::fprintf(stderr, "cannot write %s\n", trace.c_str());
      return 1;
    }
    const std::string command = std::string("/usr/bin/python3 '") + CANTORIX_SOURCE_DIR +
                                "/examples/demo/plot_demo.py' '" + trace + "' '" + events + "' '" + opt.plot + "'";
    if (std::system(command.c_str()) != 0) return 1;
    std::printf("plot: %s\n", opt.plot.c_str());
  }
  return status;
}
