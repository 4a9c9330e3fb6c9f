// The detector loop with a scripted stage: rising edges, the threshold
// comparison, Stop, sensitivity updates, a failing run, thread names, log
// lines, and a thread that cannot be made.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "ostrel-hotword-lib/src/controller/detector_thread.h"
#include "support.h"
#include "tests/support/unmakeable_threads.h"

namespace ostrel {
namespace {

using controller_test::Detection;
using controller_test::Detections;
using controller_test::kPatience;
using controller_test::LogCapture;

// Any comparison with NaN is false, so the cases using this value expect it never to count as
// above the threshold and never to continue an edge.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Each feature message yields the next scripted confidence (batch id = call
// number); an empty script entry makes the run fail.
class ScriptedStage final : public Stage<FeaturesMessage, OutputMessage> {
 public:
  // With no shared counter, calls to clear still succeed but are not counted.
  explicit ScriptedStage(std::vector<std::optional<float>> script, std::shared_ptr<std::atomic<int>> clears = nullptr)
      : script_(std::move(script)), clears_(std::move(clears)) {}
  Status clear() override {
    // Counts every clear call, including one after another with no output between them, as the
    // Stop test relies on.
    if (clears_) ++*clears_;
    return Ok();
  }
  Result<std::vector<SharedOutput>> process(const SharedFeatures&) override {
    // The batch id is the number of earlier process calls, so Batches() in the tests reads
    // directly which bus item fired.
    const uint64_t batch = calls_++;
    // Past the end of the script, or on an empty entry, the run fails. For example, with {0.9,
    // nullopt, 0.9} call 0 yields batch 0 at 0.9 and call 1 fails.
    if (batch >= script_.size() || !script_[batch]) return Error("scripted failure");
    return std::vector<SharedOutput>{std::make_shared<const OutputMessage>(OutputMessage{batch, *script_[batch]})};
  }

 private:
  std::vector<std::optional<float>> script_;
  std::shared_ptr<std::atomic<int>> clears_;
  // Never reset by clear, so batch ids keep counting across a Stop.
  uint64_t calls_ = 0;
};

// The stage ignores the content of its input, so every feature item can be this one shared empty
// message.
const SharedFeatures kFeatures = std::make_shared<const FeaturesMessage>();

struct Outcome {
  std::vector<Detection> detections;
  std::string name;
};

// Starts a detector on `items` (then the bus closes) and waits for its end.
Outcome RunDetector(std::vector<FeaturesBusMessage> items, std::vector<std::optional<float>> script, float threshold,
                bool rising_edge_only, std::vector<float> sensitivities = {},
                ThresholdMapping mapping = [](float s) -> Result<float> { return 1.0f - s; },
                std::string name = "scripted") {
  // The test keeps the sender and hands the receiver to the detector.
  auto [bus_tx, bus_rx] = MakeChannel<FeaturesBusMessage>();
  Detections seen;
  // The start sensitivity 0.5 under the default mapping 1 - s gives the same 0.5 that most callers
  // pass as the threshold.
  Result<RunningDetector> running = StartDetectorThread({
      .name = name,
      .bus = std::move(bus_rx),
      .chain = std::make_unique<ScriptedStage>(std::move(script)),
      .sensitivity = 0.5f,
      .threshold = threshold,
      .mapping = std::move(mapping),
      .callback = seen.Callback(),
      .rising_edge_only = rising_edge_only,
  });
  EXPECT_TRUE(running.ok());
  // On a failed start, returns an empty outcome so the case goes on with its failure recorded.
  if (!running.ok()) return {};
  // Updates queue before the items, so the first item takes the first one.
  for (float s : sensitivities) EXPECT_TRUE(running.value().sensitivity_sender.send(s).ok());
  // After Exit or a failed run the thread may already have ended and dropped
  // its end of the bus: the items after that are refused, as they should be.
  for (auto& item : items) (void)bus_tx.send(std::move(item));
  { Sender<FeaturesBusMessage> closed = std::move(bus_tx); }
  // Waits at most kPatience for the end, so a hung loop fails the test instead of blocking it.
  EXPECT_TRUE(running.value().end->wait_for(kPatience));
  return {seen.seen(), running.value().name};
}

// Makes n copies of the same shared pointer, so each copy is one feature item on the bus.
std::vector<FeaturesBusMessage> Features(int n) { return std::vector<FeaturesBusMessage>(n, kFeatures); }

std::vector<uint64_t> Batches(const std::vector<Detection>& d) {
  std::vector<uint64_t> out;
  // A Detection's first member is the batch id.
  for (const auto& x : d) out.push_back(x.first);
  return out;
}

TEST(DetectorLoop, RisingEdgesAndTheThreshold) {
  struct Case {
    const char* name;
    std::vector<FeaturesBusMessage> items;
    std::vector<std::optional<float>> script;
    bool rising_edge_only;
    std::vector<uint64_t> fired;
  };
  // Against threshold 0.5 these outputs are above, above, below, above. Rising edges only fire 0
  // and 3, while every output above fires 0, 1 and 3.
  const std::vector<std::optional<float>> pattern = {0.9f, 0.9f, 0.2f, 0.9f};
  // In the "at the threshold" case, 0.5 equals the threshold and is not strictly greater, while
  // the float just above it fires. After Exit or a failed run, no later item is processed.
  const Case cases[] = {
      {"edges only", Features(4), pattern, true, {0, 3}},
      {"every output above", Features(4), pattern, false, {0, 1, 3}},
      {"at the threshold is not above", Features(3), {0.5f, 0.5000001f, 0.5f}, false, {1}},
      {"NaN is never above, nor an edge's end", Features(3), {kNaN, 0.9f, kNaN}, true, {1}},
      {"NaN between two above", Features(3), {0.9f, kNaN, 0.9f}, true, {0, 2}},
      // Stop starts a new stream: the output after it is an edge again.
      {"Stop between two above", {kFeatures, Control::Stop, kFeatures}, {0.9f, 0.9f}, true, {0, 1}},
      {"Start changes nothing", {kFeatures, Control::Start, kFeatures}, {0.9f, 0.9f}, true, {0}},
      {"Exit ends the loop", {kFeatures, Control::Exit, kFeatures}, {0.9f, 0.9f}, false, {0}},
      {"a failing run ends the loop", Features(3), {0.9f, std::nullopt, 0.9f}, false, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs on a fresh detector and a fresh stage.
    Outcome run = RunDetector(c.items, c.script, 0.5f, c.rising_edge_only);
    EXPECT_EQ(Batches(run.detections), c.fired);
  }
}

// Two Stops in a row each reach the chain's clear, and the batch count runs on from 0 to 1 across
// them.
TEST(DetectorLoop, StopClearsTheChainAndKeepsTheBatchCount) {
  auto clears = std::make_shared<std::atomic<int>>(0);
  auto [bus_tx, bus_rx] = MakeChannel<FeaturesBusMessage>();
  Detections seen;
  auto running = StartDetectorThread({.name = "d",
                                      .bus = std::move(bus_rx),
                                      .chain = std::make_unique<ScriptedStage>(
                                          std::vector<std::optional<float>>{0.9f, 0.9f, 0.9f}, clears),
                                      .threshold = 0.5f,
                                      .mapping = [](float s) -> Result<float> { return s; },
                                      .callback = seen.Callback()});
  ASSERT_TRUE(running.ok());
  for (FeaturesBusMessage m : {FeaturesBusMessage(kFeatures), FeaturesBusMessage(Control::Stop),
                               FeaturesBusMessage(Control::Stop), FeaturesBusMessage(kFeatures)}) {
    // Every send must succeed because no Exit or failure ends the thread early.
    ASSERT_TRUE(bus_tx.send(m).ok());
  }
  { auto closed = std::move(bus_tx); }
  ASSERT_TRUE(running.value().end->wait_for(kPatience));
  EXPECT_EQ(clears->load(), 2);
  EXPECT_EQ(Batches(seen.seen()), (std::vector<uint64_t>{0, 1}));
}

TEST(DetectorLoop, ASensitivityTakesEffectAfterOneBusItem) {
  struct Case {
    const char* name;
    std::vector<float> sensitivities;
    std::vector<uint64_t> fired;
  };
  // Threshold 1 - s; start 0.5. Item 0 is processed with the start
  // threshold, each later item after at most one more update.
  const Case cases[] = {
      {"none", {}, {0, 1, 2}},
      {"one: from item 1 on", {0.1f}, {0}},           // threshold 0.9 after item 0
      {"two: one per item", {0.1f, 0.8f}, {0, 2}},    // 0.9 for item 1, 0.2 for item 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every output is 0.6. It fires at threshold 0.5, is below 0.9, and fires again at 0.2 (1 -
    // 0.8).
    Outcome run = RunDetector(Features(3), {0.6f, 0.6f, 0.6f}, 0.5f, false, c.sensitivities);
    EXPECT_EQ(Batches(run.detections), c.fired);
  }
}

TEST(DetectorLoop, AFailedThresholdMappingWarnsAndKeepsTheThreshold) {
  LogCapture log;
  // The mapping fails on the 0.1 update, so the threshold stays at 0.5 and both 0.6 outputs fire.
  Outcome run = RunDetector(Features(2), {0.6f, 0.6f}, 0.5f, false, {0.1f},
                        [](float) -> Result<float> { return Error("no curve"); }, "warned");
  EXPECT_EQ(Batches(run.detections), (std::vector<uint64_t>{0, 1}));
  // The warning line carries the detector's name followed by the mapping's error text.
  EXPECT_TRUE(log.Has("WARN ostrel_hotword_lib warned: no curve\n"));
}

TEST(DetectorLoop, LogLinesCarryTheFullName) {
  LogCapture log;
  // The empty mapping is never called because no update is sent. The second script entry fails,
  // which produces the ERROR line.
  Outcome run = RunDetector(Features(2), {0.9f, std::nullopt}, 0.5f, false, {}, {}, "Detector for a on b");
  EXPECT_EQ(run.name, "Detector for a on b");
  const auto lines = log.lines();
  // At least the started, error and done lines are expected.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "INFO ostrel_hotword_lib Detector for a on b thread started");
  EXPECT_EQ(lines.back(), "INFO ostrel_hotword_lib Detector for a on b thread done");
  EXPECT_TRUE(log.Has("ERROR ostrel_hotword_lib Detector for a on b: scripted failure\n"));
  bool timer = false;
  // rfind starting at position 0 matches only a prefix, so this asks for a TIMER line that begins
  // with the name.
  for (const auto& l : lines) timer |= l.rfind("TRACE ostrel_hotword_lib TIMER: Detector for a on b in ", 0) == 0;
  EXPECT_TRUE(timer);
}

// The callback is the caller's code: when it throws, its detector ends as
// after a failed run, logged, and the process goes on.
TEST(DetectorLoop, ACallbackThatThrowsEndsItsDetectorOnly) {
  LogCapture log;
  auto [bus_tx, bus_rx] = MakeChannel<FeaturesBusMessage>();
  // Counts callback calls, so the test can show the loop stopped after the first one threw.
  int calls = 0;
  auto running = StartDetectorThread({.name = "thrown",
                                      .bus = std::move(bus_rx),
                                      .chain = std::make_unique<ScriptedStage>(
                                          std::vector<std::optional<float>>{0.9f, 0.9f}),
                                      .threshold = 0.5f,
                                      .mapping = [](float s) -> Result<float> { return s; },
                                      .callback = [&calls](uint64_t, float) {
                                        ++calls;
                                        throw std::runtime_error("callback broke");
                                      }});
  ASSERT_TRUE(running.ok());
  // The second item may come after the thread ended: then it is refused.
  ASSERT_TRUE(bus_tx.send(kFeatures).ok());
  (void)bus_tx.send(kFeatures);
  ASSERT_TRUE(running.value().end->wait_for(kPatience));
  // A single call proves the second item never reached the callback.
  EXPECT_EQ(1, calls);
  EXPECT_TRUE(log.Has("ERROR ostrel_hotword_lib thrown: stopped by an exception: callback broke"));
  // The done line is still logged last after the exception.
  EXPECT_EQ(log.lines().back(), "INFO ostrel_hotword_lib thrown thread done");
}

TEST(ThreadName, TheOsKeepsTheFirstFifteenBytesOfWholeCharacters) {
  struct Case {
    std::string full;
    std::string os;
  };
  // "Detector for " is 13 bytes, so "he" fills bytes 14 and 15. A 2-byte character after 14 bytes
  // would end at 16 and is dropped whole, while after 13 bytes it fits exactly. The embedded NUL
  // cuts the name at 3 bytes.
  const Case cases[] = {
      {"short", "short"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"Detector for hey on kitchen", "Detector for he"},
      {"Detector for m\xc3\xb6" "del on x", "Detector for m"},  // "ö" would end at byte 16
      {"Detector for \xc3\xb6" "del", "Detector for \xc3\xb6"},  // ends at byte 15 exactly
      {"Detector for \xe2\x82\xac", "Detector for "},            // a 3-byte sign cut whole
      {std::string("cut\0here", 8), "cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(OsThreadName(c.full), c.os) << c.full;
  // The full name has the form "Detector for <key> on <site>" with no shortening.
  EXPECT_EQ(DetectorThreadName("hey", "kitchen"), "Detector for hey on kitchen");
}

// The callback runs on the detector thread, so reading its own name there shows what the OS
// actually holds.
TEST(ThreadName, TheCallbackSeesTheShortenedOsName) {
  auto [bus_tx, bus_rx] = MakeChannel<FeaturesBusMessage>();
  auto seen_name = std::make_shared<std::string>();
  const std::string full = DetectorThreadName("m\xc3\xb6" "del", "site");
  auto running = StartDetectorThread({.name = full,
                                      .bus = std::move(bus_rx),
                                      .chain = std::make_unique<ScriptedStage>(std::vector<std::optional<float>>{1.0f}),
                                      .threshold = 0.5f,
                                      .mapping = [](float s) -> Result<float> { return s; },
                                      .callback = [seen_name](uint64_t, float) {
                                        // The zeroed 32-byte buffer is larger than the OS name and
                                        // keeps the result NUL-terminated.
                                        char buf[32] = {};
                                        pthread_getname_np(pthread_self(), buf, sizeof buf);
                                        *seen_name = buf;
                                      }});
  ASSERT_TRUE(running.ok());
  // The returned name stays the full name, even though the OS name is shortened.
  EXPECT_EQ(running.value().name, full);
  ASSERT_TRUE(bus_tx.send(kFeatures).ok());
  { auto closed = std::move(bus_tx); }
  ASSERT_TRUE(running.value().end->wait_for(kPatience));
  EXPECT_EQ(*seen_name, "Detector for m");
}

TEST(DetectorThread, AThreadThatCannotBeMadeFailsAndReleasesEverything) {
  auto held = std::make_shared<int>(0);
  auto [bus_tx, bus_rx] = MakeChannel<FeaturesBusMessage>();
  const int threads_before = controller_test::ThreadCount();
  // ThreadsUnmakeable is scoped to this lambda, so thread creation fails only for this start call
  // and the later thread count works normally.
  auto running = [&] {
    cantorix_test::ThreadsUnmakeable no_threads;
    return StartDetectorThread({.name = "never",
                                .bus = std::move(bus_rx),
                                .chain = std::make_unique<ScriptedStage>(std::vector<std::optional<float>>{}),
                                .mapping = [](float s) -> Result<float> { return s; },
                                .callback = [held](uint64_t, float) {}});
  }();
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error().Pretty(), "Resource temporarily unavailable (os error 11)\n");
  // A count of one means the failed start kept no copy of the callback or its captures.
  EXPECT_EQ(held.use_count(), 1);
  // The failed start also dropped the bus receiver, so later sends on bus_tx are refused.
  EXPECT_FALSE(bus_tx.receiver_alive());
  // No thread was left behind by the failed start.
  EXPECT_EQ(controller_test::ThreadCountAfterJoins(threads_before), threads_before);
}

}  // namespace
}  // namespace ostrel
