// Instruction counts per frame of one beam module (or the whole frame) on
// one shipped image, as the stand-in for the ARM board:
//   valgrind --tool=callgrind --collect-atstart=no
//            qemo_beams_count <image 0..3> <frame|beamformer|levels|mixing|gain|post> [frames] [cancel]
// Only the measured stage is collected; divide the total by the frames.
// "cancel" runs every post-processor cancelling, whatever the image ships.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "beams_runner.h"

int main(int argc, char** argv) {
  using qemo_beams_bench::Stage;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <image 0..3> <frame|beamformer|levels|mixing|gain|post> [frames] [cancel]\n",
                 argv[0]);
    return 2;
  }
  const int image = std::atoi(argv[1]);
  const int frames = argc > 3 ? std::atoi(argv[3]) : 100;
  Stage stage = Stage::kFrame;
  for (Stage s : {Stage::kFrame, Stage::kBeamformer, Stage::kLevels, Stage::kMixing, Stage::kGain, Stage::kPost}) {
    if (std::strcmp(argv[2], qemo_beams_bench::stage_name(s)) == 0) stage = s;
  }
  if (image < 0 || image > 3) return 2;
  const bool cancelling = argc > 4 && std::strcmp(argv[4], "cancel") == 0;
  const auto& shipped = qemo_images::shipped_arrays()[static_cast<size_t>(image)];
  qemo_beams_bench::BeamsRunner runner(cancelling ? qemo_beams_bench::all_cancelling(shipped) : shipped);
  if (!runner.ok) return 1;
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_TOGGLE_COLLECT;
  for (int f = 0; f < frames; ++f) runner.Run(stage);
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_STOP_INSTRUMENTATION;
  std::printf("%s %s%s: %d frames\n", qemo_images::image_file_name(shipped.mic_type).c_str(),
              qemo_beams_bench::stage_name(stage), cancelling ? " (all cancelling)" : "", frames);
  return 0;
}
