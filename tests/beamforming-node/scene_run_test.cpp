// The scene harness's chain run (tests/support/beamforming_scene.h) below a
// real beamforming node, with a tail node that plays a reader of the node's
// output: one that keeps up, one that falls more than the stale-block
// flush's depth behind once (the node rightly drops what it left queued,
// so fewer blocks come than asked), and one that never takes a second
// block. The run must read every block of the first, end the second once
// the file has played out instead of waiting for blocks that can no longer
// come, and leave the third to its watchdog.
#include <gtest/gtest.h>

#include <cantorix/cantorix.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "driven_node.h"
#include "test_nodes.h"
#include "tests/support/beamforming_scene.h"

namespace {

enum class Reader { kKeepsUp, kFallsBehindOnce, kStalls };

// Passes every block on, but holds its first block as the reader says: not
// at all, until the beamforming node has emptied the queue it keeps for
// this node (the queue only grows while the block is held, so any shrinking
// is the flush), or until the chain stops.
class ReaderTail : public cantorix_test::PassNode {
 public:
  explicit ReaderTail(Reader reader) : PassNode("reader"), reader_(reader) {}

  std::string ProcessBlock(std::string block, bool&) override {
    if (reader_ == Reader::kKeepsUp || held_) return block;
    held_ = true;
    std::size_t most = 0;
    for (;;) {
      if (_ExitFlagSet()) return std::string();
      const std::size_t queued = Queued();
      if (reader_ == Reader::kFallsBehindOnce && queued < most) return block;
      most = std::max(most, queued);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  std::size_t Queued() {
    std::lock_guard<std::mutex> lock(*uplink->GetDownlinkDataQueueMutex(this));
    return uplink->GetDownlinkDataQueue(this)->size();
  }

  const Reader reader_;
  bool held_ = false;  // worker thread only
};

struct Case {
  const char* name;
  Reader reader;
  bool every_block;  // all blocks asked for are read
  bool played_out;
  bool watchdog_fired;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SceneRun : public ::testing::TestWithParam<Case> {};

TEST_P(SceneRun, EndsAsTheReaderBelowTheBeamformingNodeLetsIt) {
  const Case& c = GetParam();
  cantorix_test::SceneSpec scene;
  scene.mic_type = cantorix::CIRCULAR_6MIC_7BEAM;
  scene.text.clear();  // the noises alone
  scene.duration_s = 2.5;
  const std::string wav = cantorix_test::RenderScene(scene);
  ASSERT_FALSE(wav.empty()) << "scene rendering failed";

  std::unique_ptr<beamforming_test::DrivenNode> node(new beamforming_test::DrivenNode(
      cantorix::CIRCULAR_6MIC_7BEAM, false, cantorix_test::kSceneReferenceChannel, false));
  ReaderTail tail(c.reader);
  cantorix_test::ChainOptions options;
  options.tail = &tail;
  // The stalled chain's watchdog, past the moment at which a run whose file
  // has played out ends; the others keep the default.
  if (c.reader == Reader::kStalls) options.watchdog_s = scene.duration_s + 3 * cantorix_test::kSceneIdleS;
  const std::size_t asked = scene.Blocks() - 2;
  const cantorix_test::ChainRun run = cantorix_test::RunChain(wav, node.get(), asked, options);

  ASSERT_TRUE(run.started);
  EXPECT_EQ(c.watchdog_fired, run.watchdog_fired);
  EXPECT_EQ(c.played_out, run.played_out);
  if (c.every_block) {
    EXPECT_EQ(asked, run.blocks_read);
  } else {
    EXPECT_LT(run.blocks_read, asked);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, SceneRun,
                         ::testing::Values(Case{"keeps_up", Reader::kKeepsUp, true, false, false},
                                           Case{"falls_behind_once", Reader::kFallsBehindOnce, false, true, false},
                                           Case{"stalls", Reader::kStalls, false, false, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
