// Runs a fixed number of frames per shipped image, for instruction counts
// under callgrind (the stand-in for the ARM board), and prints the region
// size of each instance:
//   valgrind --tool=callgrind --toggle-collect=qemoug_process_multibeam
//            qemo_frame_count 100 [image index 0..3]
#include <cstdio>
#include <cstdlib>

#include "engine_runner.h"

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 100;
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  int index = 0;
  for (const auto& array : qemo_images::shipped_arrays()) {
    if (only >= 0 && index++ != only) continue;
    qemo_bench::EngineRunner runner(array);
    if (!runner.ok) return 1;
    for (int f = 0; f < frames; ++f) runner.Frame();
    std::printf("%s: %d mics, %d refs, %d outputs, region %d bytes\n",
                qemo_images::image_file_name(array.mic_type).c_str(), runner.mics, runner.refs, runner.outputs,
                runner.region_bytes);
  }
  return 0;
}
