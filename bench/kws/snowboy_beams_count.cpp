// Instruction counts of the multi-beam and manual-beam Snowboy nodes' cycles
// on real speech (benchmark input of snowboy_beams_bench), as the stand-in
// for the ARM board:
//   valgrind --tool=callgrind --collect-atstart=no
//            snowboy_beams_count <mb|mb-agc|man> [seconds]
// Only the cycles are collected (not the model's enrolment or the start);
// divide the total by the printed cycle count.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "beams_input.h"
#include "chain_nodes/snowboy_manual_beam_kws_node_impl.h"
#include "chain_nodes/snowboy_mb_doa_kws_node_impl.h"
#include "logging.h"
#include "test_mixer.h"
#include "tests/kws/driven_node.h"
#include "tests/support/snowboy_model_fixture.h"

// Starts the node, then feeds every block of whole cycles of n blocks with callgrind collecting
// only around the feed loop; returns 1 if the node does not start, else 0 after printing the cycle
// count that the total is divided by.
template <class Node>
int Run(Node& node, const std::vector<std::string>& blocks, int n, const char* what) {
  cantorix::ChainSharedData data;
  // Disabling state transfer keeps every detector running in each counted cycle.
  node.DisableAutoStateTransfer();
  if (!node.StartWith(&data, cantorix_test::BeamformingOutputFormat(9))) return 1;
  // Rounds down to whole cycles: 503 blocks with n = 5 give 500 blocks, that is 100 cycles.
  const std::size_t count = blocks.size() / n * n;
  // Collection is off at start, so enrolment, block building and StartWith stay outside the
  // counted region.
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_TOGGLE_COLLECT;
  for (std::size_t b = 0; b < count; ++b) node.Feed(blocks[b]);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("%s: %zu cycles of %d blocks\n", what, count / n, n);
  return 0;
}

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 4.0;
  // A non-numeric seconds argument reads as 0 and is rejected here with exit code 2.
  if ((what != "mb" && what != "mb-agc" && what != "man") || seconds <= 0) {
    std::fprintf(stderr, "usage: %s <mb|mb-agc|man> [seconds]\n", argv[0]);
    return 2;
  }
  setenv("ALSA_CONFIG_PATH", CANTORIX_BINARY_DIR "/tests/alsa-ctl-plugin/alsa-ctl-test.conf", 0);
  cantorix_test::TestMixer card(cantorix_test::BoardControls(20));
  cantorix::InitLogger(std::string());
  log4cplus::Logger::getInstance("main").setLogLevel(log4cplus::WARN_LOG_LEVEL);
  personal_fixture::TempDir dir("count-kws-beams");
  const std::filesystem::path model = cantorix_test::EnrolWakeWordModel(dir.path());
  const std::string resource = (dir.path() / "common.res").string();
  std::vector<std::string> blocks = kws_bench::MultiBeamBlocks(cantorix_test::CorpusStream());
  // Blocks are 8 ms, 125 per second: the default 4 s keeps 500 blocks, or fewer if the corpus
  // stream is shorter.
  blocks.resize(std::min(blocks.size(), static_cast<std::size_t>(seconds * 125)));
  kws_test::TestClock clock;
  if (what == "man") {
    kws_test::Driven<cantorix::SnowboyManKwsNodeImpl> node(resource, model.string(), "0.8", 5, true, true, false,
                                                           clock.Function());
    return Run(node, blocks, 5, "SnowboyManKwsNode, gain control");
  }
  // mb-agc runs 5-block (40 ms) cycles with gain control; plain mb runs single 8 ms blocks.
  const bool agc = what == "mb-agc";
  kws_test::Driven<cantorix::SnowboyMbDoaKwsNodeImpl> node(resource, model.string(), "0.8", agc ? 5 : 1, agc, false,
                                                           clock.Function());
  return Run(node, blocks, agc ? 5 : 1, agc ? "SnowboyMbDoaKwsNode, 8-channel gain control" : "SnowboyMbDoaKwsNode");
}
