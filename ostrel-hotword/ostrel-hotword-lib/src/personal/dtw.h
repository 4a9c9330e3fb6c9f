// Dynamic time warping of a live feature window against one template, on a
// cosine distance inside a diagonal band, and its mapping to a probability.
//
// Both sequences are row-major float matrices with the same column count
// (the compared MFCC coefficients). The distance is the sum of local costs
// along the cheapest path from the first rows to the last rows, each step
// moving one row of the template, one row of the window, or both; a cell
// outside the band costs +infinity. Every local cost lies in 0..2/(n_t+n_w),
// so the distance lies in 0..2.
//
// Thread contract: pure functions over their arguments; a DtwScratch belongs
// to one caller at a time.
#ifndef OSTREL_HOTWORD_PERSONAL_DTW_H
#define OSTREL_HOTWORD_PERSONAL_DTW_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::personal {

// A read-only row-major matrix.
struct MatrixView {
  const float* values = nullptr;
  std::size_t rows = 0;
  std::size_t cols = 0;
  const float* row(std::size_t i) const { return values + i * cols; }
};

// Euclidean length of every row (sqrt of the row's dot product with itself,
// summed in order), computed once per row and reused by every cell.
void RowNorms(MatrixView m, std::vector<float>& norms);

// A template as the match reads it, laid out once when the model is made:
// its rows, the length of every row, and its values transposed
// (coefficient-major: by_column[k * rows + i] is row i's coefficient k), so
// that the dot products of one window row with a run of template rows read
// memory in step and run in vector lanes.
struct TemplateForMatch {
  MatrixView rows;
  const float* norms = nullptr;      // rows.rows values
  const float* by_column = nullptr;  // rows.cols x rows.rows values
};

// The transposed layout of TemplateForMatch::by_column.
void TransposeRows(MatrixView m, std::vector<float>& by_column);

// Buffers reused across evaluations so that matching allocates nothing once
// warmed up. Results never depend on what a scratch held before.
struct DtwScratch {
  std::vector<float> window_norms;
  std::vector<float> template_by_column;  // for callers without a prepared template
  std::vector<float> dots;                // dot products of the columns in flight
  std::vector<float> costs;               // their local costs
  std::vector<float> columns;             // accumulated costs of the columns in flight
};

// True when template row i and window row j are compared at all.
bool InDtwBand(std::uint64_t i, std::uint64_t j, std::uint64_t template_rows,
               std::uint64_t window_rows, std::uint64_t band_radius);

// The banded DTW distance, evaluated over the band only. Gives the same value
// as PlainDtwDistance, bit for bit, for every input: when a cost is not
// finite (a row of zeros, an empty coefficient range) it falls back to the
// plain evaluation so that NaN and infinity spread exactly as there.
// `window_norms` are RowNorms of the window, computed once for all templates.
float DtwDistance(TemplateForMatch templ, MatrixView window, const float* window_norms, std::uint32_t band_radius,
                  DtwScratch& scratch);

// The same for a template not laid out beforehand: `template_norms` are
// RowNorms of the template; the transposition and the window's norms are
// done here, per call.
float DtwDistance(MatrixView templ, const std::vector<float>& template_norms, MatrixView window,
                  std::uint32_t band_radius, DtwScratch& scratch);

// The same distance evaluated cell by cell over the whole grid, straight
// from its definition. The reference for DtwDistance; slow.
float PlainDtwDistance(MatrixView templ, MatrixView window, std::uint32_t band_radius);

// 1 / (1 + e^((d - reference) / reference)): 0.5 at the reference distance,
// about 0.7311 at distance 0.
float NormalizedDtwToProb(float distance, float reference);

// The probability that `window` says what `templ` says.
float DtwProbability(TemplateForMatch templ, MatrixView window, const float* window_norms, std::uint32_t band_radius,
                     float dtw_ref, DtwScratch& scratch);
float DtwProbability(MatrixView templ, const std::vector<float>& template_norms, MatrixView window,
                     std::uint32_t band_radius, float dtw_ref, DtwScratch& scratch);

}  // namespace ostrel::personal

#endif  // OSTREL_HOTWORD_PERSONAL_DTW_H
