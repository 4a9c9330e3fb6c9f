// What a loaded personal model shares, read-only, with every detector made
// from it: the templates (one per reference recording) and the matching
// settings. Made once by the enrolment, never changed afterwards; held by
// shared pointers whose count changes atomically, so detectors on several
// threads may use it at once.
#ifndef OSTREL_HOTWORD_PERSONAL_PERSONAL_MODEL_DATA_H
#define OSTREL_HOTWORD_PERSONAL_PERSONAL_MODEL_DATA_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel-hotword-lib/src/personal/dtw.h"

namespace ostrel::personal {

// One reference recording's MFCC rows, cut to the compared coefficients and
// centred per coefficient, with what the match reads of it laid out once:
// the length of every row and the values transposed.
struct Template {
  std::vector<float> values;  // row-major, rows x cols
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<float> row_norms;
  std::vector<float> by_column;  // cols x rows

  MatrixView view() const { return MatrixView{values.data(), rows, cols}; }
  // Valid once PrepareForMatch has run on the final values.
  TemplateForMatch for_match() const { return TemplateForMatch{view(), row_norms.data(), by_column.data()}; }
};

// Lays out what the match reads: row_norms and by_column from the values.
inline void PrepareForMatch(Template& t) {
  RowNorms(t.view(), t.row_norms);
  TransposeRows(t.view(), t.by_column);
}

struct PersonalModelData {
  std::filesystem::path path;  // the model directory, as the loader got it
  std::string hotword_key;
  std::vector<Template> templates;  // in the sorted order of the recordings
  std::uint32_t shift = 0;          // rows dropped after each evaluation
  std::uint32_t window_length = 0;  // rows per evaluation: mean template length
  float dtw_ref = 0;
  std::uint32_t from_mfcc = 0;
  std::uint32_t to_mfcc = 0;
  std::uint32_t band_radius = 0;

  // Columns of a template and of a live row: none when to_mfcc is not above
  // from_mfcc.
  std::size_t compared_columns() const { return to_mfcc > from_mfcc ? to_mfcc - from_mfcc : 0; }
};

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_PERSONAL_MODEL_DATA_H
