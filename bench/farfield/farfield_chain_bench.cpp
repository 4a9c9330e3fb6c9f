// The whole far-field chain's cost per keyword chain, against the board's
// budget: 8-channel 48 kHz capture decimation -> QemoAecBeamformingNode with
// the shipped circular 6-microphone image (single beam, reference 6) -> the
// keyword node, each driven block by block on the benchmark's thread over a
// rendered room scene (tools/array-sim: the wake phrase over the board's
// loudspeaker playing other speech). Each iteration plays the whole scene.
//
// Chains: the hotword engine's single-beam and manual-beam nodes, Snowboy's
// single-beam, multi-beam and manual-beam nodes (the manual ones on the
// talker's beam), at the far-field tests' operating points.
//
// Counters: core_pct, the chain's CPU time per second of audio in per cent
// of one core (the goal: under 10 % of one x86 core), and each node's share
// of it; us_per_block, the chain's mean time per 8 ms block; peak_rss_mb,
// the process's peak resident memory; detect_latency_ms, audio time from
// the wake phrase's last sample above 5 % of its peak to the block after
// which the node holds the detection (the chain's own latency: the threads'
// queue hand-overs on the board add at most a block each). Times are the thread's CPU time: on a
// shared machine wall time counts other processes too.
//
// Instructions per 8 ms block, the ARM proxy: one iteration of a chain under
// callgrind,
//   valgrind --tool=callgrind farfield_chain_bench
//            --benchmark_filter='BM_FarFieldChain_Snowboy1b$' --benchmark_min_time=0.001
// then the inclusive counts (callgrind_annotate --inclusive=yes) of
// CaptureDecimator::ProcessBlock, QemoAecBeamformingNodeImpl::ProcessBlock,
// the keyword node's ProcessBlock and RunChain (the whole chain), each
// divided by the scene's 750 blocks.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cantorix/cantorix.h>
#include <cantorix/file_collector_node.h>
#include <cantorix/ostrel_1b_doa_kws_node.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_decimator.h"
#include "test_mixer.h"
#include "tests/beamforming-node/driven_node.h"
#include "chain_nodes/snowboy_manual_beam_kws_node_impl.h"
#include "chain_nodes/snowboy_mb_doa_kws_node_impl.h"
#include "tests/kws/driven_node.h"
#include "tests/kws/driven_ostrel.h"
#include "tests/kws/driven_snowboy_1b.h"
#include "tests/support/beamforming_scene.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCaptureChannels = 8;
constexpr int kCaptureRateRatio = 3;  // 48 kHz -> 16 kHz
constexpr double kBlockS = 0.008;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The scene as the board's capture delivers it: 8 ms blocks of 8
// interleaved float channels at 48 kHz (each 16 kHz sample held for three
// samples: the content only has to be speech-like for the cost).
std::vector<std::string> CaptureBlocks(const std::string& wav) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  if (f == nullptr) return {};
  std::vector<short> s(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  std::vector<std::string> out;
  const int frames16 = cantorix_test::kSceneBlockFrames;
  for (sf_count_t start = 0; start + frames16 <= info.frames; start += frames16) {
    std::vector<float> block(static_cast<std::size_t>(frames16 * kCaptureRateRatio * kCaptureChannels), 0.0f);
    for (int n = 0; n < frames16; ++n) {
      for (int c = 0; c < info.channels && c < kCaptureChannels; ++c) {
        const float v = s[static_cast<std::size_t>((start + n) * info.channels + c)] / 32768.0f;
        for (int r = 0; r < kCaptureRateRatio; ++r) {
          block[static_cast<std::size_t>((n * kCaptureRateRatio + r) * kCaptureChannels + c)] = v;
        }
      }
    }
    out.emplace_back(reinterpret_cast<const char*>(block.data()), block.size() * sizeof(float));
  }
  return out;
}

constexpr double kWakeStartS = 2.0;
constexpr char kWakePhrase[] = "hey cantorix";

// Where the wake phrase ends in the scene (its last sample above 5 % of
// the peak), seconds.
double WakeEndS() {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* f = sf_open(cantorix_test::SpeechWav(kWakePhrase, "en-us", 160).c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  std::vector<short> s(static_cast<std::size_t>(info.frames));
  sf_readf_short(f, s.data(), info.frames);
  sf_close(f);
  int peak = 0;
  for (short v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
  std::size_t last = 0;
  for (std::size_t n = 0; n < s.size(); ++n) {
    if (std::abs(static_cast<int>(s[n])) > peak / 20) last = n;
  }
  return kWakeStartS + static_cast<double>(last + 1) / cantorix_test::kSceneRateHz;
}

std::string Scene() {
  cantorix_test::SceneSpec s;
  s.mic_type = cantorix::CIRCULAR_6MIC_7BEAM;
  s.small_room = true;
  s.voice = "en-us";
  s.text = kWakePhrase;
  s.azimuth_deg = 120;
  s.start_s = kWakeStartS;
  s.duration_s = 6.0;
  s.speech_dbfs = -20.0;
  s.diffuse_dbfs = -50.0;
  s.playback_wav = cantorix_test::SpeechWav("the weather will be fine today and tomorrow", "en-us", 160);
  s.playback_start_s = 0.3;
  s.playback_dbfs = -26.0;
  return cantorix_test::RenderScene(s);
}

using Feed = std::function<std::string(const std::string&)>;

// Plays the scene through decimation, beams and the keyword node per
// iteration, each stage timed on its own.
void RunChain(benchmark::State& state, bool single_beam, const Feed& kws, const std::function<bool()>& detected) {
  const std::vector<std::string> blocks = CaptureBlocks(Scene());
  if (blocks.empty()) {
    state.SkipWithError("scene rendering failed");
    return;
  }
  cantorix::CaptureDecimator decimator;
  if (!decimator.Init(kCaptureChannels, kCaptureChannels)) {
    state.SkipWithError("decimator init failed");
    return;
  }
  beamforming_test::DrivenNode beams(cantorix::CIRCULAR_6MIC_7BEAM, single_beam,
                                     cantorix_test::kSceneReferenceChannel, false);
  cantorix::ChainSharedData data;
  beams.Prepare(&data, beamforming_test::PlanarInput(kCaptureChannels));
  if (!beams.OnStartThread()) {
    state.SkipWithError("beamforming start failed");
    return;
  }
  double t_decim = 0, t_beams = 0, t_kws = 0;
  std::int64_t played = 0;
  double detected_at_s = -1;
  for (auto _ : state) {
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const std::string& b = blocks[k];
      double t0 = ThreadCpuSeconds();
      const std::string in16 = decimator.ProcessBlock(b);
      double t1 = ThreadCpuSeconds();
      const std::string beam = beams.Feed(in16);
      double t2 = ThreadCpuSeconds();
      benchmark::DoNotOptimize(kws(beam));
      double t3 = ThreadCpuSeconds();
      t_decim += t1 - t0;
      t_beams += t2 - t1;
      t_kws += t3 - t2;
      if (detected() && detected_at_s < 0) detected_at_s = (k + 1) * kBlockS;
    }
    played += static_cast<std::int64_t>(blocks.size());
  }
  beams.OnJoinThread();
  decimator.Release();
  const double total = t_decim + t_beams + t_kws;
  const double audio_s = played * kBlockS;
  state.counters["core_pct"] = audio_s > 0 ? total / audio_s * 100.0 : 0.0;
  state.counters["decim_share_pct"] = total > 0 ? t_decim / total * 100.0 : 0.0;
  state.counters["beams_share_pct"] = total > 0 ? t_beams / total * 100.0 : 0.0;
  state.counters["kws_share_pct"] = total > 0 ? t_kws / total * 100.0 : 0.0;
  state.counters["us_per_block"] = played ? total / played * 1e6 : 0.0;
  state.counters["detect_latency_ms"] = detected_at_s >= 0 ? (detected_at_s - WakeEndS()) * 1e3 : -1.0;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
}

void UseTestSoundCard() {
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
}

// The talker's beam for the manual-beam chains (beam g at 60 (g + 1)
// degrees; the talker stands at 120).
constexpr int kTalkerBeam = 1;
// Beams of the single-beam and the multi-beam output (beams, reference,
// score channel).
constexpr int kSingleBeamChannels = 3;
constexpr int kMultiBeamChannels = 9;

// One keyword chain: the node made by make(model folder, clock) below the
// beamforming node in single- or multi-beam mode.
template <class Node, class Make>
void BenchChain(benchmark::State& state, bool single_beam, const Make& make) {
  UseTestSoundCard();
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  personal_fixture::TempDir dir("bench-farfield");
  cantorix_test::EnrolWakeWordModel(dir.path());
  kws_test::TestClock clock;
  std::unique_ptr<Node> node = make(dir.path(), clock.Function());
  cantorix::ChainSharedData data;
  if (!node->StartWith(&data, cantorix_test::BeamformingOutputFormat(single_beam ? kSingleBeamChannels
                                                                                 : kMultiBeamChannels))) {
    state.SkipWithError("keyword node start failed");
    return;
  }
  RunChain(state, single_beam, [&](const std::string& b) {
    clock.AdvanceMs(8);
    return node->Feed(b);
  }, [&] {
    if (node->HotwordDetected() == 0) return false;
    // As an application with nothing to listen to: back to waiting for the
    // wake word. The multi-beam and manual-beam nodes move the chain to
    // listening on a detection, and their detectors would rest from then on.
    std::lock_guard<std::mutex> lock(data.state_mutex);
    data.chain_state = cantorix::WAIT_TRIGGER;
    return true;
  });
  node->OnJoinThread();
}

constexpr float kOstrelSensitivity = 0.42f;
constexpr char kSnowboySensitivity[] = "0.9";

void BM_FarFieldChain_Ostrel1b(benchmark::State& state) {
  BenchChain<kws_test::DrivenOstrel1b>(state, true, [](const fs::path& dir, cantorix::NanosecondClock clock) {
    return std::make_unique<kws_test::DrivenOstrel1b>((dir / "hey_cantorix").string(), kOstrelSensitivity, true,
                                                      clock);
  });
}
BENCHMARK(BM_FarFieldChain_Ostrel1b)->Unit(benchmark::kMillisecond);

void BM_FarFieldChain_OstrelManualBeam(benchmark::State& state) {
  BenchChain<kws_test::DrivenOstrelManBeam>(state, false, [](const fs::path& dir, cantorix::NanosecondClock clock) {
    auto node = std::make_unique<kws_test::DrivenOstrelManBeam>((dir / "hey_cantorix").string(), kOstrelSensitivity,
                                                               true, true, clock);
    node->SetBeamNum(kTalkerBeam);
    return node;
  });
}
BENCHMARK(BM_FarFieldChain_OstrelManualBeam)->Unit(benchmark::kMillisecond);

void BM_FarFieldChain_Snowboy1b(benchmark::State& state) {
  BenchChain<kws_test::DrivenSnowboy1b>(state, true, [](const fs::path& dir, cantorix::NanosecondClock clock) {
    return std::make_unique<kws_test::DrivenSnowboy1b>((dir / "common.res").string(),
                                                       (dir / "hey_cantorix.model").string(), kSnowboySensitivity, 5,
                                                       true, false, clock);
  });
}
BENCHMARK(BM_FarFieldChain_Snowboy1b)->Unit(benchmark::kMillisecond);

using DrivenSnowboyMb = kws_test::Driven<cantorix::SnowboyMbDoaKwsNodeImpl>;
void BM_FarFieldChain_SnowboyMultiBeam(benchmark::State& state) {
  BenchChain<DrivenSnowboyMb>(state, false, [](const fs::path& dir, cantorix::NanosecondClock clock) {
    return std::make_unique<DrivenSnowboyMb>((dir / "common.res").string(), (dir / "hey_cantorix.model").string(),
                                             kSnowboySensitivity, 1, false, false, clock);
  });
}
BENCHMARK(BM_FarFieldChain_SnowboyMultiBeam)->Unit(benchmark::kMillisecond);

using DrivenSnowboyManual = kws_test::Driven<cantorix::SnowboyManKwsNodeImpl>;
void BM_FarFieldChain_SnowboyManualBeam(benchmark::State& state) {
  BenchChain<DrivenSnowboyManual>(state, false, [](const fs::path& dir, cantorix::NanosecondClock clock) {
    auto node = std::make_unique<DrivenSnowboyManual>((dir / "common.res").string(),
                                                      (dir / "hey_cantorix.model").string(), kSnowboySensitivity, 5,
                                                      false, true, false, clock);
    node->SetBeamNum(kTalkerBeam);
    return node;
  });
}
BENCHMARK(BM_FarFieldChain_SnowboyManualBeam)->Unit(benchmark::kMillisecond);

// Block latency capture -> Listen through the facade in real time: the file
// node serves input block k at about k x 8 ms after the start (it paces
// against the steady clock), so an output cycle covering input blocks up to
// k is late by (the moment Listen returns it) - (start + (k + 1) x 8 ms).
// The chain: file capture -> beamforming (single beam) -> the hotword
// engine's node, 5-block cycles; each iteration plays the scene once.
void BM_FarFieldChain_Ostrel1bListenLatency(benchmark::State& state) {
  UseTestSoundCard();
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  personal_fixture::TempDir dir("bench-farfield");
  cantorix_test::EnrolWakeWordModel(dir.path());
  const std::string wav = Scene();
  if (wav.empty()) {
    state.SkipWithError("scene rendering failed");
    return;
  }
  constexpr int kCycleBlocks = 5;
  const std::size_t cycles = static_cast<std::size_t>(6.0 / kBlockS) / kCycleBlocks - 5;
  double sum_ms = 0, max_ms = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_WARN));
    std::unique_ptr<cantorix::FileCollectorNode> file(cantorix::FileCollectorNode::Create(wav, false));
    std::unique_ptr<cantorix::QemoAecBeamformingNode> beams(new beamforming_test::DrivenNode(
        cantorix::CIRCULAR_6MIC_7BEAM, true, cantorix_test::kSceneReferenceChannel, false));
    std::unique_ptr<cantorix::Ostrel1bDoaKwsNode> kws(
        cantorix::Ostrel1bDoaKwsNode::Create((dir.path() / "hey_cantorix").string(), kOstrelSensitivity, true, false));
    beams->Uplink(file.get());
    kws->Uplink(beams.get());
    facade->RegisterChainByHead(file.get());
    facade->RegisterOutputNode(kws.get());
    bool stop = false;
    const auto start = std::chrono::steady_clock::now();
    if (!facade->Start(&stop)) {
      state.SkipWithError("chain start failed");
      return;
    }
    for (std::size_t j = 0; j < cycles; ++j) {
      if (facade->Listen().empty()) break;
      const double due_s = (j + 1) * kCycleBlocks * kBlockS;
      const double late_ms =
          (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - due_s) * 1e3;
      sum_ms += late_ms;
      max_ms = std::max(max_ms, late_ms);
      ++count;
    }
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    facade->Stop();
  }
  state.counters["listen_latency_mean_ms"] = count ? sum_ms / count : -1.0;
  state.counters["listen_latency_max_ms"] = max_ms;
}
BENCHMARK(BM_FarFieldChain_Ostrel1bListenLatency)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
