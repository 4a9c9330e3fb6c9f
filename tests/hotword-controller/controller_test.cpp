// HotwordController with test-bed sites put in through the test seam:
// several detectors per site and sites per model, Stop, Exit, sensitivity
// updates, waiting for the detectors (from callbacks too), failed plugs, and
// the controller's answers when no site is registered.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "controller_access.h"
#include "ostrel-hotword-lib/src/load_model/load_model.h"
#include "ostrel-hotword-lib/src/model/mfcc_conversion.h"
#include "ostrel-hotword-lib/src/personal/personal_layer.h"
#include "ostrel-hotword-lib/src/personal/personal_mfcc_options.h"
#include "ostrel-hotword-lib/src/personal/personal_model.h"
#include "ostrel-hotword-lib/src/universal/universal_model.h"
#include "support.h"
#include "test_site.h"
#include "tests/hotword-universal/model_dir.h"
#include "tests/support/unmakeable_threads.h"

namespace ostrel {
namespace {

using namespace controller_test;
using Access = HotwordControllerTestAccess;
using personal_fixture::TempDir;
namespace fs = std::filesystem;

// Sensitivities outside 0..1, so that the personal threshold lies below every confidence or above
// all of them.
constexpr float kEverything = 2.0f;  // personal threshold -1: every output fires
constexpr float kNothing = -5.0f;    // personal threshold 6: nothing fires

// On failure, records the loader's error text as a test failure and returns null.
std::unique_ptr<HotwordModel> Load(const fs::path& dir) {
  auto model = load_model::LoadModelDirectory(dir.string());
  EXPECT_TRUE(model.ok()) << model.error().Pretty();
  return model.ok() ? std::move(model).value() : nullptr;
}

// A fresh detector chain of the model, from features on (the part a
// detector thread runs).
std::unique_ptr<Stage<FeaturesMessage, OutputMessage>> HalfChain(const HotwordModel& model) {
  // Any model that is not personal is taken to be universal, and its half detector stage is used.
  if (auto* p = dynamic_cast<const personal::PersonalModel*>(&model)) {
    return std::make_unique<personal::PersonalLayer>(p->data());
  }
  auto* u = dynamic_cast<const universal::Model*>(&model);
  return std::move(u->half_detector_stage()).value();
}

// One output of a replayed chain. It holds the chain's batch id and confidence, plus the row and
// item counts needed to place it in the stream.
struct Output {
  uint64_t batch;
  float confidence;
  std::size_t rows_since_stop;  // feature rows since the stream (re)started
  std::size_t item;             // index in the bus history of the features that made it
};

// Every output a detector makes from a site's bus history, in order.
std::vector<Output> Replay(const HotwordModel& model, const std::vector<FeaturesBusMessage>& history) {
  // Reproduces a detector thread from the bus history on a fresh chain. Exit ends the replay, Stop
  // clears the chain and resets the row count, and other controls are skipped. Each feature item
  // adds its rows and then goes through the chain, whose outputs are tagged with the history
  // index.
  auto chain = HalfChain(model);
  std::vector<Output> out;
  std::size_t rows = 0;
  for (std::size_t index = 0; index < history.size(); ++index) {
    const FeaturesBusMessage& item = history[index];
    if (const Control* c = std::get_if<Control>(&item)) {
      if (*c == Control::Exit) break;
      if (*c == Control::Stop) {
        EXPECT_TRUE(chain->clear().ok());
        rows = 0;
      }
      continue;
    }
    const SharedFeatures& f = std::get<SharedFeatures>(item);
    rows += f->features.rows();
    auto outputs = chain->process(f);
    EXPECT_TRUE(outputs.ok());
    // A chain that failed is not fed again, so later outputs cannot be compared against a broken
    // state.
    if (!outputs.ok()) break;
    for (const auto& o : outputs.value()) out.push_back({o->batch_id, o->confidence, rows, index});
  }
  return out;
}

// Turns the outputs, starting at index `from`, into the (batch, confidence) pairs a Detections
// callback records. This makes exact comparisons with seen() possible.
std::vector<Detection> AsDetections(const std::vector<Output>& outputs, std::size_t from = 0) {
  std::vector<Detection> d;
  for (std::size_t k = from; k < outputs.size(); ++k) d.emplace_back(outputs[k].batch, outputs[k].confidence);
  return d;
}

class ControllerTest : public ::testing::Test {
 protected:
  // Each test gets two synthetic personal models, with ids "one" and "two", one synthetic wav that
  // every test site streams, and a universal model directory holding the default config and the
  // keyword graph.
  ControllerTest() : tmp_("controller") {
    MakeSyntheticPersonalModel(tmp_.path() / "one", "one");
    MakeSyntheticPersonalModel(tmp_.path() / "two", "two");
    MakeSyntheticStream(wav_, 4);
    universal_.Write("config.json", UniversalConfig());
    universal_.CopyIn(KEYWORD_GRAPH, "model.pb");
  }

  // The sites are held by unique_ptr, so the returned reference stays valid as more sites are
  // added. The handle is registered through the seam, because the engine registers none.
  TestSite& AddSite(const std::string& id, std::chrono::microseconds pause = {}) {
    sites_.push_back(std::make_unique<TestSite>(id, wav_, pause));
    Access::PutSite(controller_, sites_.back()->handle());
    return *sites_.back();
  }
  const HotwordModel& AddModel(const fs::path& dir) {
    // The model is loaded twice: the controller takes ownership of one copy, and kept_ holds the
    // other for replays. Replays therefore never touch the controller's model.
    auto model = Load(dir);
    kept_.push_back(Load(dir));  // a second copy for the replays
    EXPECT_TRUE(controller_.add_model(std::move(model)).ok());
    return *kept_.back();
  }
  // The lambda captures a copy of the controller, which shares its state. RunsWithin bounds the
  // wait, so a detector that never ends fails the test instead of hanging it.
  bool WaitAll() {
    return RunsWithin([c = controller_] { (void)c.wait_end_pipeline(); });
  }

  // Declared before wav_, because members are built in declaration order and wav_ is computed from
  // tmp_.
  TempDir tmp_;
  const fs::path wav_ = tmp_.path() / "stream.wav";
  ModelDir universal_;
  HotwordController controller_;
  std::vector<std::unique_ptr<TestSite>> sites_;
  std::vector<std::unique_ptr<HotwordModel>> kept_;
};

TEST_F(ControllerTest, TwoModelsOnOneSiteAndOneModelOnTwoSites) {
  const HotwordModel& one = AddModel(tmp_.path() / "one");
  const HotwordModel& two = AddModel(tmp_.path() / "two");
  TestSite& a = AddSite("a");
  TestSite& b = AddSite("b");
  Detections a_one, a_two, b_one;
  ASSERT_TRUE(Access::Plug(controller_, "a", "one", false, kEverything, a_one.Callback()).ok());
  ASSERT_TRUE(Access::Plug(controller_, "a", "two", false, kEverything, a_two.Callback()).ok());
  ASSERT_TRUE(Access::Plug(controller_, "b", "one", false, kEverything, b_one.Callback()).ok());
  // model_sensitivity reports the sensitivity given at plug time for that site and model pair.
  EXPECT_EQ(controller_.model_sensitivity({"a", "two"}).value(), kEverything);
  ASSERT_TRUE(controller_.start("a").ok());
  ASSERT_TRUE(controller_.start("b").ok());
  ASSERT_TRUE(a.WaitFinished(kPatience) && b.WaitFinished(kPatience));
  ASSERT_TRUE(WaitAll());

  // The MFCC options of personal model "one". History(options) gives the features bus as a
  // detector with those options received it, so replays see the same input.
  const auto options = personal::ToMfccOptions(personal::ReadPersonalParameters(tmp_.path() / "one").value()).value();
  const auto a_history = a.History(options);
  ASSERT_GT(a_history.size(), 90u);
  // Each callback must have seen exactly what its model's replay of the same site history
  // produces, in the same order and with the same values.
  EXPECT_EQ(a_one.seen(), AsDetections(Replay(one, a_history)));
  EXPECT_EQ(a_two.seen(), AsDetections(Replay(two, a_history)));
  EXPECT_EQ(b_one.seen(), AsDetections(Replay(one, b.History(options))));
  // More than ten detections, so the equality above compares real content.
  EXPECT_GT(a_one.size(), 10u);
}

TEST_F(ControllerTest, StopRestartsOnlyThatSitesDetectorsAndBatchIdsGoOn) {
  const HotwordModel& one = AddModel(tmp_.path() / "one");
  TestSite& a = AddSite("a", 3ms);
  TestSite& b = AddSite("b", 3ms);
  Detections on_a, on_b;
  ASSERT_TRUE(Access::Plug(controller_, "a", "one", false, kEverything, on_a.Callback()).ok());
  ASSERT_TRUE(Access::Plug(controller_, "b", "one", false, kEverything, on_b.Callback()).ok());
  ASSERT_TRUE(controller_.start("a").ok());
  ASSERT_TRUE(controller_.start("b").ok());
  // The Stop is issued only after 40 pieces, so it lands in the middle of the stream. The 20 ms
  // sleep leaves a gap before the restart.
  ASSERT_TRUE(WaitUntil([&] { return a.PiecesSent() >= 40; }));
  ASSERT_TRUE(controller_.stop("a").ok());
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(controller_.start("a").ok());
  ASSERT_TRUE(a.WaitFinished(kPatience) && b.WaitFinished(kPatience));
  ASSERT_TRUE(WaitAll());

  const auto options = personal::ToMfccOptions(personal::ReadPersonalParameters(tmp_.path() / "one").value()).value();
  const std::vector<Output> a_out = Replay(one, a.History(options));
  const std::vector<Output> b_out = Replay(one, b.History(options));
  EXPECT_EQ(on_a.seen(), AsDetections(a_out));
  EXPECT_EQ(on_b.seen(), AsDetections(b_out));
  // After the Stop a detector waits for a full window again, as at the
  // very start; the other site's detector never does.
  const std::size_t window = dynamic_cast<const personal::PersonalModel&>(one).data()->window_length;
  std::size_t restarts = 0;
  for (std::size_t k = 1; k < a_out.size(); ++k) {
    // Batch ids never decrease, even across the Stop. For example, a previous id of 7 passes 7 and
    // 8 but fails 6.
    EXPECT_GT(a_out[k].batch, a_out[k - 1].batch - (a_out[k].batch == a_out[k - 1].batch ? 1 : 0));
    // A drop in rows_since_stop marks the restart. The first output after it needs a full window
    // of rows, just as at the very start.
    if (a_out[k].rows_since_stop < a_out[k - 1].rows_since_stop) {
      ++restarts;
      EXPECT_GE(a_out[k].rows_since_stop, window);
    }
  }
  // Exactly one restart, the Stop's. Site b's row counts only grow, because its detector was never
  // cleared.
  EXPECT_EQ(restarts, 1u);
  for (std::size_t k = 1; k < b_out.size(); ++k) EXPECT_GE(b_out[k].rows_since_stop, b_out[k - 1].rows_since_stop);
}

// The update is taken after the bus item following its arrival: every
// output of a later item fires, none before the update did.
void ExpectUpdateWithinOneItem(const std::vector<Detection>& seen, const std::vector<Output>& all,
                               std::size_t items_when_sent) {
  // The detector had taken at most `items_when_sent` items when the update
  // arrived; it takes the update after the next one at the latest.
  std::size_t first_late = all.size();
  // Finds the first output made from an item beyond those already on the bus when the update was
  // sent. That output must fire.
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (all[k].item > items_when_sent) {
      first_late = k;
      break;
    }
  }
  ASSERT_LT(first_late, all.size()) << "the stream ended too soon after the update";
  ASSERT_FALSE(seen.empty());
  // A suffix of all outputs, starting no later than the first late one.
  const std::vector<Detection> every = AsDetections(all);
  // The threshold moves from above every confidence to below all of them, so seen must be a tail
  // of all the outputs. For example, with 30 outputs and 22 seen, from is 8, and the update must
  // have taken effect by first_late.
  const std::size_t from = every.size() - std::min(every.size(), seen.size());
  EXPECT_EQ(seen, std::vector<Detection>(every.begin() + from, every.end()));
  EXPECT_LE(from, first_late);
}

TEST_F(ControllerTest, UpdateSensitivityActsWithinOneBusItem) {
  const HotwordModel& one = AddModel(tmp_.path() / "one");
  TestSite& a = AddSite("a", 3ms);
  Detections seen;
  // The detector is plugged at kNothing. Until the update, no detection may come.
  ASSERT_TRUE(Access::Plug(controller_, "a", "one", false, kNothing, seen.Callback()).ok());
  ASSERT_TRUE(controller_.start("a").ok());
  const auto options = personal::ToMfccOptions(personal::ReadPersonalParameters(tmp_.path() / "one").value()).value();
  ASSERT_TRUE(WaitUntil([&] { return a.PiecesSent() >= 40; }));
  EXPECT_EQ(seen.size(), 0u);
  ASSERT_TRUE(controller_.update_sensitivity("a", "one", kEverything).ok());
  // The history is sampled after the update was sent, giving an upper bound on the items the
  // detector had taken by then.
  const std::size_t items_when_sent = a.History(options).size();
  // model_sensitivity keeps reporting the value given at plug time, not the update.
  EXPECT_EQ(controller_.model_sensitivity({"a", "one"}).value(), kNothing);  // keeps the start value
  ASSERT_TRUE(a.WaitFinished(kPatience));
  ASSERT_TRUE(WaitAll());
  const auto history = a.History(options);
  ExpectUpdateWithinOneItem(seen.seen(), Replay(one, history), items_when_sent);
}

TEST_F(ControllerTest, UniversalSensitivityGoesThroughTheCurveAndAMissingCurveKeepsTheThreshold) {
  // Thresholds beyond every confidence at sensitivity 0, below all at 1.
  universal_.Write("thresholds_curve.json", "[[2, 0, 0, 0], [0.5, 0.5, 0, 0], [-1, 1, 0, 0]]");
  const HotwordModel& model = AddModel(universal_.path());
  const std::string id = model.id();
  const auto options =
      to_mfcc_options(dynamic_cast<const universal::Model&>(model).hotword_model_parameters().value()).value();
  // The same update, run twice. The first time it goes through the curve and sensitivity 1 maps to
  // threshold -1. The second time the curve file is removed mid-stream: the update fails to read
  // it, only a warning is logged, and the threshold stays at sensitivity 0's value of 2, so
  // nothing fires.
  for (bool curve_removed : {false, true}) {
    SCOPED_TRACE(curve_removed ? "curve removed" : "curve");
    LogCapture log(LogLevel::Warn);
    const std::string site_id = curve_removed ? "gone-curve" : "curve";
    TestSite& site = AddSite(site_id, 3ms);
    Detections seen;
    ASSERT_TRUE(Access::Plug(controller_, site_id, id, false, 0.0f, seen.Callback()).ok());
    ASSERT_TRUE(controller_.start(site_id).ok());
    ASSERT_TRUE(WaitUntil([&] { return site.PiecesSent() >= 40; }));
    // The removal comes after the model was loaded and the stream started. The warning below shows
    // the detector reads the file again when the update arrives.
    if (curve_removed) universal_.Remove("thresholds_curve.json");
    ASSERT_TRUE(controller_.update_sensitivity(site_id, id, 1.0f).ok());
    const std::size_t items_when_sent = site.History(options).size();
    ASSERT_TRUE(site.WaitFinished(kPatience));
    // Waits for this pair's detector to end, so every callback and log line is in before the
    // checks.
    ASSERT_TRUE(RunsWithin([&] { (void)Access::End(controller_, {site_id, id})->wait(); }));
    if (curve_removed) {
      EXPECT_EQ(seen.size(), 0u);
      const std::string warn = "WARN ostrel_hotword_lib Detector for " + id + " on " + site_id +
                               ":  unable to read file \"" + (universal_.path() / "thresholds_curve.json").string() +
                               "\"\n -> caused by: No such file or directory (os error 2)\n";
      EXPECT_TRUE(log.Has(warn));
    } else {
      const auto history = site.History(options);
      ExpectUpdateWithinOneItem(seen.seen(), Replay(model, history), items_when_sent);
    }
  }
}

// Exit on site a ends only a's detector. A later update for a fails on the closed channel, while
// site b's detector runs on and takes updates.
TEST_F(ControllerTest, ExitEndsOnlyThatSitesDetectors) {
  AddModel(tmp_.path() / "one");
  AddSite("a", 3ms);
  AddSite("b", 3ms);
  Detections on_a, on_b;
  ASSERT_TRUE(Access::Plug(controller_, "a", "one", false, kEverything, on_a.Callback()).ok());
  ASSERT_TRUE(Access::Plug(controller_, "b", "one", false, kEverything, on_b.Callback()).ok());
  ASSERT_TRUE(controller_.start("a").ok());
  ASSERT_TRUE(controller_.exit("a").ok());
  ASSERT_TRUE(Access::End(controller_, {"a", "one"})->wait_for(kPatience));
  EXPECT_FALSE(Access::End(controller_, {"b", "one"})->ended());
  Status late = controller_.update_sensitivity("a", "one", 0.5f);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().Pretty(), "Failed to send sensitivity to detector\n -> caused by: sending on a closed channel\n");
  EXPECT_TRUE(controller_.update_sensitivity("b", "one", 0.5f).ok());
  // The controller's entry and its plug-time sensitivity remain after the detector ended.
  EXPECT_EQ(controller_.model_sensitivity({"a", "one"}).value(), kEverything);  // the entry stays
  ASSERT_TRUE(controller_.exit("b").ok());
  EXPECT_TRUE(WaitAll());
}

TEST_F(ControllerTest, ACallbackMayExitAndWaitWhileAnotherThreadWaits) {
  AddModel(tmp_.path() / "one");
  AddSite("a", 3ms);
  // The copy goes into the callback, which runs on the detector's own thread.
  HotwordController from_callback = controller_;  // a copy shares the controller
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto outcome = std::make_shared<std::atomic<int>>(0);
  ASSERT_TRUE(Access::Plug(controller_, "a", "one", false, kEverything,
                           [from_callback, once, outcome](uint64_t, float) mutable {
                             // The flag lets only the first detection call exit and wait; later
                             // detections return at once.
                             if (once->exchange(true)) return;
                             const bool exited = from_callback.exit("a").ok();
                             // Skips its own thread instead of waiting for itself.
                             const bool waited = from_callback.wait_end_pipeline().ok();
                             *outcome = exited && waited ? 1 : -1;
                           })
                  .ok());
  ASSERT_TRUE(controller_.start("a").ok());
  EXPECT_TRUE(WaitAll());
  EXPECT_EQ(outcome->load(), 1);
}

// A second Plug on the same pair replaces the entry: the count stays 1 and the sensitivity becomes
// 0.3. The first detector, slowed by a 10 ms sleep per callback, keeps running, and WaitAll must
// wait for it as well.
TEST_F(ControllerTest, AReplacedDetectorRunsOnAndIsWaitedFor) {
  AddModel(tmp_.path() / "one");
  TestSite& a = AddSite("a", 3ms);
  auto first_token = std::make_shared<int>(1);
  auto second_token = std::make_shared<int>(2);
  Detections first, second;
  // The first detector is slow, so it still has items queued when Exit comes.
  ASSERT_TRUE(Access::Plug(controller_, "a", "one", false, kEverything,
                           [first_token, cb = first.Callback()](uint64_t b, float c) {
                             std::this_thread::sleep_for(10ms);
                             cb(b, c);
                           })
                  .ok());
  // The first detector's end is taken before the replace, because afterwards only the new end is
  // stored.
  auto replaced_end = Access::End(controller_, {"a", "one"});
  ASSERT_TRUE(Access::Plug(controller_, "a", "one", false, 0.3f,
                           [second_token, cb = second.Callback()](uint64_t b, float c) { cb(b, c); })
                  .ok());
  EXPECT_EQ(controller_.model_sensitivity({"a", "one"}).value(), 0.3f);
  EXPECT_EQ(Access::DetectorCount(controller_), 1u);
  ASSERT_TRUE(controller_.start("a").ok());
  ASSERT_TRUE(WaitUntil([&] { return a.PiecesSent() >= 20; }));
  ASSERT_TRUE(controller_.exit("a").ok());
  ASSERT_TRUE(WaitAll());
  EXPECT_TRUE(replaced_end->ended());
  // Each token is held only by its detector's callback. A use count of 1 shows both threads
  // released their callbacks on ending.
  EXPECT_EQ(first_token.use_count(), 1);  // its callback went with its thread
  EXPECT_EQ(second_token.use_count(), 1);
  EXPECT_GT(first.size(), 0u);
}

// The controller is destroyed at the end of the scope, while its detector keeps running. The site
// is started through its handle directly, and the detector ends once the bus closes at the end of
// the stream.
TEST_F(ControllerTest, ADetectorOutlivesItsController) {
  TestSite& a = AddSite("a");
  Detections seen;
  std::shared_ptr<const DetectorEnd> end;
  {
    HotwordController short_lived;
    ASSERT_TRUE(short_lived.add_model(Load(tmp_.path() / "one")).ok());
    Access::PutSite(short_lived, a.handle());
    ASSERT_TRUE(Access::Plug(short_lived, "a", "one", false, kEverything, seen.Callback()).ok());
    end = Access::End(short_lived, {"a", "one"});
  }
  ASSERT_TRUE(a.handle().command(Control::Start).ok());
  ASSERT_TRUE(a.WaitFinished(kPatience));
  ASSERT_TRUE(end->wait_for(kPatience));  // ended by its bus closing
  EXPECT_GT(seen.size(), 10u);
}

// Four plug failures. Each must return its own error text, release the callback, leave no extra
// thread and add no detector entry.
TEST_F(ControllerTest, AFailedPlugLeavesNoThreadNorEntryAndReleasesTheCallback) {
  AddModel(tmp_.path() / "one");
  TestSite& gone = AddSite("gone");
  gone.GoAway();
  AddSite("here");
  struct Case {
    const char* name;
    std::string site, model;
    bool exhaust_threads;
    std::string expected;
  };
  const Case cases[] = {
      {"model not registered", "here", "nobody", false, "model nobody not registered\n"},
      {"site not registered", "nowhere", "one", false, "site nowhere not registered\n"},
      {"site gone", "gone", "one", false, "broken mfcc bus request pipe\n -> caused by: sending on a closed channel\n"},
      {"no thread", "here", "one", true, "Resource temporarily unavailable (os error 11)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<int>(0);
    const int threads_before = ThreadCount();
    Status plugged = [&] {
      // The guard lives only inside the lambda, so thread creation works again before the thread
      // count and the entries are checked.
      std::optional<cantorix_test::ThreadsUnmakeable> no_threads;
      if (c.exhaust_threads) no_threads.emplace();
      return Access::Plug(controller_, c.site, c.model, false, 0.5f, [held](uint64_t, float) {});
    }();
    ASSERT_FALSE(plugged.ok());
    EXPECT_EQ(plugged.error().Pretty(), c.expected);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(ThreadCountAfterJoins(threads_before), threads_before);
    EXPECT_EQ(Access::DetectorCount(controller_), 0u);
  }
}

// Start, stop and exit succeed for unknown site ids, including the empty one. Sensitivity lookups
// fail with two different texts. model_kind gives 0 for universal, 1 for personal, and an error
// for unknown ids.
TEST_F(ControllerTest, WithoutSitesTheControllerAnswersAsTheEngineOffersNone) {
  const HotwordModel& universal = AddModel(universal_.path());
  AddModel(tmp_.path() / "one");
  EXPECT_EQ(controller_.model_kind(universal.id()).value(), 0);
  EXPECT_EQ(controller_.model_kind("one").value(), 1);
  EXPECT_EQ(controller_.model_kind("zzz").error().Pretty(), "Model zzz not registered\n");
  EXPECT_EQ(controller_.model_version(universal.id()).value(), std::optional<std::string>("v3"));
  EXPECT_EQ(controller_.model_version("one").value(), std::nullopt);
  EXPECT_EQ(controller_.model_version("zzz").value(), std::nullopt);
  // The same id again: the second model replaces the first.
  universal_.Write("config.json", UniversalConfig("", "model_id", "\"v4\""));
  // The model id is unchanged, so adding the model again replaces the earlier one. This is why the
  // reported version becomes v4.
  ASSERT_TRUE(controller_.add_model(Load(universal_.path())).ok());
  EXPECT_EQ(controller_.model_version(universal.id()).value(), std::optional<std::string>("v4"));

  for (const char* site : {"", "kitchen"}) {
    EXPECT_TRUE(controller_.start(site).ok());
    EXPECT_TRUE(controller_.stop(site).ok());
    EXPECT_TRUE(controller_.exit(site).ok());
  }
  EXPECT_EQ(controller_.model_sensitivity({"kitchen", "one"}).error().Pretty(),
            "Could not find detector for (\"kitchen\", \"one\")\n");
  EXPECT_EQ(controller_.update_sensitivity("kitchen", "one", 0.5f).error().Pretty(), "detector not found kitchen / one\n");
  EXPECT_TRUE(WaitAll());

  // The internal controller, used directly, fails with the same texts, checking the model first.
  // It releases the callback each time, and waiting with no detectors succeeds.
  HotwordInternalController internal;
  auto held = std::make_shared<int>(0);
  EXPECT_EQ(internal.plug_site_model("s", "m", false, 0.5f, [held](uint64_t, float) {}).error().Pretty(),
            "model m not registered\n");
  ASSERT_TRUE(internal.add_model(Load(tmp_.path() / "one")).ok());
  EXPECT_EQ(internal.plug_site_model("s", "one", false, 0.5f, [held](uint64_t, float) {}).error().Pretty(),
            "site s not registered\n");
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(internal.wait_end_pipeline().ok());
}

// Break sets the shared broken flag under the lock. After that, every public operation fails with
// the same "Can't lock thread" text.
TEST_F(ControllerTest, ABrokenLockFailsEveryOperation) {
  Access::Break(controller_);
  const std::string poisoned = "Can't lock thread\n";
  EXPECT_EQ(controller_.add_model(Load(tmp_.path() / "one")).error().Pretty(), poisoned);
  EXPECT_EQ(controller_.model_version("one").error().Pretty(), poisoned);
  EXPECT_EQ(controller_.model_kind("one").error().Pretty(), poisoned);
  EXPECT_EQ(controller_.model_sensitivity({"a", "one"}).error().Pretty(), poisoned);
  EXPECT_EQ(controller_.update_sensitivity("a", "one", 0.5f).error().Pretty(), poisoned);
  EXPECT_EQ(controller_.start("a").error().Pretty(), poisoned);
  EXPECT_EQ(controller_.stop("a").error().Pretty(), poisoned);
  EXPECT_EQ(controller_.exit("a").error().Pretty(), poisoned);
  EXPECT_EQ(controller_.wait_end_pipeline().error().Pretty(), poisoned);
}

}  // namespace
}  // namespace ostrel
