// Both models' `start` on a test-bed site: on real speech the detections of
// a detector thread equal, bit for bit, what the model's whole detector
// stack yields over the same pieces; and a failed start leaves no thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "ostrel-hotword-lib/src/load_model/load_model.h"
#include "support.h"
#include "test_site.h"
#include "tests/hotword-universal/model_dir.h"
#include "tests/support/corpus_segments.h"

namespace ostrel {
namespace {

using namespace controller_test;
using personal_fixture::TempDir;
namespace fs = std::filesystem;

const fs::path kCorpus = SPEECH_CORPUS;

// What the whole detector stack detects over the same 640-sample pieces,
// with the sample position after the piece that produced each detection.
struct Reference {
  std::vector<Detection> detections;
  std::vector<std::size_t> end_sample;
  std::vector<float> confidences;  // every output
};

Reference WholeStack(const HotwordModel& model, const std::vector<int16_t>& samples, float threshold,
                     bool rising_edge_only) {
  Reference ref;
  auto stack = model.full_detector_stack();
  EXPECT_TRUE(stack.ok()) << stack.error().Pretty();
  if (!stack.ok()) return ref;
  bool previous_above = false;
  for (std::size_t pos = 0; pos < samples.size(); pos += kPieceSamples) {
    const std::size_t end = std::min(samples.size(), pos + kPieceSamples);
    auto out = stack.value()->process(std::make_shared<const AudioMessage>(
        AudioMessage{std::vector<float>(samples.begin() + pos, samples.begin() + end), 16000}));
    EXPECT_TRUE(out.ok());
    if (!out.ok()) return ref;
    for (const auto& o : out.value()) {
      const bool above = threshold < o->confidence;
      if (above && (!rising_edge_only || !previous_above)) {
        ref.detections.emplace_back(o->batch_id, o->confidence);
        ref.end_sample.push_back(end);
      }
      previous_above = above;
      ref.confidences.push_back(o->confidence);
    }
  }
  return ref;
}

// The references of both detectors and the time their whole stacks took.
struct References {
  Reference every_output;
  Reference rising_edges;
  std::chrono::milliseconds took;
};

References BothReferences(const HotwordModel& model, const std::vector<int16_t>& samples, float threshold) {
  const auto start = std::chrono::steady_clock::now();
  References refs{WholeStack(model, samples, threshold, false), WholeStack(model, samples, threshold, true), {}};
  refs.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return refs;
}

// Streams `wav` once through a fresh site to detectors started on it.
struct Plugged {
  bool rising_edge_only;
  Detections seen;
  std::shared_ptr<const DetectorEnd> end;
};

// The site sends as fast as it reads and the buses queue without bound, so
// the detectors end well after the site does: as long after as their work
// takes. That work is the whole stack's over the stream, done in parallel by
// the detectors; the wait for their ends is bounded by the time the
// references took on this machine (slow under emulation and sanitizers),
// with a wide margin for load.
void StreamThrough(const HotwordModel& model, const fs::path& wav, float sensitivity, std::vector<Plugged>& detectors,
                   std::chrono::milliseconds reference_time) {
  TestSite site("living-room", wav);
  for (Plugged& p : detectors) {
    auto running = model.start(site.handle(), p.rising_edge_only, sensitivity, p.seen.Callback());
    ASSERT_TRUE(running.ok()) << running.error().Pretty();
    p.end = running.value().end;
  }
  ASSERT_TRUE(site.handle().command(Control::Start).ok());
  ASSERT_TRUE(site.WaitFinished(kPatience * 6));
  const auto patience = kPatience + 4 * reference_time;
  for (Plugged& p : detectors) ASSERT_TRUE(p.end->wait_for(patience)) << "bound " << patience.count() << " ms";
}

TEST(ModelStart, PersonalDetectorThreadsEqualTheWholeStackOnRealSpeech) {
  TempDir tmp("controller-personal");
  const fs::path dir = tmp.path() / "model";
  fs::create_directories(dir);
  personal_fixture::PersonalConfig config;
  config.Set("hotword_key", "\"hey_cantorix\"").Set("shift", "5").Set("dtw_ref", "0.15").Set("band_radius", "10");
  personal_fixture::WriteText(dir / "config.json", config.ObjectJson());
  for (const char* name : {"enrol-1.wav", "enrol-2.wav", "enrol-3.wav"}) {
    fs::copy_file(kCorpus / "enrol" / name, dir / name);
  }
  auto model = load_model::LoadModelDirectory(dir.string());
  ASSERT_TRUE(model.ok()) << model.error().Pretty();
  constexpr float kSensitivity = 0.36f;  // the real-speech baseline's
  const float threshold = model.value()->sensitivity_to_threshold(kSensitivity).value();

  const std::vector<int16_t> samples = personal_fixture::ReadWav16(kCorpus / "stream.wav");
  const References refs = BothReferences(*model.value(), samples, threshold);
  std::vector<Plugged> detectors(2);
  detectors[1].rising_edge_only = true;
  StreamThrough(*model.value(), kCorpus / "stream.wav", kSensitivity, detectors, refs.took);

  for (const Plugged& p : detectors) {
    SCOPED_TRACE(p.rising_edge_only ? "rising edges" : "every output above");
    const Reference& ref = p.rising_edge_only ? refs.rising_edges : refs.every_output;
    ASSERT_FALSE(ref.detections.empty());
    EXPECT_EQ(p.seen.seen(), ref.detections);
    if (p.rising_edge_only) continue;
    for (const cantorix_test::CorpusSegment& s : cantorix_test::ReadCorpusSegments(kCorpus / "stream.tsv")) {
      if (s.category != "positive") continue;
      const bool fired = std::any_of(ref.end_sample.begin(), ref.end_sample.end(),
                                     [&](std::size_t at) { return at > s.start && at <= s.end + 16000; });
      EXPECT_TRUE(fired) << "positive segment at " << s.start;
    }
  }
}

TEST(ModelStart, UniversalDetectorThreadEqualsTheWholeStack) {
  ModelDir dir;
  dir.Write("config.json", UniversalConfig());
  dir.CopyIn(KEYWORD_GRAPH, "model.pb");
  dir.Write("thresholds_curve.json", "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]");
  auto model = load_model::LoadModelDirectory(dir.path().string());
  ASSERT_TRUE(model.ok()) << model.error().Pretty();
  std::vector<int16_t> samples = personal_fixture::ReadWav16(kCorpus / "stream.wav");
  samples.resize(std::min<std::size_t>(samples.size(), 16000 * 8));
  const fs::path wav = dir.path() / "head.wav";
  personal_fixture::WriteWav(wav, samples);

  // A sensitivity whose threshold lies at the median output, so that the
  // list holds both sides of it.
  std::vector<float> all = WholeStack(*model.value(), samples, 0.0f, false).confidences;
  ASSERT_GT(all.size(), 100u);
  std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
  const float sensitivity = std::clamp((0.9f - all[all.size() / 2]) / 0.8f, 0.0f, 1.0f);
  const float threshold = model.value()->sensitivity_to_threshold(sensitivity).value();

  const References refs = BothReferences(*model.value(), samples, threshold);
  std::vector<Plugged> detectors(2);
  detectors[1].rising_edge_only = true;
  StreamThrough(*model.value(), wav, sensitivity, detectors, refs.took);
  for (const Plugged& p : detectors) {
    SCOPED_TRACE(p.rising_edge_only ? "rising edges" : "every output above");
    const Reference& ref = p.rising_edge_only ? refs.rising_edges : refs.every_output;
    ASSERT_FALSE(ref.detections.empty());
    EXPECT_EQ(p.seen.seen(), ref.detections);
  }
}

TEST(ModelStart, AFailedStartLeavesNoThreadAndReleasesTheCallback) {
  ModelDir universal;
  universal.Write("config.json", UniversalConfig());
  universal.CopyIn(KEYWORD_GRAPH, "model.pb");
  universal.Write("thresholds_curve.json", "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]");
  TempDir tmp("controller-fail");
  MakeSyntheticPersonalModel(tmp.path() / "personal");
  const fs::path wav = tmp.path() / "stream.wav";
  MakeSyntheticStream(wav, 1);

  struct Case {
    const char* name;
    fs::path model_dir;
    std::function<void()> break_it;
    std::string expected;  // the pretty text, or a part of it
    bool site_gone = false;
  };
  const Case cases[] = {
      {"no curve", universal.path(), [&] { universal.Remove("thresholds_curve.json"); },
       " unable to read file \"" + (universal.path() / "thresholds_curve.json").string() +
           "\"\n -> caused by: No such file or directory (os error 2)\n"},
      {"no graph", universal.path(), [&] { universal.Remove("model.pb"); }, "No such file or directory (os error 2)\n"},
      {"blackman window", universal.path(),
       [&] { universal.Write("config.json", UniversalConfig("", "window_type", "\"blackman\"")); },
       "Unknown window type \"blackman\""},
      {"personal num_mfcc changed", tmp.path() / "personal",
       [&] {
         personal_fixture::PersonalConfig c;
         c.Set("num_mfcc", "8");
         personal_fixture::WriteText(tmp.path() / "personal" / "config.json", c.ObjectJson());
       },
       "Coefficient range from_mfcc 1 to_mfcc 13 lies beyond num_mfcc 8\n"},
      {"site gone", tmp.path() / "personal", [] {},
       "broken mfcc bus request pipe\n -> caused by: sending on a closed channel\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = load_model::LoadModelDirectory(c.model_dir.string());
    ASSERT_TRUE(model.ok()) << model.error().Pretty();
    c.break_it();
    TestSite site("porch", wav);
    if (c.site_gone) site.GoAway();
    const int threads_before = ThreadCount();
    auto held = std::make_shared<int>(0);
    auto running = model.value()->start(site.handle(), false, 0.5f, [held](uint64_t, float) {});
    ASSERT_FALSE(running.ok());
    EXPECT_NE(running.error().Pretty().find(c.expected), std::string::npos) << running.error().Pretty();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(ThreadCountAfterJoins(threads_before), threads_before);
    // Restore what was broken for the next case.
    universal.Write("config.json", UniversalConfig());
    universal.CopyIn(KEYWORD_GRAPH, "model.pb");
    universal.Write("thresholds_curve.json", "[[0.9, 0, 0, 0], [0.5, 0.5, 0, 0], [0.1, 1, 0, 0]]");
    personal_fixture::WriteText(tmp.path() / "personal" / "config.json", personal_fixture::PersonalConfig().ObjectJson());
  }
}

}  // namespace
}  // namespace ostrel
