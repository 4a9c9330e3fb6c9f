// qemo-images: writes the four shipped parameter images into a folder.
//   qemo-images <output-dir>
#include <cstdio>
#include <string>

#include "image_builder.h"

int main(int argc, char** argv) {
  // Takes exactly one argument, the output folder; anything else prints usage and exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output-dir>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (const auto& array : qemo_images::shipped_arrays()) {
    const std::string path = dir + "/" + qemo_images::image_file_name(array.mic_type);
    const auto image = qemo_images::build_image(array);
    // build_image returns an empty image when a block would start past word 32767.
    if (image.empty()) {
      std::fprintf(stderr, "qemo-images: %s does not fit 32767 words\n", path.c_str());
      return 1;
    }
    // Stops at the first failure with exit 1; images already written stay in the folder.
    if (!qemo_images::write_image_file(path, image)) {
      std::fprintf(stderr, "qemo-images: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
