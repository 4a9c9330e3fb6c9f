// The hotword engine's two detectors against PocketSphinx keyword spotting,
// on one espeak-ng stream made once per build by tools/speech-corpus: the
// wake phrase by the enrolled voice (positives), inside sentences (carriers),
// by other voices and as phrases that sound alike (impostors), and ordinary
// sentences, with pauses between them.
//
// Every engine runs as a child process over the whole stream (ours through
// hotword_stream_runner, in ostrel_hotword_detector_run calls of 40 ms); its
// CPU time and peak resident memory come from wait4. A second run over one
// second of silence measures what loading costs, and is taken off, so the
// CPU figure is the cost of listening. Each is run three times and keeps its
// least CPU time. Detections are scored alike for all
// three: the keyword nodes' acceptance rule, then the segment each detection
// falls in.
//
// Fairness: our personal detector runs at the sensitivity the real-speech
// test gates, chosen before this stream existed. PocketSphinx gets the best
// of a sweep of its keyword threshold on this very stream (most positives
// found, then fewest false alarms, then the strictest threshold), and a
// dictionary entry for the made-up word as espeak-ng pronounces it. The
// universal detector runs the graph runner's keyword-model-shaped graph,
// whose weights are not trained: its CPU and memory are real, its detection
// figures say nothing.
//
// PocketSphinx is a benchmark peer only (Debian pocketsphinx and
// pocketsphinx-en-us, run as a program); without it, or in an emulated build,
// the benchmark says why and measures only what it can.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "tests/hotword-api/real_speech_model.h"
#include "tests/hotword-personal/personal_model_fixture.h"
#include "tests/support/corpus_segments.h"
#include "tests/support/keyword_scoring.h"

namespace {

namespace fs = std::filesystem;
using cantorix_test::CallConfidence;
using cantorix_test::KeywordScore;
using hotword_peer::ChildResult;

constexpr char kPeerProgram[] = "/usr/bin/pocketsphinx_continuous";
constexpr char kPeerAcousticModel[] = "/usr/share/pocketsphinx/model/en-us/en-us";
constexpr char kPhrase[] = "hey cantorix";  // the corpus's wake phrase
// The made-up word is in no dictionary: its phones as espeak-ng says it
// ("kaant'O@rIks"). AE for its first vowel found more positives than AA.
constexpr char kPeerDictionary[] = "hey HH EY\ncantorix K AE N T AO R IH K S\n";
// Below 1e-50 the peer found no more on the corpus when this was written;
// the sweep still covers a wide range so that a different corpus is served.
const char* const kPeerThresholds[] = {"1e-10", "1e-20", "1e-30", "1e-40", "1e-50", "1e-60", "1e-70", "1e-80"};
constexpr std::size_t kParallelPeerRuns = 4;
constexpr float kUniversalSensitivity = 0.5f;
constexpr double kStartupSeconds = 1.0;  // the silence that measures loading
// Every engine is measured this many times and keeps its least CPU time, so
// that a busy machine's noise counts against none of them.
constexpr int kMeasuredRuns = 3;

struct Figures {
  std::string engine;
  std::string setting;  // threshold or sensitivity used
  bool ran = false;
  double cpu_ms_per_audio_s = 0;
  double peak_rss_mib = 0;
  KeywordScore score;
};

// Detections of pocketsphinx_continuous -time yes: one line per detection,
// "<words of the phrase> <start s> <end s> <probability>"; a detection counts
// at its end.
std::vector<std::size_t> PeerDetections(const std::string& out) {
  std::vector<CallConfidence> calls;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() != 5 || f[0] + " " + f[1] != kPhrase) continue;
    const double end_s = std::stod(f[3]);
    calls.push_back({static_cast<std::size_t>(end_s * cantorix_test::kScoringRateHz + 0.5), 1.0f});
  }
  return cantorix_test::AcceptDetections(calls, 0.5f);
}

// Output of hotword_stream_runner: "threshold T", then "P C" per call.
std::vector<std::size_t> RunnerDetections(const std::string& out, std::string& threshold_text) {
  std::istringstream in(out);
  std::string word;
  float threshold = 0.0f;
  in >> word >> threshold;
  threshold_text = "threshold " + std::to_string(threshold);
  std::vector<CallConfidence> calls;
  CallConfidence c;
  while (in >> c.end >> c.largest) calls.push_back(c);
  return cantorix_test::AcceptDetections(calls, threshold);
}

std::vector<std::string> PeerArgs(const fs::path& dict, const fs::path& wav, const std::string& threshold) {
  return {kPeerProgram, "-hmm", kPeerAcousticModel, "-dict", dict.string(), "-keyphrase", kPhrase,
          "-kws_threshold", threshold, "-infile", wav.string(), "-time", "yes", "-logfn", "/dev/null"};
}

// Number of positives found, then fewer false alarms of any kind.
bool Better(const KeywordScore& a, const KeywordScore& b) {
  const int hits_a = a.Count(a.hit_segments, "positive");
  const int hits_b = b.Count(b.hit_segments, "positive");
  if (hits_a != hits_b) return hits_a > hits_b;
  auto wrong = [](const KeywordScore& s) {
    return s.SpeechFalseAlarms() + s.Count(s.detections_in, "voice") + s.Count(s.detections_in, "confusable");
  };
  return wrong(a) < wrong(b);
}

// The run of kMeasuredRuns with the least CPU time; not ok when one failed.
ChildResult LeastOf(const std::vector<std::string>& argv, const std::string& stderr_path) {
  ChildResult best;
  for (int k = 0; k < kMeasuredRuns; ++k) {
    ChildResult r = hotword_peer::RunChild(argv, stderr_path);
    if (!r.ok) return r;
    if (k == 0 || r.cpu_seconds < best.cpu_seconds) best = std::move(r);
  }
  return best;
}

// CPU per second of audio, loading taken off; peak memory of the stream run.
void Measure(Figures& f, const std::vector<std::string>& stream_argv, const std::vector<std::string>& startup_argv,
             const std::string& stderr_path, double stream_s, ChildResult& stream) {
  stream = LeastOf(stream_argv, stderr_path);
  const ChildResult startup = LeastOf(startup_argv, stderr_path);
  f.ran = stream.ok && startup.ok;
  f.cpu_ms_per_audio_s = 1000.0 * std::max(0.0, stream.cpu_seconds - startup.cpu_seconds) / (stream_s - kStartupSeconds);
  f.peak_rss_mib = static_cast<double>(stream.peak_rss_kib) / 1024.0;
}

void PrintTable(const std::vector<Figures>& all, double stream_s, const KeywordScore& layout) {
  std::printf("\nKeyword engines on one espeak-ng stream of %.1f s (%d positives, %d carrier sentences, "
              "%d other voices, %d confusable phrases, %.1f s of ordinary speech)\n",
              stream_s, layout.Count(layout.segments_of, "positive"), layout.Count(layout.segments_of, "carrier"),
              layout.Count(layout.segments_of, "voice"), layout.Count(layout.segments_of, "confusable"),
              layout.speech_seconds);
  std::printf("%-14s %10s %9s %9s %8s %7s %7s %10s  %s\n", "engine", "CPU ms/s", "peak MiB", "detected", "carrier",
              "voices", "confus", "FA/hour", "setting");
  for (const Figures& f : all) {
    if (!f.ran) {
      std::printf("%-14s  not measured: %s\n", f.engine.c_str(), f.setting.c_str());
      continue;
    }
    const KeywordScore& s = f.score;
    std::printf("%-14s %10.3f %9.1f %8.0f%% %7.0f%% %7d %7d %10.1f  %s\n", f.engine.c_str(), f.cpu_ms_per_audio_s,
                f.peak_rss_mib, 100.0 * s.Rate("positive"), 100.0 * s.Rate("carrier"),
                s.Count(s.hit_segments, "voice"), s.Count(s.hit_segments, "confusable"),
                s.SpeechFalseAlarms() * 3600.0 / stream_s, f.setting.c_str());
  }
  std::printf("CPU: user + system time of the engine's process over the stream (least of %d runs), less a run over "
              "%.0f s of silence, per second of audio. FA/hour: detections in ordinary speech or pauses, per hour of "
              "stream.\n",
              kMeasuredRuns, kStartupSeconds);
  std::printf("universal: the graph runner's keyword-model-shaped graph with untrained weights; its CPU and memory "
              "are real, its detection figures say nothing.\n");
}

void SetCounters(benchmark::State& state, const std::string& key, const Figures& f, double stream_s) {
  if (!f.ran) return;
  state.counters[key + "_cpu_ms_per_s"] = f.cpu_ms_per_audio_s;
  state.counters[key + "_peak_MiB"] = f.peak_rss_mib;
  state.counters[key + "_detected"] = f.score.Rate("positive");
  state.counters[key + "_fa_per_h"] = f.score.SpeechFalseAlarms() * 3600.0 / stream_s;
}

void BM_KeywordEnginesAgainstPocketSphinx(benchmark::State& state) {
  if (CANTORIX_BENCH_EMULATED) {
    std::printf("skipped: the comparison measures native processes; an emulated build has nothing to say\n");
    state.SkipWithError("emulated build");
    return;
  }
  const fs::path corpus = CORPUS_DIR;
  const std::vector<cantorix_test::CorpusSegment> segments = cantorix_test::ReadCorpusSegments(corpus / "stream.tsv");
  const fs::path stream_wav = corpus / "stream.wav";
  const double stream_s =
      static_cast<double>(personal_fixture::ReadWav16(stream_wav).size()) / cantorix_test::kScoringRateHz;
  const KeywordScore layout = cantorix_test::ScoreDetections({}, segments);

  personal_fixture::TempDir tmp("keyword-peer");
  const fs::path silence_wav = tmp.path() / "silence.wav";
  personal_fixture::WriteWav(silence_wav,
                             std::vector<std::int16_t>(static_cast<std::size_t>(kStartupSeconds * 16000), 0));
  const fs::path personal_dir = tmp.path() / "personal";
  real_speech::MakeRealSpeechModel(corpus, personal_dir);
  const fs::path universal_dir = tmp.path() / "universal";
  fs::create_directories(universal_dir);
  personal_fixture::WriteText(
      universal_dir / "config.json",
      "{\"kind\": \"universal\", \"hotword_key\": \"bench\", \"sample_rate\": 16000, \"frame_length_ms\": 25,"
      " \"frame_shift_ms\": 10, \"num_mfcc\": 13, \"num_mel_bins\": 23, \"mel_low_freq\": 20,"
      " \"cepstral_lifter\": 22, \"dither\": 0, \"window_type\": \"povey\", \"use_energy\": false,"
      " \"energy_floor\": 0, \"raw_energy\": true, \"preemphasis_coefficient\": 0.97,"
      " \"w_smooth\": 2, \"w_max\": 3}");
  // Sensitivity 0.5 maps to a threshold of 0.5.
  personal_fixture::WriteText(universal_dir / "thresholds_curve.json", "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]");
  fs::copy_file(KEYWORD_GRAPH, universal_dir / "model.pb");
  const fs::path dict = tmp.path() / "peer.dict";
  personal_fixture::WriteText(dict, kPeerDictionary);
  const std::string err = (tmp.path() / "stderr.txt").string();

  std::vector<Figures> all(3);
  all[0].engine = "personal";
  all[1].engine = "universal";
  all[2].engine = "PocketSphinx";
  const bool have_peer = access(kPeerProgram, X_OK) == 0 && fs::exists(fs::path(kPeerAcousticModel) / "mdef");
  if (!have_peer) {
    std::printf("PocketSphinx not measured: %s or %s is missing (tools/bootstrap installs pocketsphinx and "
                "pocketsphinx-en-us)\n", kPeerProgram, kPeerAcousticModel);
    all[2].setting = "not installed";
  }

  for (auto _ : state) {
    // The peer's threshold sweep first, several runs at once; the measured
    // runs below then each have the machine to themselves.
    std::string best_threshold;
    if (have_peer) {
      KeywordScore best;
      const std::size_t n = std::size(kPeerThresholds);
      for (std::size_t first = 0; first < n; first += kParallelPeerRuns) {
        std::vector<std::unique_ptr<hotword_peer::Child>> runs;
        for (std::size_t k = first; k < std::min(n, first + kParallelPeerRuns); ++k) {
          runs.push_back(std::make_unique<hotword_peer::Child>(PeerArgs(dict, stream_wav, kPeerThresholds[k]), err));
        }
        for (std::size_t k = 0; k < runs.size(); ++k) {
          const ChildResult r = runs[k]->Finish();
          if (!r.ok) continue;
          KeywordScore s = cantorix_test::ScoreDetections(PeerDetections(r.out), segments);
          std::printf("PocketSphinx sweep: kws_threshold %s: %d of %d positives, %d false alarms\n",
                      kPeerThresholds[first + k], s.Count(s.hit_segments, "positive"),
                      s.Count(s.segments_of, "positive"), s.SpeechFalseAlarms());
          // Ties keep the earlier, stricter threshold.
          if (best_threshold.empty() || Better(s, best)) {
            best = s;
            best_threshold = kPeerThresholds[first + k];
          }
        }
      }
      if (best_threshold.empty()) all[2].setting = "every run failed (see " + err + ")";
    }

    const std::string runner = STREAM_RUNNER;
    struct Ours {
      Figures& figures;
      fs::path model;
      float sensitivity;
    };
    for (const Ours& o : {Ours{all[0], personal_dir, real_speech::kSensitivity},
                          Ours{all[1], universal_dir, kUniversalSensitivity}}) {
      const std::string sensitivity = std::to_string(o.sensitivity);
      ChildResult stream;
      Measure(o.figures, {runner, o.model.string(), stream_wav.string(), sensitivity},
              {runner, o.model.string(), silence_wav.string(), sensitivity}, err, stream_s, stream);
      o.figures.score = cantorix_test::ScoreDetections(RunnerDetections(stream.out, o.figures.setting), segments);
      o.figures.setting = "sensitivity " + sensitivity + ", " + o.figures.setting;
      if (!o.figures.ran) o.figures.setting = "runner failed (see " + err + ")";
    }
    if (!best_threshold.empty()) {
      ChildResult stream;
      Measure(all[2], PeerArgs(dict, stream_wav, best_threshold), PeerArgs(dict, silence_wav, best_threshold), err,
              stream_s, stream);
      all[2].score = cantorix_test::ScoreDetections(PeerDetections(stream.out), segments);
      all[2].setting = "kws_threshold " + best_threshold + " (best of the sweep above)";
    }
  }

  PrintTable(all, stream_s, layout);
  SetCounters(state, "personal", all[0], stream_s);
  SetCounters(state, "universal", all[1], stream_s);
  SetCounters(state, "peer", all[2], stream_s);
  if (all[0].ran && all[2].ran && all[0].cpu_ms_per_audio_s > 0) {
    const double ratio = all[2].cpu_ms_per_audio_s / all[0].cpu_ms_per_audio_s;
    state.counters["peer_over_personal_cpu"] = ratio;
    std::printf("PocketSphinx / personal detector CPU: %.1fx\n", ratio);
  }
}
BENCHMARK(BM_KeywordEnginesAgainstPocketSphinx)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
