#include "ostrel-hotword-lib/src/personal/dtw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mfcc-lib/src/maths/lane_clones.h"

namespace ostrel::personal {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::size_t kLanes = 8;
// Window rows whose accumulation runs side by side.
constexpr std::size_t kColumnsInFlight = 4;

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

// Rows first..last widened to a whole number of lane blocks inside 0..n_t-1,
// downwards first; all rows when the template is shorter than that.
BandRows WholeLanes(std::int64_t first, std::int64_t last, std::int64_t n_t) {
  const std::int64_t lanes = static_cast<std::int64_t>(kLanes);
  const std::int64_t width = (last - first + lanes) / lanes * lanes;
  if (width >= n_t) return BandRows{0, n_t - 1};
  if (last - width + 1 >= 0) return BandRows{last - width + 1, last};
  return BandRows{0, width - 1};
}

// The dot products of window row w with template rows lo..hi, from the
// transposed template, into out[lo..hi]. Eight template rows at a time, each
// its own running sum held in a register: eight independent chains instead
// of one, in vector lanes. Each product is still summed over the
// coefficients in order, so it equals Dot() bit for bit.
OSTREL_LANE_CLONES
void RowDots(const float* by_column, std::size_t n_t, std::size_t cols, const float* w, std::int64_t lo,
             std::int64_t hi, float* out) {
  std::int64_t i = lo;
  for (; i + static_cast<std::int64_t>(kLanes) - 1 <= hi; i += static_cast<std::int64_t>(kLanes)) {
    float sum[kLanes] = {};
    const float* t = by_column + i;
    for (std::size_t k = 0; k < cols; ++k, t += n_t) {
      for (std::size_t lane = 0; lane < kLanes; ++lane) sum[lane] += t[lane] * w[k];
    }
    std::copy_n(sum, kLanes, out + i);
  }
  for (; i <= hi; ++i) {
    float sum = 0.0f;
    const float* t = by_column + i;
    for (std::size_t k = 0; k < cols; ++k, t += n_t) sum += *t * w[k];
    out[i] = sum;
  }
}

// Local cost of a cell from its dot product, as CostFromDot gives it but
// without its zero-norm case, so that nothing branches: a zero norm gives
// infinity or NaN here, which the probe catches (see CostsInLanes).
inline float LaneCost(float dot, float t_norm, float w_norm, float den) {
  return (1.0f - dot / (t_norm * w_norm)) / den;
}

// Local costs of four window rows at once against template rows lo..hi,
// into c[s * n_t + i]: the dot products stay in registers and turn into
// costs right away, so the divisions overlap the multiplications of the
// next rows. Every template value is read once for all four rows; the four
// sums are named one by one so that the compiler keeps them in registers,
// and each is summed over the coefficients in order (Dot() bit for bit).
// `probe` as in CostsInLanes; rows past the last whole lane block are left
// to the caller.
static_assert(kColumnsInFlight == 4, "FourRowCosts serves a full group");
OSTREL_LANE_CLONES
std::int64_t FourRowCosts(const float* by_column, std::size_t n_t, std::size_t cols, const float* const* w,
                          const float* w_norm, const float* __restrict t_norms, float den, std::int64_t lo,
                          std::int64_t hi, float* __restrict c, float* __restrict probe) {
  float lanes[kLanes];
  for (std::size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = probe[lane];
  std::int64_t i = lo;
  for (; i + static_cast<std::int64_t>(kLanes) - 1 <= hi; i += static_cast<std::int64_t>(kLanes)) {
    float s0[kLanes] = {};
    float s1[kLanes] = {};
    float s2[kLanes] = {};
    float s3[kLanes] = {};
    const float* t = by_column + i;
    for (std::size_t k = 0; k < cols; ++k, t += n_t) {
      const float w0 = w[0][k];
      const float w1 = w[1][k];
      const float w2 = w[2][k];
      const float w3 = w[3][k];
      for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const float x = t[lane];
        s0[lane] += x * w0;
        s1[lane] += x * w1;
        s2[lane] += x * w2;
        s3[lane] += x * w3;
      }
    }
    const float* const tn = t_norms + i;
    float* const c0 = c + i;
    float* const c1 = c + n_t + i;
    float* const c2 = c + 2 * n_t + i;
    float* const c3 = c + 3 * n_t + i;
    // One loop per row of costs: each store then has a single target the
    // compiler can tell apart from every load.
    for (std::size_t lane = 0; lane < kLanes; ++lane) c0[lane] = LaneCost(s0[lane], tn[lane], w_norm[0], den);
    for (std::size_t lane = 0; lane < kLanes; ++lane) c1[lane] = LaneCost(s1[lane], tn[lane], w_norm[1], den);
    for (std::size_t lane = 0; lane < kLanes; ++lane) c2[lane] = LaneCost(s2[lane], tn[lane], w_norm[2], den);
    for (std::size_t lane = 0; lane < kLanes; ++lane) c3[lane] = LaneCost(s3[lane], tn[lane], w_norm[3], den);
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      lanes[lane] += c0[lane] * 0.0f + c1[lane] * 0.0f + c2[lane] * 0.0f + c3[lane] * 0.0f;
    }
  }
  for (std::size_t lane = 0; lane < kLanes; ++lane) probe[lane] = lanes[lane];
  return i;
}

// The dot products of window rows w[0..g-1] with template rows lo..hi:
// out[s * n_t + i] for window row s, template row i.
void GroupDots(const float* by_column, std::size_t n_t, std::size_t cols, const float* const* w, std::size_t g,
               std::int64_t lo, std::int64_t hi, float* out) {
  if (cols == 0) {  // nothing to multiply, and no storage to point into
    for (std::size_t s = 0; s < g; ++s) std::fill(out + s * n_t + lo, out + s * n_t + hi + 1, 0.0f);
    return;
  }
  for (std::size_t s = 0; s < g; ++s) RowDots(by_column, n_t, cols, w[s], lo, hi, out + s * n_t);
}

// Local costs of rows first..last from their dot products `d` into `c`,
// eight rows at a time in vector lanes. Without the zero-norm case of
// CostFromDot, so that nothing branches: a zero norm gives infinity or NaN
// here, which `probe` (every cost times zero, summed lane by lane) turns into
// NaN for the caller to see. The arrays never overlap (__restrict), so the
// loop runs in lanes without a run-time check.
OSTREL_LANE_CLONES
void CostsInLanes(const float* __restrict d, float* __restrict c, const float* __restrict t_norms, float w_norm,
                  float den, BandRows rows, float* __restrict probe) {
  std::int64_t i = rows.first;
  float lanes[kLanes];
  for (std::size_t lane = 0; lane < kLanes; ++lane) lanes[lane] = probe[lane];
  for (; i + static_cast<std::int64_t>(kLanes) - 1 <= rows.last; i += static_cast<std::int64_t>(kLanes)) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      const float cost = LaneCost(d[i + lane], t_norms[i + lane], w_norm, den);
      c[i + lane] = cost;
      lanes[lane] += cost * 0.0f;
    }
  }
  for (; i <= rows.last; ++i) {
    c[i] = LaneCost(d[i], t_norms[i], w_norm, den);
    lanes[0] += c[i] * 0.0f;
  }
  for (std::size_t lane = 0; lane < kLanes; ++lane) probe[lane] = lanes[lane];
}

// True when no probe lane met a cost that is not finite.
bool ProbeClean(const float* probe) {
  int dirty = 0;
  for (std::size_t lane = 0; lane < kLanes; ++lane) dirty |= !(probe[lane] == 0.0f);
  return dirty == 0;
}

// The local costs of the band's rows exactly as CostFromDot gives them, zero
// norms included. False when one is not finite.
bool ExactCosts(const float* d, float* c, const float* t_norms, float w_norm, float den, BandRows band) {
  bool finite = true;
  for (std::int64_t i = band.first; i <= band.last; ++i) {
    c[i] = CostFromDot(d[i], t_norms[i], w_norm, den);
    finite = finite && std::isfinite(c[i]);
  }
  return finite;
}

// CheapestPredecessor where no value is NaN and none is -0, as on the fast
// path: every cost there is finite (a cost is never -0, since 1 - q never
// is) and the cells beyond the band hold +infinity. The lesser value is then
// the one CheapestPredecessor picks, and this compiles to a single min.
inline float Lesser(float a, float b) { return a < b ? a : b; }

// The accumulation of the g columns in flight: column[s + 1] from column[s]
// and the local costs costs[s * n_t ...], over band[s]. In the middle of the
// band the four columns advance together, column s one row behind column
// s - 1, so the cells of one step do not depend on each other: their chains
// of min and add overlap instead of each waiting for the one before. The
// rows before and after that stretch are done column by column. Every cell
// still sees the very values the column-by-column order gives it.
void AccumulateColumns(float* const* column, const float* costs, std::size_t n_t, const BandRows* band,
                       std::size_t g) {
  // Rows lo..hi of column s + 1, in order; row lo - 1 is done or +infinity.
  auto run_column = [&](std::size_t s, std::int64_t lo, std::int64_t hi) {
    const float* p = column[s];
    float* a = column[s + 1];
    const float* c = costs + s * n_t;
    if (lo > hi) return;
    if (lo == 0) {
      a[0] = c[0] + p[0];
      lo = 1;
    }
    float before = a[lo - 1];
    for (std::int64_t i = lo; i <= hi; ++i) {
      before = c[i] + Lesser(Lesser(p[i], p[i - 1]), before);
      a[i] = before;
    }
  };
  const std::int64_t lanes = static_cast<std::int64_t>(g);
  // Steps of the middle stretch: every column inside its band and past row 0.
  const std::int64_t mid_first = std::max(band[g - 1].first + lanes - 1, lanes);
  const std::int64_t mid_last = band[0].last;
  if (g != kColumnsInFlight || mid_first > mid_last) {
    for (std::size_t s = 0; s < g; ++s) run_column(s, band[s].first, band[s].last);
    return;
  }
  for (std::size_t s = 0; s < g; ++s) run_column(s, band[s].first, mid_first - 1 - static_cast<std::int64_t>(s));
  // The four columns' cells of the step before (r) and of the one before
  // that (q), named one by one so that they stay in registers: column s
  // reads column s - 1's last two cells as its predecessors.
  float* const a0 = column[1];
  float* const a1 = column[2];
  float* const a2 = column[3];
  float* const a3 = column[4];
  const float* const p0 = column[0];
  const float* const c0 = costs;
  const float* const c1 = costs + n_t;
  const float* const c2 = costs + 2 * n_t;
  const float* const c3 = costs + 3 * n_t;
  const std::size_t first = static_cast<std::size_t>(mid_first);
  float r0 = a0[first - 1], q0 = a0[first - 2];
  float r1 = a1[first - 2], q1 = a1[first - 3];
  float r2 = a2[first - 3], q2 = a2[first - 4];
  float r3 = a3[first - 4];
  for (std::size_t i = first; i <= static_cast<std::size_t>(mid_last); ++i) {
    const float n0 = c0[i] + Lesser(Lesser(p0[i], p0[i - 1]), r0);
    const float n1 = c1[i - 1] + Lesser(Lesser(r0, q0), r1);
    const float n2 = c2[i - 2] + Lesser(Lesser(r1, q1), r2);
    const float n3 = c3[i - 3] + Lesser(Lesser(r2, q2), r3);
    a0[i] = n0;
    a1[i - 1] = n1;
    a2[i - 2] = n2;
    a3[i - 3] = n3;
    q0 = r0;
    r0 = n0;
    q1 = r1;
    r1 = n1;
    q2 = r2;
    r2 = n2;
    r3 = n3;
  }
  for (std::size_t s = 0; s < g; ++s) run_column(s, mid_last + 1 - static_cast<std::int64_t>(s), band[s].last);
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

void TransposeRows(MatrixView m, std::vector<float>& by_column) {
  by_column.resize(m.rows * m.cols);
  for (std::size_t i = 0; i < m.rows; ++i) {
    for (std::size_t k = 0; k < m.cols; ++k) by_column[k * m.rows + i] = m.row(i)[k];
  }
}

float DtwDistance(TemplateForMatch templ, MatrixView window, const float* w_norms, std::uint32_t band_radius,
                  DtwScratch& scratch) {
  const std::size_t n_t = templ.rows.rows;
  const std::size_t n_w = window.rows;
  if (n_t == 0 || n_w == 0) return std::numeric_limits<float>::quiet_NaN();
  const std::int64_t rows_t = static_cast<std::int64_t>(n_t);
  const std::int64_t rows_w = static_cast<std::int64_t>(n_w);
  const std::int64_t r = band_radius;
  const float den = static_cast<float>(n_t + n_w);
  scratch.dots.resize(kColumnsInFlight * n_t);
  scratch.costs.resize(kColumnsInFlight * n_t);
  scratch.columns.resize((kColumnsInFlight + 1) * n_t);
  float* const dots = scratch.dots.data();
  float* const costs = scratch.costs.data();
  // column[0] is the last column done; column[1..] the ones in flight.
  float* column[kColumnsInFlight + 1];
  for (std::size_t s = 0; s <= kColumnsInFlight; ++s) column[s] = scratch.columns.data() + s * n_t;

  // Local costs of window rows j0..j0+g-1 against their bands; false when one
  // is not finite.
  BandRows band[kColumnsInFlight];
  auto group_costs = [&](std::int64_t j0, std::size_t g) {
    const float* w[kColumnsInFlight];
    for (std::size_t s = 0; s < g; ++s) {
      band[s] = BandForWindowRow(j0 + static_cast<std::int64_t>(s), rows_t, rows_w, r);
      w[s] = window.row(static_cast<std::size_t>(j0) + s);
    }
    // The bands' ends only rise from column to column: one run of template
    // rows covers them all. It is widened to whole blocks of lanes where the
    // template is long enough, so that no row is left to a scalar tail; the
    // extra rows' costs are never read.
    const BandRows rows = WholeLanes(band[0].first, band[g - 1].last, rows_t);
    const std::size_t cols = templ.rows.cols;
    float probe[kLanes] = {};
    if (cols == 0) {
      probe[0] = kInfinity * 0.0f;  // no storage to point into: the exact path
    } else {
      std::int64_t done = rows.first;
      if (g == kColumnsInFlight) {
        const float* wn = w_norms + j0;
        done = FourRowCosts(templ.by_column, n_t, cols, w, wn, templ.norms, den, rows.first, rows.last, costs, probe);
      }
      if (done <= rows.last) {
        GroupDots(templ.by_column, n_t, cols, w, g, done, rows.last, dots);
        for (std::size_t s = 0; s < g; ++s) {
          CostsInLanes(dots + s * n_t, costs + s * n_t, templ.norms, w_norms[static_cast<std::size_t>(j0) + s], den,
                       BandRows{done, rows.last}, probe);
        }
      }
    }
    if (ProbeClean(probe)) return true;
    // A zero norm, or a value that is not finite: the exact costs, band only.
    GroupDots(templ.by_column, n_t, cols, w, g, rows.first, rows.last, dots);
    bool finite = true;
    for (std::size_t s = 0; s < g; ++s) {
      finite = ExactCosts(dots + s * n_t, costs + s * n_t, templ.norms, w_norms[static_cast<std::size_t>(j0) + s], den,
                          band[s]) &&
               finite;
    }
    return finite;
  };

  // Outside the band every cell holds +infinity as long as every cost inside
  // is finite (infinity plus a finite value). Each column therefore computes
  // its band and holds +infinity just beyond both ends, which is all the next
  // column reads: the band's ends move by at most one row per column.
  if (!group_costs(0, 1)) return PlainDtwDistance(templ.rows, window, band_radius);
  std::fill(column[0], column[0] + n_t, kInfinity);
  column[0][0] = costs[0];
  for (std::int64_t i = 1; i <= band[0].last; ++i) column[0][i] = column[0][i - 1] + costs[i];
  for (std::int64_t j0 = 1; j0 < rows_w; j0 += static_cast<std::int64_t>(kColumnsInFlight)) {
    const std::size_t g = static_cast<std::size_t>(std::min<std::int64_t>(kColumnsInFlight, rows_w - j0));
    if (!group_costs(j0, g)) return PlainDtwDistance(templ.rows, window, band_radius);
    for (std::size_t s = 0; s < g; ++s) {
      if (band[s].first > 0) column[s + 1][band[s].first - 1] = kInfinity;
      if (band[s].last + 1 < rows_t) column[s + 1][band[s].last + 1] = kInfinity;
    }
    AccumulateColumns(column, costs, n_t, band, g);
    std::swap(column[0], column[g]);
  }
  return column[0][n_t - 1];
}

float DtwDistance(MatrixView templ, const std::vector<float>& template_norms, MatrixView window,
                  std::uint32_t band_radius, DtwScratch& scratch) {
  TransposeRows(templ, scratch.template_by_column);
  RowNorms(window, scratch.window_norms);
  return DtwDistance(TemplateForMatch{templ, template_norms.data(), scratch.template_by_column.data()}, window,
                     scratch.window_norms.data(), band_radius, scratch);
}

float NormalizedDtwToProb(float distance, float reference) {
  return 1.0f / (1.0f + std::exp((distance - reference) / reference));
}

float DtwProbability(TemplateForMatch templ, MatrixView window, const float* window_norms, std::uint32_t band_radius,
                     float dtw_ref, DtwScratch& scratch) {
  return NormalizedDtwToProb(DtwDistance(templ, window, window_norms, band_radius, scratch), dtw_ref);
}

float DtwProbability(MatrixView templ, const std::vector<float>& template_norms, MatrixView window,
                     std::uint32_t band_radius, float dtw_ref, DtwScratch& scratch) {
  return NormalizedDtwToProb(DtwDistance(templ, template_norms, window, band_radius, scratch),
                             dtw_ref);
}

}  // namespace ostrel::personal
