// Every keyword node's setters, called from a second application thread
// while the main thread starts and stops the chain, the first start of a
// fresh node included: each start copies the input format and builds or
// reuses the gain module while the setters read the one and reach into the
// other. The manual-beam nodes are also asked for beams their narrow input
// lacks, which a cycle must never read. Run under ThreadSanitizer (label
// "threaded") and AddressSanitizer; gain control on the test sound card.
#include <gtest/gtest.h>

#include <cantorix/cantorix.h>
#include <cantorix/ostrel_manual_beam_kws_node.h>
#include <cantorix/snowboy_1b_doa_kws_node.h>
#include <cantorix/snowboy_manual_beam_kws_node.h>
#include <cantorix/snowboy_mb_doa_kws_node.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_mixer.h"
#include "tests/support/beamforming_format_head.h"
#include "tests/support/snowboy_model_fixture.h"

namespace {

using cantorix_test::BeamformingFormatHead;

constexpr int kRounds = 40;
constexpr int kCycleBlocks = 5;

// A keyword node as the application holds it: its three interfaces and the
// setters its class adds.
struct Subject {
  cantorix::BaseNode* node;
  cantorix::DirectionManagerNode* direction;
  cantorix::HotwordDetectionNode* detection;
  std::function<void(int k)> own_setters;
  std::function<void()> destroy;
};

template <class Node>
Subject Wrap(Node* node, std::function<void(int)> own_setters) {
  return Subject{node, node, node,
                 [node, own_setters](int k) {
                   node->SetTriggerPostConfirmThresholdTime(40 + k % 200);
                   node->SetDoAecWhenListen(k % 2 == 0);
                   node->SetAgcTargetLevelDbfs(k % 30);
                   if (own_setters) own_setters(k);
                 },
                 [node] { delete node; }};
}

struct Case {
  const char* what;
  int channels;
  std::function<Subject(const std::string& resource, const std::string& model)> make;
};

std::vector<std::string> Cycles(int channels, int cycles) {
  std::vector<std::vector<std::int16_t>> block(static_cast<std::size_t>(channels),
                                               std::vector<std::int16_t>(128, -2));
  block.back() = cantorix_test::ScoreChannel(30);
  return std::vector<std::string>(static_cast<std::size_t>(cycles * kCycleBlocks), cantorix_test::PlanarBlock(block));
}

class KeywordSetters : public ::testing::Test {
 protected:
  KeywordSetters() {
    cantorix_test::WriteSnowboyResource(dir.path() / "r.res", -50, 0);
    cantorix_test::WriteSnowboyScriptedModel(dir.path() / "s.model");
  }

  // A fresh node per round; a setter thread runs from before the node's
  // first start until after its second stop.
  void Run(const Case& c) {
    SCOPED_TRACE(c.what);
    const std::string resource = (dir.path() / "r.res").string();
    const std::string model = (dir.path() / "s.model").string();
    std::unique_ptr<cantorix::Cantorix> facade(cantorix::Cantorix::Create(cantorix::LOG_ERROR));
    for (int round = 0; round < kRounds; ++round) {
      BeamformingFormatHead head(c.channels);
      Subject s = c.make(resource, model);
      s.node->Uplink(&head);
      facade->RegisterChainByHead(&head);
      facade->RegisterOutputNode(s.node);
      facade->RegisterDirectionManagerNode(s.direction);
      facade->RegisterHotwordDetectionNode(s.detection);

      std::atomic<bool> done{false};
      std::thread setters([&] {
        for (int k = 0; !done.load(); ++k) {
          s.own_setters(k);
          s.direction->SetDirection(k);
          s.direction->GetDirection();
          s.detection->HotwordDetected();
        }
      });
      bool stop = false;
      for (int start = 0; start < 2; ++start) {
        head.PushAll(Cycles(c.channels, 2));
        ASSERT_TRUE(facade->Start(&stop)) << "round " << round;
        // Two cycles through the node: each reads the beam it was set to.
        EXPECT_EQ(2u * kCycleBlocks * 128 * 2, facade->Listen(2 * kCycleBlocks * 8).size());
        ASSERT_TRUE(facade->Stop());
      }
      done = true;
      setters.join();
      s.destroy();
    }
  }

  cantorix_test::TestMixer card{cantorix_test::BoardControls(20)};
  personal_fixture::TempDir dir{"kws-setters"};
};

TEST_F(KeywordSetters, SettersRaceStartsAndStops) {
  const std::vector<Case> cases = {
      {"hotword-engine manual beam, single-beam input", 3,
       [](const std::string&, const std::string&) {
         cantorix::OstrelManBeamKwsNode* n = cantorix::OstrelManBeamKwsNode::Create("", 0.5f, true, false, false);
         return Wrap(n, [n](int k) { n->SetBeamNum(k % 7); });
       }},
      {"hotword-engine manual beam, multi-beam input", 9,
       [](const std::string&, const std::string&) {
         cantorix::OstrelManBeamKwsNode* n = cantorix::OstrelManBeamKwsNode::Create("", 0.5f, true, false, false);
         return Wrap(n, [n](int k) { n->SetBeamNum(k % 7); });
       }},
      {"Snowboy manual beam, single-beam input", 3,
       [](const std::string& r, const std::string& m) {
         cantorix::SnowboyManKwsNode* n = cantorix::SnowboyManKwsNode::Create(r, m, "0.5", kCycleBlocks, true, true,
                                                                             false);
         return Wrap(n, [n](int k) {
           n->SetBeamNum(k % 7);
           n->DisableAutoStateTransfer();
         });
       }},
      {"Snowboy single beam", 3,
       [](const std::string& r, const std::string& m) {
         cantorix::Snowboy1bDoaKwsNode* n = cantorix::Snowboy1bDoaKwsNode::Create(r, m, "0.5", kCycleBlocks, true,
                                                                                 false);
         return Wrap(n, [n](int k) { n->SetAutoDoaUpdate(k % 2 == 0); });
       }},
      {"Snowboy multi-beam", 9,
       [](const std::string& r, const std::string& m) {
         cantorix::SnowboyMbDoaKwsNode* n = cantorix::SnowboyMbDoaKwsNode::Create(r, m, "0.5", kCycleBlocks, true,
                                                                                 false);
         return Wrap(n, std::function<void(int)>());
       }},
  };
  for (const Case& c : cases) Run(c);
}

}  // namespace
