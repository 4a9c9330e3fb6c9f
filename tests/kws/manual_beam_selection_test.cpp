// The beam selection of both manual-beam keyword nodes (Snowboy and the
// hotword engine), driven block by block: what SetBeamNum keeps before the
// first start, and that no order of SetBeamNum and start makes a cycle read
// a channel its input does not have (under AddressSanitizer such a read is
// a heap overflow; elsewhere the output is another channel's samples).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain_nodes/snowboy_manual_beam_kws_node_impl.h"
#include "driven_node.h"
#include "driven_ostrel.h"
#include "tests/chain/log_capture.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using cantorix::ChainSharedData;
using cantorix_test::BeamformingOutputFormat;
using DrivenSnowboyMan = kws_test::Driven<cantorix::SnowboyManKwsNodeImpl>;
using kws_test::DrivenOstrelManBeam;

constexpr int kCycleBlocks = 5;

// One cycle of silent-looking ramps: channel c carries RampSample(c, ...),
// the score channel a direction.
std::string FeedCycle(DrivenSnowboyMan* snowboy, DrivenOstrelManBeam* ostrel, int channels) {
  std::string out;
  for (int j = 0; j < kCycleBlocks; ++j) {
    std::vector<std::vector<std::int16_t>> ch(static_cast<std::size_t>(channels), std::vector<std::int16_t>(128));
    for (int c = 0; c < channels - 1; ++c) {
      for (int i = 0; i < 128; ++i) ch[c][i] = kws_test::RampSample(c, j, i);
      ch[c][0] = -2;  // the scripted detectors' silence
    }
    ch.back() = cantorix_test::ScoreChannel(30);
    const std::string block = cantorix_test::PlanarBlock(ch);
    out = snowboy ? snowboy->Feed(block) : ostrel->Feed(block);
  }
  return out;
}

// The input channel an output block was taken from, by its ramp (up to the
// 11 channels of CIRCULAR_4MIC_9BEAM's multi-beam output).
int ChannelOf(const std::string& block) {
  const std::vector<std::int16_t> s = kws_test::Samples(block);
  if (s.size() < 2) return -1;
  for (int c = 0; c < 11; ++c) {
    if (s[1] == kws_test::RampSample(c, 0, 1)) return c;
  }
  return -1;
}

class ManualBeamSelection : public ::testing::Test {
 protected:
  ManualBeamSelection() {
    cantorix_test::WriteSnowboyResource(dir.path() / "r.res", -50, 0);
    cantorix_test::WriteSnowboyScriptedModel(dir.path() / "s.model");
  }

  // Both nodes, fresh, behind one set of calls.
  struct Node {
    const char* name;
    std::unique_ptr<DrivenSnowboyMan> snowboy;
    std::unique_ptr<DrivenOstrelManBeam> ostrel;
    cantorix::BaseNode& base() { return snowboy ? static_cast<cantorix::BaseNode&>(*snowboy) : *ostrel; }
    bool SetBeamNum(int beam) { return snowboy ? snowboy->SetBeamNum(beam) : ostrel->SetBeamNum(beam); }
    int GetDirection() { return snowboy ? snowboy->GetDirection() : ostrel->GetDirection(); }
    bool StartWith(ChainSharedData* data, int channels, int mic_type = cantorix::CIRCULAR_6MIC_7BEAM) {
      const cantorix::StreamFormat f = BeamformingOutputFormat(channels, mic_type);
      return snowboy ? snowboy->StartWith(data, f) : ostrel->StartWith(data, f);
    }
    // The chain's copy of the input format undone: what a setter on another
    // thread sees when it reads the format before the start copies it.
    void ForgetInputFormat(ChainSharedData* data) {
      if (snowboy) snowboy->Prepare(data, cantorix::StreamFormat());
      if (ostrel) ostrel->Prepare(data, cantorix::StreamFormat());
    }
    std::string Cycle(int channels) { return FeedCycle(snowboy.get(), ostrel.get(), channels); }
  };

  std::vector<Node> Nodes() {
    std::vector<Node> nodes;
    nodes.push_back(Node{"SnowboyManKwsNode",
                         std::unique_ptr<DrivenSnowboyMan>(new DrivenSnowboyMan(
                             (dir.path() / "r.res").string(), (dir.path() / "s.model").string(), "0.5", kCycleBlocks,
                             false, true, false, clock.Function())),
                         nullptr});
    nodes.push_back(Node{"OstrelManBeamKwsNode", nullptr,
                         std::unique_ptr<DrivenOstrelManBeam>(
                             new DrivenOstrelManBeam("", 0.5f, false, false, clock.Function()))});
    return nodes;
  }

  personal_fixture::TempDir dir{"kws-manual-beam"};
  kws_test::TestClock clock;
  cantorix_test::LogCapture log;
};

// Before the first start the input is unknown: every beam the beamforming
// node can deliver is kept (CIRCULAR_4MIC_9BEAM has beams 0 to 8), nothing
// beyond (35791395 x 60 overflowed an int and gave the direction -76). A
// start on a narrower input falls back.
TEST_F(ManualBeamSelection, BeamsKeptBeforeTheFirstStart) {
  struct Case {
    int beam;
    bool kept;
  };
  const std::vector<Case> cases = {{35791395, false}, {INT_MAX, false}, {9, false}, {-1, false},
                                   {8, true},         {7, true},        {6, true},  {2, true}};
  for (Node& node : Nodes()) {
    SCOPED_TRACE(node.name);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.beam);
      EXPECT_EQ(c.kept, node.SetBeamNum(c.beam));
      const int direction = node.GetDirection();
      EXPECT_TRUE(direction >= 0 && direction < 360) << direction;
    }
    ChainSharedData data;
    ASSERT_TRUE(node.StartWith(&data, 9));
    EXPECT_EQ(2, ChannelOf(node.Cycle(9)));
    node.base().OnJoinThread();
    ChainSharedData narrower;
    ASSERT_TRUE(node.StartWith(&narrower, 3));
    EXPECT_EQ(0, ChannelOf(node.Cycle(3)));
  }
}

// A beam chosen before the first start is the one the node runs on, up to
// the last beam of the widest arrays: LINEAR_6MIC_8BEAM's multi-beam output
// has 10 channels (beams 0 to 7), CIRCULAR_4MIC_9BEAM's 11 (beams 0 to 8).
TEST_F(ManualBeamSelection, HighestBeamsChosenBeforeTheFirstStartAreRun) {
  struct Case {
    int beam;
    int channels;
    int mic_type;
  };
  const std::vector<Case> cases = {{7, 10, cantorix::LINEAR_6MIC_8BEAM},
                                   {7, 11, cantorix::CIRCULAR_4MIC_9BEAM},
                                   {8, 11, cantorix::CIRCULAR_4MIC_9BEAM}};
  for (const Case& c : cases) {
    for (Node& node : Nodes()) {
      SCOPED_TRACE(std::string(node.name) + ", beam " + std::to_string(c.beam) + " of " +
                   std::to_string(c.channels) + " channels");
      ASSERT_TRUE(node.SetBeamNum(c.beam));
      ChainSharedData data;
      log->Clear();
      ASSERT_TRUE(node.StartWith(&data, c.channels, c.mic_type));
      EXPECT_TRUE(log->Has(cantorix_test::kInfo, "You can select beam number from 0 to " +
                                                     std::to_string(c.channels - 3) + ". Now is beam [" +
                                                     std::to_string(c.beam) + "]."));
      EXPECT_EQ(c.beam, ChannelOf(node.Cycle(c.channels)));
      node.base().OnJoinThread();
    }
  }
}

// A SetBeamNum that saw the input format before the start copied it, and
// stored its beam after the start had checked the selection: the cycle
// still reads only channels of its input.
TEST_F(ManualBeamSelection, BeamSetAcrossTheStartNeverReadsPastTheInput) {
  for (Node& node : Nodes()) {
    SCOPED_TRACE(node.name);
    ChainSharedData data;
    ASSERT_TRUE(node.StartWith(&data, 3));
    node.ForgetInputFormat(&data);
    node.SetBeamNum(5);
    EXPECT_EQ(0, ChannelOf(node.Cycle(3)));
  }
}

}  // namespace
