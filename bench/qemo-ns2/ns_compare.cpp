// One table: NS2 (one-output image) against SpeexDSP's preprocessor and
// WebRTC 0.3's noise suppression (high, very high) through
// AudioProcessingModule, on the same 16 kHz recordings of espeak-ng speech in
// diffuse white, pink and speech-shaped noise at 0, 6, 12 and 18 dB SNR.
// Columns: pause noise reduction, SNR improvement, speech-level change,
// voice-activity agreement with the clean track, CPU per 8 ms of audio.
//   qemo_ns2_compare            (prints a Markdown table)
#include <speex/speex_preprocess.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "audio_processing_module.h"
#include "ns_quality_metrics.h"
#include "one_output_image.h"
#include "test_mixer.h"

namespace {

// Runs NS2 and three peer suppressors on every noise type and SNR scene, printing one Markdown row
// per method and case, then a mean row per method. Each peer goes through a Processor that returns
// its output, a VAD decision per 8 ms frame and CPU seconds per 8 ms. NS2 is measured against its
// own estimate-only run, while each peer is measured against the unprocessed microphone. Before
// measuring, each VAD track is trimmed by the delay found for that method.
constexpr int kFrame = ns_quality::kFrame;

struct Processed {
  std::vector<int16_t> out;
  std::vector<int> vad;        // per 8 ms frame of the input timeline
  double cpu_per_frame = 0;    // seconds per 8 ms
};

using Processor = std::function<Processed(const std::vector<int16_t>&)>;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Works in place on a copy of the input, one kFrame block at a time. The return value of
// speex_preprocess_run is that frame's voice-activity decision, so vad gets exactly one entry per
// processed frame.
Processed run_speex(const std::vector<int16_t>& in, int suppress_db) {
  SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, 16000);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress_db);
  Processed p;
  p.out = in;
  const auto t = std::chrono::steady_clock::now();
  for (size_t f = 0; (f + 1) * kFrame <= p.out.size(); ++f) {
    p.vad.push_back(speex_preprocess_run(st, p.out.data() + f * kFrame));
  }
  p.cpu_per_frame = seconds_since(t) / static_cast<double>(p.vad.size());
  speex_preprocess_state_destroy(st);
  return p;
}

// WebRTC takes 10 ms blocks, which are 160 samples at 16 kHz, so the timing and the VAD both have
// to be moved onto the 8 ms grid.
Processed run_webrtc(const std::vector<int16_t>& in, int level) {
  AudioProcessingModule apm(16000, 1, true, true, NO_AEC, NO_AGC, true);
  apm.set_ns_level(level);
  Processed p;
  std::vector<int> block_vad;
  const size_t block = 160;
  const auto t = std::chrono::steady_clock::now();
  for (size_t b = 0; (b + 1) * block <= in.size(); ++b) {
    const std::string s(reinterpret_cast<const char*>(in.data() + b * block), block * 2);
    const std::string o = apm.process_stream(s, false);
    const auto* v = reinterpret_cast<const int16_t*>(o.data());
    p.out.insert(p.out.end(), v, v + o.size() / 2);
    block_vad.push_back(apm.has_voice() ? 1 : 0);
  }
  // Seconds per 10 ms block times 0.8 gives seconds per 8 ms.
  p.cpu_per_frame = seconds_since(t) / static_cast<double>(block_vad.size()) * 0.8;
  // Each 8 ms frame takes the decision of the block holding its centre sample. With 128-sample
  // frames, frame 3 has its centre at 448, which falls in block 2. The loop stops once a frame's
  // centre passes the last processed sample.
  for (size_t f = 0; f * kFrame + kFrame / 2 < block_vad.size() * block; ++f) {
    p.vad.push_back(block_vad[(f * kFrame + kFrame / 2) / block]);
  }
  return p;
}

struct Row {
  std::string method;
  ns_quality::Metrics m;
  double cpu = 0;
};

}  // namespace

int main() {
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  const int floor_db = ns2_one_output::array(0).tuning.ns2.floor_db;  // NS2's largest attenuation
  std::printf("| method | noise | SNR dB | NR dB | SNRI dB | speech-level change dB | VAD agreement | CPU %% of 8 ms |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  std::vector<Row> totals;
  // The seed advances per scene, so every case renders its own noise.
  int seed = 30, cases = 0;
  for (const char* noise : {"white", "pink", "speech"}) {
    for (int snr : {0, 6, 12, 18}) {
      ns2_one_output::Scene scene;
      if (!ns2_one_output::render(noise, snr, seed++, &scene)) {
        std::fprintf(stderr, "simulator failed\n");
        return 1;
      }
      std::vector<Row> rows;
      // NS2 against its own estimate-only run, aligned by its delay.
      {
        // Only the suppressing run is timed; the estimate-only run serves as the reference.
        const auto t = std::chrono::steady_clock::now();
        const auto on = ns2_one_output::run(scene.mic, 0);
        const double cpu = seconds_since(t) / static_cast<double>(on.vad.size());
        const auto est = ns2_one_output::run(scene.mic, 1);
        // The latency is searched over at most 1024 samples against the clean track. The VAD then
        // drops one frame plus that latency in whole frames.
        const int latency = ns_quality::lag_of(scene.clean, est.out, 1024);
        std::vector<int> vad(on.vad.begin() + 1 + latency / kFrame, on.vad.end());
        rows.push_back({"NS2", ns_quality::measure(on.out, est.out, scene.clean, latency, ns2_one_output::delay_samples(),
                                                   vad, 16384), cpu});
      }
      const std::pair<std::string, Processor> peers[] = {
          {"SpeexDSP", [&](const std::vector<int16_t>& x) { return run_speex(x, floor_db); }},
          {"WebRTC high", [](const std::vector<int16_t>& x) { return run_webrtc(x, 2); }},
          {"WebRTC very high", [](const std::vector<int16_t>& x) { return run_webrtc(x, 3); }},
      };
      for (const auto& [name, process] : peers) {
        const Processed p = process(scene.mic);
        // A peer's delay is found against its own input, searched over at most 512 samples.
        const int delay = ns_quality::lag_of(scene.mic, p.out, 512);
        std::vector<int> vad(p.vad.begin() + delay / kFrame, p.vad.end());
        rows.push_back({name, ns_quality::measure(p.out, scene.mic, scene.clean, 0, delay, vad, 1), p.cpu_per_frame});
      }
      for (const Row& r : rows) {
        std::printf("| %s | %s | %d | %.1f | %.1f | %.2f | %.2f | %.2f |\n", r.method.c_str(), noise, snr, r.m.nr,
                    r.m.snri, r.m.slc, r.m.agreement, 100 * r.cpu / 0.008);
      }
      // The first case's rows become the totals, and later cases add into them by index. This
      // relies on every case producing the methods in the same order.
      if (totals.empty()) totals = rows;
      else {
        for (size_t i = 0; i < rows.size(); ++i) {
          totals[i].m.nr += rows[i].m.nr;
          totals[i].m.snri += rows[i].m.snri;
          totals[i].m.slc += rows[i].m.slc;
          totals[i].m.agreement += rows[i].m.agreement;
          totals[i].cpu += rows[i].cpu;
        }
      }
      ++cases;
    }
  }
  // cases is 12 here (three noises by four SNRs); the CPU mean is shown as a percentage of the 8
  // ms frame.
  for (const Row& r : totals) {
    std::printf("| %s | mean | | %.1f | %.1f | %.2f | %.2f | %.2f |\n", r.method.c_str(), r.m.nr / cases, r.m.snri / cases,
                r.m.slc / cases, r.m.agreement / cases, 100 * r.cpu / cases / 0.008);
  }
  return 0;
}
