#ifndef CANTORIX_TESTS_SUPPORT_ARRAY_GEOMETRY_H
#define CANTORIX_TESTS_SUPPORT_ARRAY_GEOMETRY_H

// An array description's microphones (micrometres) written as the array
// simulator's geometry file (metres), so simulated recordings and parameter
// images come from the same positions.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "array_description.h"

namespace cantorix_test {

// Writes "<dir>/<image name>.json" and returns its path. Tests running in
// parallel share the folder and read the file while another rewrites it, so
// it is written aside and renamed into place: a reader sees a whole file.
inline std::string WriteArrayGeometry(const qemo_images::ArrayDescription& a, const std::string& dir) {
  const std::string name = qemo_images::image_file_name(a.mic_type);
  const std::string path = dir + "/" + name + ".json";
  const std::string aside = path + ".partial." + std::to_string(getpid());
  {
    std::ofstream out(aside);
    out << "{\"name\": \"" << name << "\", \"mics\": [";
    for (size_t k = 0; k < a.mics.size(); ++k) {
      out << (k ? ", " : "") << "[" << a.mics[k].x_um * 1e-6 << ", " << a.mics[k].y_um * 1e-6 << ", 0]";
    }
    out << "]}\n";
  }
  std::filesystem::rename(aside, path);
  return path;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_ARRAY_GEOMETRY_H
