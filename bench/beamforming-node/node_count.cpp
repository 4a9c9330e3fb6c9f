// Instruction counts per ProcessBlock of the beamforming node on one shipped
// image, as the stand-in for the ARM board:
//   valgrind --tool=callgrind --collect-atstart=no
//            beamforming_node_count <mic type 0..3> <multi|single> [blocks]
// Only the blocks are collected (not the start); divide the total by them.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driven_node.h"
#include "logging.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <mic type 0..3> <multi|single> [blocks]\n", argv[0]);
    return 2;
  }
  const int mic_type = std::atoi(argv[1]);
  const bool single_beam = std::strcmp(argv[2], "single") == 0;
  const int blocks = argc > 3 ? std::atoi(argv[3]) : 200;
  if (mic_type < 0 || mic_type > 3 || blocks < 1) return 2;
  cantorix::InitLogger(std::string());
  log4cplus::Logger::getInstance("main").setLogLevel(log4cplus::WARN_LOG_LEVEL);
  cantorix::ChainSharedData data;
  beamforming_test::DrivenNode node(static_cast<cantorix::MicType>(mic_type), single_beam, 6, false);
  node.Prepare(&data, beamforming_test::PlanarInput(7));
  if (!node.OnStartThread()) return 1;
  beamforming_test::NoiseBlocks noise(7, 1000.0, 1);
  std::vector<std::string> input;
  for (int b = 0; b < blocks; ++b) input.push_back(noise.Next());
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_TOGGLE_COLLECT;
  for (const std::string& block : input) node.Feed(block);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_STOP_INSTRUMENTATION;
  node.OnJoinThread();
  std::printf("%s %s: %d blocks\n", cantorix::kMicArrayTable[mic_type].image_file, argv[2], blocks);
  return 0;
}
