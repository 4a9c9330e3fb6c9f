#include "ostrel-hotword-lib/src/personal/dtw.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::personal {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::size_t kLanes = 8;

// Summed in row order: the result must not depend on vector width.
float Dot(const float* a, const float* b, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t k = 0; k < n; ++k) sum += a[k] * b[k];
  return sum;
}

// Cosine distance of two rows, over the path length. A row of zero norm (the
// features of digital silence) has no direction: it counts as far as two rows
// can be, so that a muted microphone gives low confidences, not NaN.
float CostFromDot(float dot, float t_norm, float w_norm, float den) {
  const float norm = t_norm * w_norm;
  if (norm == 0.0f) return 2.0f / den;
  return (1.0f - dot / norm) / den;
}

float CosineCost(const float* t, float t_norm, const float* w, float w_norm, std::size_t cols,
                 float den) {
  return CostFromDot(Dot(t, w, cols), t_norm, w_norm, den);
}

// The accumulation's choice of predecessor, written so that a comparison with
// NaN takes the second candidate.
float CheapestPredecessor(float diagonal, float left_in_template, float left_in_window) {
  const float m = diagonal <= left_in_template ? diagonal : left_in_template;
  return m <= left_in_window ? m : left_in_window;
}

// Rows of the template compared with window row j: [first, last], in 64 bits
// so that a huge band radius cannot wrap.
struct BandRows {
  std::int64_t first;
  std::int64_t last;
};

BandRows BandForWindowRow(std::int64_t j, std::int64_t n_t, std::int64_t n_w, std::int64_t r) {
  const std::int64_t diff = n_t > n_w ? n_t - n_w : n_w - n_t;
  BandRows b{};
  if (n_t < n_w) {
    b.first = j - diff - r;  // j <= i + diff + r
    b.last = j + r;          // i <= j + r
  } else {
    b.first = j - r;         // j <= i + r
    b.last = j + diff + r;   // i <= j + diff + r
  }
  b.first = std::max<std::int64_t>(b.first, 0);
  b.last = std::min<std::int64_t>(b.last, n_t - 1);
  return b;
}

}  // namespace

void RowNorms(MatrixView m, std::vector<float>& norms) {
  norms.resize(m.rows);
  for (std::size_t i = 0; i < m.rows; ++i) {
    norms[i] = std::sqrt(Dot(m.row(i), m.row(i), m.cols));
  }
}

bool InDtwBand(std::uint64_t i, std::uint64_t j, std::uint64_t template_rows,
               std::uint64_t window_rows, std::uint64_t band_radius) {
  // Values come from 32-bit counts, so these sums fit 64 bits.
  if (template_rows < window_rows) {
    const std::uint64_t diff = window_rows - template_rows;
    return j <= i + diff + band_radius && i <= j + band_radius;
  }
  const std::uint64_t diff = template_rows - window_rows;
  return i <= j + diff + band_radius && j <= i + band_radius;
}

float PlainDtwDistance(MatrixView templ, MatrixView window, std::uint32_t band_radius) {
  const std::size_t n_t = templ.rows;
  const std::size_t n_w = window.rows;
  if (n_t == 0 || n_w == 0) return std::numeric_limits<float>::quiet_NaN();
  const float den = static_cast<float>(n_t + n_w);
  auto cost = [&](std::size_t i, std::size_t j) {
    if (!InDtwBand(i, j, n_t, n_w, band_radius)) return kInfinity;
    const float t_norm = std::sqrt(Dot(templ.row(i), templ.row(i), templ.cols));
    const float w_norm = std::sqrt(Dot(window.row(j), window.row(j), window.cols));
    return CosineCost(templ.row(i), t_norm, window.row(j), w_norm, templ.cols, den);
  };
  std::vector<float> prev(n_t, 0.0f);
  std::vector<float> cur(n_t, 0.0f);
  prev[0] = cost(0, 0);
  for (std::size_t i = 1; i < n_t; ++i) prev[i] = prev[i - 1] + cost(i, 0);
  for (std::size_t j = 1; j < n_w; ++j) {
    cur[0] = cost(0, j) + prev[0];
    for (std::size_t i = 1; i < n_t; ++i) {
      cur[i] = cost(i, j) + CheapestPredecessor(prev[i], prev[i - 1], cur[i - 1]);
    }
    std::swap(prev, cur);
  }
  return prev[n_t - 1];
}

float DtwDistance(MatrixView templ, const std::vector<float>& template_norms, MatrixView window,
                  std::uint32_t band_radius, DtwScratch& scratch) {
  const std::int64_t n_t = static_cast<std::int64_t>(templ.rows);
  const std::int64_t n_w = static_cast<std::int64_t>(window.rows);
  if (n_t == 0 || n_w == 0) return std::numeric_limits<float>::quiet_NaN();
  const std::size_t cols = templ.cols;
  const float den = static_cast<float>(templ.rows + window.rows);
  const std::int64_t r = band_radius;
  RowNorms(window, scratch.window_norms);
  const std::vector<float>& w_norms = scratch.window_norms;

  // The template transposed, so that the dot products of one window row with
  // a run of template rows go through memory in step: each product is still
  // summed over the coefficients in order, lane by lane, so every dot
  // product equals Dot() bit for bit while the loop runs in vector lanes.
  std::vector<float>& by_column = scratch.template_by_column;
  by_column.resize(templ.rows * cols);
  for (std::size_t i = 0; i < templ.rows; ++i) {
    for (std::size_t k = 0; k < cols; ++k) by_column[k * templ.rows + i] = templ.row(i)[k];
  }
  scratch.dots.resize(templ.rows);
  scratch.costs.resize(templ.rows);
  float* const dots = scratch.dots.data();
  float* const costs = scratch.costs.data();
  bool all_finite = true;
  // Local costs of window row j against template rows first..last.
  auto band_costs = [&](std::int64_t j, std::int64_t first, std::int64_t last) {
    const float* w = window.row(static_cast<std::size_t>(j));
    const float w_norm = w_norms[static_cast<std::size_t>(j)];
    // Rows without columns have nothing to multiply (and no storage to point
    // into): every dot product is zero.
    std::int64_t i = cols == 0 ? last + 1 : first;
    for (std::int64_t k = first; k < i; ++k) dots[k] = 0.0f;
    // Eight template rows at a time, each its own running sum held in a
    // register: eight independent chains instead of one.
    for (; i + static_cast<std::int64_t>(kLanes) - 1 <= last; i += static_cast<std::int64_t>(kLanes)) {
      float sum[kLanes] = {};
      const float* t = by_column.data() + i;
      for (std::size_t k = 0; k < cols; ++k, t += templ.rows) {
        const float wk = w[k];
        for (std::size_t lane = 0; lane < kLanes; ++lane) sum[lane] += t[lane] * wk;
      }
      for (std::size_t lane = 0; lane < kLanes; ++lane) dots[i + static_cast<std::int64_t>(lane)] = sum[lane];
    }
    for (; i <= last; ++i) {
      float sum = 0.0f;
      const float* t = by_column.data() + i;
      for (std::size_t k = 0; k < cols; ++k, t += templ.rows) sum += *t * w[k];
      dots[i] = sum;
    }
    for (std::int64_t i = first; i <= last; ++i) {
      costs[i] = CostFromDot(dots[i], template_norms[static_cast<std::size_t>(i)], w_norm, den);
      all_finite = all_finite && std::isfinite(costs[i]);
    }
  };

  // Outside the band every cell holds +infinity as long as every cost inside
  // is finite (infinity plus a finite value). Each column therefore computes
  // its band and writes +infinity just beyond both ends, which is all the next
  // column reads: the band's ends move by at most one row per column.
  std::vector<float>& prev = scratch.previous;
  std::vector<float>& cur = scratch.current;
  prev.assign(templ.rows, kInfinity);
  cur.assign(templ.rows, kInfinity);

  const BandRows first_band = BandForWindowRow(0, n_t, n_w, r);  // always starts at row 0
  band_costs(0, 0, first_band.last);
  prev[0] = costs[0];
  for (std::int64_t i = 1; i <= first_band.last; ++i) prev[i] = prev[i - 1] + costs[i];
  for (std::int64_t j = 1; j < n_w && all_finite; ++j) {
    const BandRows band = BandForWindowRow(j, n_t, n_w, r);
    band_costs(j, band.first, band.last);
    if (band.first > 0) cur[band.first - 1] = kInfinity;
    if (band.last + 1 < n_t) cur[band.last + 1] = kInfinity;
    std::int64_t i = band.first;
    if (i == 0) {
      cur[0] = costs[0] + prev[0];
      i = 1;
    }
    for (; i <= band.last; ++i) {
      cur[i] = costs[i] + CheapestPredecessor(prev[i], prev[i - 1], cur[i - 1]);
    }
    std::swap(prev, cur);
  }
  if (!all_finite) return PlainDtwDistance(templ, window, band_radius);
  return prev[templ.rows - 1];
}

float NormalizedDtwToProb(float distance, float reference) {
  return 1.0f / (1.0f + std::exp((distance - reference) / reference));
}

float DtwProbability(MatrixView templ, const std::vector<float>& template_norms, MatrixView window,
                     std::uint32_t band_radius, float dtw_ref, DtwScratch& scratch) {
  return NormalizedDtwToProb(DtwDistance(templ, template_norms, window, band_radius, scratch),
                             dtw_ref);
}

}  // namespace ostrel::personal
