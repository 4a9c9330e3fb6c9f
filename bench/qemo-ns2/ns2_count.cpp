// Instruction counts per frame of one suppressor output, as the stand-in for
// the ARM board:
//   valgrind --tool=callgrind --collect-atstart=no
//            qemo_ns2_count <look-ahead 0..6> <transient 0|1> <comfort 0..2> [frames]
// Divide the total by the frames.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include "ns2_runner.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <look-ahead 0..6> <transient 0|1> <comfort 0..2> [frames]\n", argv[0]);
    return 2;
  }
  const int frames = argc > 4 ? std::atoi(argv[4]) : 100;
  qemo_ns2_bench::Ns2Runner runner(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]));
  if (!runner.ok) return 1;
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_TOGGLE_COLLECT;
  for (int f = 0; f < frames; ++f) runner.Run();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("ns2 K3 %s w22 %s w29 %s: %d frames, %d region bytes\n", argv[1], argv[2], argv[3], frames, runner.bytes());
  return 0;
}
