// Stage chain: order of processing and clearing, error propagation, nesting;
// the features layer over the online extractor; message debug forms.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/diagnostics/log.h"
#include "ostrel-hotword-lib/src/features/features_layer.h"
#include "ostrel-hotword-lib/src/stage/stage.h"

namespace ostrel {
namespace {

// Small stages over integers that record what they were asked to do.
struct Num {
  // Fanout refuses negative values and Counter refuses one chosen value, so the input steers where
  // a chain fails.
  int value;
};
using Trace = std::vector<std::string>;

// Traces its name and input, then maps v to `copies` outputs v*10, v*10+1 and so on; stage "a"
// with 2 copies turns 1 into 10 and 11.
class Fanout final : public Stage<Num, Num> {
 public:
  Fanout(std::string name, int copies, Trace* trace, bool fail_clear = false)
      : name_(std::move(name)), copies_(copies), trace_(trace), fail_clear_(fail_clear) {}
  // The trace entry comes before the optional failure, so a failing clear still shows as the last
  // entry.
  Status clear() override {
    trace_->push_back(name_ + ".clear");
    if (fail_clear_) return Error(name_ + " cannot clear");
    return Ok();
  }
  Result<std::vector<std::shared_ptr<const Num>>> process(const std::shared_ptr<const Num>& m) override {
    trace_->push_back(name_ + "(" + std::to_string(m->value) + ")");
    // The input is already traced, so a refused value is the trace's last entry.
    if (m->value < 0) return Error(name_ + " refuses " + std::to_string(m->value));
    std::vector<std::shared_ptr<const Num>> out;
    for (int i = 0; i < copies_; ++i) out.push_back(std::make_shared<const Num>(Num{m->value * 10 + i}));
    return out;
  }

 private:
  std::string name_;
  int copies_;
  // Not owned; each test declares its Trace before the chain, so the vector outlives the stages
  // that write to it.
  Trace* trace_;
  bool fail_clear_;
};

// Fails on one value; numbers its outputs by completed calls.
class Counter final : public Stage<Num, OutputMessage> {
 public:
  Counter(int fail_on, Trace* trace) : fail_on_(fail_on), trace_(trace) {}
  Status clear() override {
    trace_->push_back("counter.clear");
    return Ok();
  }
  // batch_id is calls_ before the increment, so the first success is 0, and a failure returns
  // before it, leaving the count as it was; confidence is the input value, so a test can tell
  // which input gave each output.
  Result<std::vector<SharedOutput>> process(const std::shared_ptr<const Num>& m) override {
    trace_->push_back("counter(" + std::to_string(m->value) + ")");
    if (m->value == fail_on_) return Error("counter fails on " + std::to_string(m->value));
    auto out = std::make_shared<const OutputMessage>(OutputMessage{calls_++, static_cast<float>(m->value)});
    return std::vector<SharedOutput>{out};
  }

 private:
  int fail_on_;
  Trace* trace_;
  // clear() leaves this alone, so numbering continues across a clear.
  uint64_t calls_ = 0;
};

// The chain a → (b → counter) runs depth first: each output of a passes through b and the counter
// before a's next output is taken. An error ends the call at once, so in the third case b(11)
// never runs.
TEST(StageChain, ProcessOrderAndErrors) {
  const struct {
    const char* name;
    int input;
    int fail_on;
    std::vector<float> outputs;  // empty with an error
    const char* error;
    Trace trace;
  } cases[] = {
      {"all pass, depth first", 1, -100, {100, 101, 110, 111}, nullptr,
       {"a(1)", "b(10)", "counter(100)", "counter(101)", "b(11)", "counter(110)", "counter(111)"}},
      {"first stage fails", -1, -100, {}, "a refuses -1", {"a(-1)"}},
      {"last stage fails on the second of its inputs", 1, 101, {}, "counter fails on 101",
       {"a(1)", "b(10)", "counter(100)", "counter(101)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace trace;
    // Chains nest: the inner chain becomes the outer chain's second stage.
    auto inner = make_chain<Num, Num, OutputMessage>(std::make_unique<Fanout>("b", 2, &trace),
                                                     std::make_unique<Counter>(c.fail_on, &trace));
    auto chain = make_chain<Num, Num, OutputMessage>(std::make_unique<Fanout>("a", 2, &trace), std::move(inner));
    auto r = chain->process(std::make_shared<const Num>(Num{c.input}));
    EXPECT_EQ(trace, c.trace);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r.ok());
      std::vector<float> got;
      for (const auto& o : r.value()) got.push_back(o->confidence);
      EXPECT_EQ(got, c.outputs);
    }
  }
}

// Clear runs front to back through the nesting and stops at the first failing stage; the counter's
// numbering survives it.
TEST(StageChain, ClearOrderStopsAtFirstErrorAndCountersContinue) {
  Trace trace;
  auto inner = make_chain<Num, Num, OutputMessage>(std::make_unique<Fanout>("b", 1, &trace),
                                                   std::make_unique<Counter>(-100, &trace));
  auto chain = make_chain<Num, Num, OutputMessage>(std::make_unique<Fanout>("a", 1, &trace), std::move(inner));
  ASSERT_TRUE(chain->clear().ok());
  EXPECT_EQ(trace, (Trace{"a.clear", "b.clear", "counter.clear"}));

  ASSERT_TRUE(chain->process(std::make_shared<const Num>(Num{1})).ok());
  ASSERT_TRUE(chain->clear().ok());
  auto r = chain->process(std::make_shared<const Num>(Num{2}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().size(), 1u);
  // The call before the clear took batch_id 0.
  EXPECT_EQ(r.value()[0]->batch_id, 1u);

  Trace trace2;
  auto failing = make_chain<Num, Num, OutputMessage>(std::make_unique<Fanout>("a", 1, &trace2, true),
                                                     std::make_unique<Counter>(0, &trace2));
  auto cleared = failing->clear();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error().message(), "a cannot clear");
  EXPECT_EQ(trace2, (Trace{"a.clear"}));
}

// Samples in [-1000, 1000]: (i*7919) mod 2001 minus 1000, so i = 1 gives 1916 - 1000 = 916.
SharedAudio Audio(size_t n, size_t rate = 16000) {
  AudioMessage m;
  m.sample_rate = rate;
  for (size_t i = 0; i < n; ++i) m.samples.push_back(static_cast<float>((i * 7919) % 2001) - 1000.0f);
  return std::make_shared<const AudioMessage>(std::move(m));
}

// Dither 0 makes the rows deterministic, so computers fed the same samples give equal matrices.
mfcc::MfccOptions NoDither() {
  mfcc::MfccOptions o;
  return o.with_frame_options(o.frame_options.with_dither(0.0f));
}

TEST(FeaturesLayer, CutsFramesAcrossMessages) {
  auto layer = FeaturesLayer::create(NoDither());
  ASSERT_TRUE(layer.ok());
  FeaturesLayer& f = *layer.value();

  // An empty message yields no output message at all, not one with zero rows.
  auto empty = f.process(Audio(0));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());

  // This is one sample short of the 400-sample default window, so everything stays pending.
  auto short_msg = f.process(Audio(399));
  ASSERT_TRUE(short_msg.ok());
  EXPECT_TRUE(short_msg.value().empty());
  EXPECT_EQ(f.computer().pending_samples(), 399u);

  // 399 + 321 = 720 samples: frames start at 0, 160 and 320, the last ending exactly at 720, so
  // one message carries three rows.
  auto next = f.process(Audio(321));
  ASSERT_TRUE(next.ok());
  ASSERT_EQ(next.value().size(), 1u);
  EXPECT_EQ(next.value()[0]->features.rows(), 3u);
  EXPECT_EQ(next.value()[0]->features.cols(), 13u);

  auto wrong = f.process(Audio(640, 8000));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "Sampling frequency mismatch: 8000, 16000");
  // Even the largest size_t rate appears in full in the error text.
  const size_t huge_rate = std::numeric_limits<size_t>::max();
  auto huge = f.process(Audio(1, huge_rate));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "Sampling frequency mismatch: " + std::to_string(huge_rate) + ", 16000");

  // Clear drops the pending samples, so the next message is cut as if by a new layer.
  ASSERT_TRUE(f.clear().ok());
  EXPECT_EQ(f.computer().pending_samples(), 0u);

  // The rows are those of the extractor itself.
  auto direct = mfcc::OnlineFeatureComputer::create(NoDither());
  auto want = direct.value().accept_wave_form(16000, Audio(720)->samples);
  auto got = f.process(Audio(720));
  ASSERT_TRUE(got.ok() && want.ok());
  EXPECT_EQ(got.value()[0]->features, *want.value());

  EXPECT_FALSE(FeaturesLayer::create(mfcc::MfccOptions().with_num_ceps(0)).ok());
}

// Collect takes no context argument, so the vector it fills is reached through this global, which
// is set before any sink is installed.
std::vector<std::string>* g_lines = nullptr;
void Collect(LogLevel, std::string_view target, std::string_view message) {
  g_lines->push_back(std::string(target) + " " + std::string(message));
}

TEST(FeaturesLayer, TimerLineOnlyWhenTraceIsOn) {
  std::vector<std::string> lines;
  g_lines = &lines;
  auto layer = FeaturesLayer::create(NoDither());
  ASSERT_TRUE(layer.value()->process(Audio(400)).ok());
  EXPECT_TRUE(lines.empty());  // no sink: dropped
  // Trace level lets the timer line through; the sink is removed before the checks, so later tests
  // do not write into `lines`.
  set_log_sink(&Collect, LogLevel::Trace);
  ASSERT_TRUE(layer.value()->process(Audio(400)).ok());
  set_log_sink(nullptr, LogLevel::Error);
  ASSERT_EQ(lines.size(), 1u);
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(lines[0].rfind("ostrel_hotword_lib::features TIMER: Features in ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "ms.");
}

TEST(Messages, DebugForms) {
  EXPECT_EQ(debug_string(OutputMessage{3, 0.5f}), "OutputMessage { batch_id: 3, confidence: 0.5 }");
  EXPECT_EQ(debug_string(AudioMessage{{1.0f, -2.5f}, 16000}),
            "AudioMessage { samples: [1, -2.5], sample_rate: 16000 }");
  // Only element (1, 0) is set; the expected text shows the other element as 0 and prints the
  // matrix row by row.
  MatrixF32 m(2, 1);
  m(1, 0) = 4.0f;
  EXPECT_EQ(debug_string(FeaturesMessage{m}), "FeaturesMessage { features: [[0], [4]] }");
  EXPECT_STREQ(debug_string(Control::Start), "Start");
  EXPECT_STREQ(debug_string(Control::Exit), "Exit");
  EXPECT_EQ(static_cast<int>(Control::Stop), 1);
}

}  // namespace
}  // namespace ostrel
