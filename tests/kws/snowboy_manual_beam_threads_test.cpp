// SnowboyManKwsNode's application-side calls racing its cycles: a worker
// thread runs the cycles (with detections that move the chain to
// listening), the application thread selects beams, reads the direction and
// takes detections, and puts the chain back to waiting. Run under
// ThreadSanitizer (label "threaded").
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chain_nodes/snowboy_manual_beam_kws_node_impl.h"
#include "driven_node.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using DrivenMan = kws_test::Driven<cantorix::SnowboyManKwsNodeImpl>;

TEST(SnowboyManThreads, BeamSelectionDirectionAndDetectionsWhileCyclesRun) {
  personal_fixture::TempDir dir("kws-man-threads");
  cantorix_test::WriteSnowboyResource(dir.path() / "r.res", -50, 0);
  cantorix_test::WriteSnowboyScriptedModel(dir.path() / "s.model");
  kws_test::TestClock clock;
  cantorix::ChainSharedData data;
  DrivenMan node((dir.path() / "r.res").string(), (dir.path() / "s.model").string(), "0.5", 1, false, true, false,
                 clock.Function());
  ASSERT_TRUE(node.StartWith(&data, cantorix_test::BeamformingOutputFormat(9)));

  constexpr int kCycles = 6000;
  constexpr int kCalls = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread worker([&] {
    // Until both sides have done their share, so the two really overlap.
    for (int k = 0; k < kCycles || calls.load() < kCalls; ++k) {
      clock.AdvanceMs(8);
      std::vector<std::vector<std::int16_t>> ch(8, std::vector<std::int16_t>(128, 0));
      for (int c = 0; c < 8; ++c) ch[c][0] = static_cast<std::int16_t>(c < 7 && k % 20 == 0 ? 1 : -2);
      ch.push_back(cantorix_test::ScoreChannel(0));
      node.Feed(cantorix_test::PlanarBlock(ch));
    }
    done = true;
  });

  std::set<int> directions;
  int detections = 0;
  for (int k = 0; !done; ++k) {
    EXPECT_TRUE(node.SetBeamNum(k % 7));
    directions.insert(node.GetDirection());
    const int hotword = node.HotwordDetected();
    if (hotword != 0) {
      EXPECT_EQ(1, hotword);
      ++detections;
    }
    if (kws_test::StateOf(data) != cantorix::WAIT_TRIGGER) kws_test::SetState(data, cantorix::WAIT_TRIGGER);
    ++calls;
    std::this_thread::yield();
  }
  worker.join();
  if (node.HotwordDetected() != 0) ++detections;
  EXPECT_GT(detections, 0);
  for (int d : directions) EXPECT_TRUE(d % 60 == 0 && d >= 0 && d < 360) << d;
}

}  // namespace
