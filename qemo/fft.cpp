// Radix-4 decimation in frequency. Each butterfly stores its outputs in the
// order 0, 2, 1, 3, which makes two radix-4 stages equal four radix-2
// stages: the result is in plain bit-reversed order, also when a final
// radix-2 stage is needed (points = 2 x 4^k), and one bit-reversal pass puts
// it in natural order.
#include "fft.h"

#include <cstring>
#include <utility>

#include "context.h"
#include "fixed_point.h"
#include "tables.h"

namespace qemo {
namespace {

constexpr int kTwiddlePoints = 512;
constexpr int kFactorsSteps = 1024;
constexpr int kFactors768Steps = 768;
constexpr int32_t kOneThirdQ15 = 10922;
constexpr int64_t kSin60Q16 = 56754;  // sin 60 degrees x 65536

using Cx = cplx32;

// (x + iy)(c + i s) with Q15 c, s: each part rounded once, then saturated.
Cx rotate(int32_t x, int32_t y, int32_t c, int32_t s) {
  const cplx32 z = cmul_q15_round_sum({x, y}, {c, s});
  return {sat16(z.re), sat16(z.im)};
}

int log2_of(int32_t v) {
  int k = 0;
  while ((1 << k) < v) ++k;
  return k;
}

}  // namespace
}  // namespace qemo

using namespace qemo;

extern "C" {

void data_swap(int16_t* data, int32_t points) {
  const int shift = 9 - log2_of(points);
  for (int32_t i = 0; i < points; ++i) {
    const int32_t j = qemoug_permute_table[i] >> shift;
    if (j > i) {
      std::swap(data[2 * i], data[2 * j]);
      std::swap(data[2 * i + 1], data[2 * j + 1]);
    }
  }
}

void qemoug_fft_radix_4(int16_t* data, int32_t points, int32_t scaled) {
  // Forward: W = e^{-2 pi i/L}; inverse: the conjugate.
  const int32_t sign = scaled ? -1 : 1;
  int32_t span = points;
  for (; span >= 4; span /= 4) {
    const int32_t q = span / 4;
    const int32_t stride = kTwiddlePoints / span;
    for (int32_t base = 0; base < points; base += span) {
      for (int32_t j = 0; j < q; ++j) {
        int16_t* p0 = data + 2 * (base + j);
        int16_t* p1 = p0 + 2 * q;
        int16_t* p2 = p1 + 2 * q;
        int16_t* p3 = p2 + 2 * q;
        const int32_t t0r = p0[0] + p2[0], t0i = p0[1] + p2[1];
        const int32_t t1r = p0[0] - p2[0], t1i = p0[1] - p2[1];
        const int32_t t2r = p1[0] + p3[0], t2i = p1[1] + p3[1];
        const int32_t t3r = p1[0] - p3[0], t3i = p1[1] - p3[1];
        // y1 = t1 + sign * i * t3, y3 = t1 - sign * i * t3.
        int32_t y[4][2] = {{t0r + t2r, t0i + t2i},
                           {t1r - sign * t3i, t1i + sign * t3r},
                           {t0r - t2r, t0i - t2i},
                           {t1r + sign * t3i, t1i - sign * t3r}};
        for (auto& v : y) {
          for (int32_t& c : v) c = scaled ? ((c + 2) >> 2) : sat16(c);
        }
        Cx out[4] = {{y[0][0], y[0][1]}, {y[1][0], y[1][1]}, {y[2][0], y[2][1]}, {y[3][0], y[3][1]}};
        for (int r = 1; r < 4; ++r) {
          const int32_t idx = (r * j * stride) % kTwiddlePoints;
          out[r] = rotate(out[r].re, out[r].im, qemoug_fft_twiddles_512[2 * idx], sign * qemoug_fft_twiddles_512[2 * idx + 1]);
        }
        // Outputs 0, 2, 1, 3: bit-reversed within the butterfly.
        const Cx order[4] = {out[0], out[2], out[1], out[3]};
        int16_t* dst[4] = {p0, p1, p2, p3};
        for (int r = 0; r < 4; ++r) {
          dst[r][0] = static_cast<int16_t>(order[r].re);
          dst[r][1] = static_cast<int16_t>(order[r].im);
        }
      }
    }
  }
  if (span == 2) {
    for (int32_t base = 0; base < points; base += 2) {
      int16_t* a = data + 2 * base;
      int16_t* b = a + 2;
      const int32_t sr = a[0] + b[0], si = a[1] + b[1], dr = a[0] - b[0], di = a[1] - b[1];
      a[0] = static_cast<int16_t>(scaled ? (sr + 1) >> 1 : sat16(sr));
      a[1] = static_cast<int16_t>(scaled ? (si + 1) >> 1 : sat16(si));
      b[0] = static_cast<int16_t>(scaled ? (dr + 1) >> 1 : sat16(dr));
      b[1] = static_cast<int16_t>(scaled ? (di + 1) >> 1 : sat16(di));
    }
  }
  data_swap(data, points);
}

void qemoug_radix4_scaled(int16_t* data, int32_t points) { qemoug_fft_radix_4(data, points, 1); }
void qemoug_radix4_unscaled(int16_t* data, int32_t points) { qemoug_fft_radix_4(data, points, 0); }

}  // extern "C"

namespace qemo {
namespace {

// Complex point k and its mirror m - k of a split: A = Z[k], B = conj Z[m-k],
// S = A + B.
struct SplitPair {
  int16_t* zk;
  int16_t* zm;
  int64_t ar, ai, br, bi, sr, si;
};

SplitPair pair_at(int16_t* out, int32_t m, int32_t k) {
  SplitPair p{out + 2 * k, out + 2 * (m - k), 0, 0, 0, 0, 0, 0};
  p.ar = p.zk[0];
  p.ai = p.zk[1];
  p.br = p.zm[0];
  p.bi = -p.zm[1];
  p.sr = p.ar + p.br;
  p.si = p.ai + p.bi;
  return p;
}

// The two halves of a split butterfly: zk = (s + t) / 2, zm = conj(s - t) / 2,
// each part saturated.
void store_pair(int16_t* zk, int16_t* zm, int64_t sr, int64_t si, int64_t tr, int64_t ti) {
  zk[0] = sat16((sr + tr) >> 1);
  zk[1] = sat16((si + ti) >> 1);
  zm[0] = sat16((sr - tr) >> 1);
  zm[1] = sat16(-((si - ti) >> 1));
}

// Bin N/4 (complex point m/2) pairs with itself: it only takes its conjugate.
void conjugate_middle(int16_t* out, int32_t m) {
  int16_t* mid = out + m;
  mid[1] = mid[1] == kMin16 ? static_cast<int16_t>(kMax16) : static_cast<int16_t>(-mid[1]);
}

}  // namespace

// Forward split of the m = n/2 complex points in out (already transformed)
// into n/2 real-signal bins; twiddle k at table index k x steps / n.
void split_forward(int16_t* out, int32_t n, const int16_t* table, int32_t steps) {
  const int32_t m = n / 2;
  const int32_t stride = steps / n;
  // Pairs (k, m-k): A = Z[k], B = conj Z[m-k]; X[k] = (A + B + W^k (-i)(A - B)) / 2,
  // X[m-k] = conj(A + B - W^k (-i)(A - B)) / 2, W = e^{-2 pi i/N}.
  for (int32_t k = 1; k < m / 2; ++k) {
    const SplitPair p = pair_at(out, m, k);
    const int64_t fr = p.ai - p.bi, fi = -(p.ar - p.br);  // -i (A - B)
    const int32_t c = table[2 * k * stride], s = table[2 * k * stride + 1];
    const cplx32 t = cmul_q15_round_sum({static_cast<int32_t>(fr), static_cast<int32_t>(fi)}, {c, -s});
    const int64_t tr = t.re, ti = t.im;  // (fr + i fi)(c - i s)
    store_pair(p.zk, p.zm, p.sr, p.si, tr, ti);
  }
  conjugate_middle(out, m);
  out[0] = out[1] = 0;
  out[2 * (m - 1)] = out[2 * (m - 1) + 1] = 0;
}

// Inverse split: n/2 bins (bin n/2 taken as zero) into m complex points.
void split_inverse(int16_t* out, int32_t n, const int16_t* table, int32_t steps) {
  const int32_t m = n / 2;
  // Bin N/2 is taken as zero. Pairs (k, m-k): A = X[k], B = conj X[m-k];
  // Z[k] = (A + B + i W^-k (A - B)) / 2, Z[m-k] = conj(A + B - i W^-k (A - B)) / 2.
  const int64_t x0r = out[0], x0i = out[1];
  out[0] = sat16((x0r - x0i) >> 1);
  out[1] = sat16((x0i + x0r) >> 1);
  const int32_t stride = steps / n;
  for (int32_t k = 1; k < m / 2; ++k) {
    const SplitPair p = pair_at(out, m, k);
    const int64_t dr = p.ar - p.br, di = p.ai - p.bi;
    const int32_t c = table[2 * k * stride], s = table[2 * k * stride + 1];
    // W^-k (A - B), then times i.
    const cplx32 w = cmul_q15_round_sum({static_cast<int32_t>(dr), static_cast<int32_t>(di)}, {c, s});
    const int64_t tr = -int64_t{w.im}, ti = w.re;
    store_pair(p.zk, p.zm, p.sr, p.si, tr, ti);
  }
  conjugate_middle(out, m);
}

}  // namespace qemo

extern "C" {

void qemoug_fft_real_to_complex(const int16_t* in, int16_t* out, int32_t n) {
  if (in != out) std::memmove(out, in, sizeof(int16_t) * n);
  qemoug_radix4_scaled(out, n / 2);
  split_forward(out, n, qemoug_factors1024, kFactorsSteps);
}

void qemoug_fft_complex_to_real(const int16_t* in, int16_t* out, int32_t n) {
  if (in != out) std::memmove(out, in, sizeof(int16_t) * n);
  split_inverse(out, n, qemoug_factors1024, kFactorsSteps);
  qemoug_radix4_unscaled(out, n / 2);
}

// Mixed radix: three interleaved radix-4 transforms of points/3, joined by
// radix-3 butterflies. Forward scales by 1/points overall (1/3 here).
void qemoug_fft384(int16_t* data, int16_t* scratch, int32_t scaled, int32_t points) {
  const int32_t p = points / 3;
  const int32_t sign = scaled ? -1 : 1;
  for (int r = 0; r < 3; ++r) {
    int16_t* seq = scratch + 2 * r * p;
    for (int32_t k = 0; k < p; ++k) {
      seq[2 * k] = data[2 * (3 * k + r)];
      seq[2 * k + 1] = data[2 * (3 * k + r) + 1];
    }
    qemoug_fft_radix_4(seq, p, scaled);
    if (scaled) {
      for (int32_t k = 0; k < 2 * p; ++k) seq[k] = mul_q15_round(seq[k], kOneThirdQ15);
    }
  }
  const int32_t stride = kFactors768Steps / points;
  const int16_t* s0 = scratch;
  const int16_t* s1 = scratch + 2 * p;
  const int16_t* s2 = scratch + 4 * p;
  for (int32_t k = 0; k < p; ++k) {
    const int32_t i1 = k * stride, i2 = 2 * k * stride;
    const Cx t1 = rotate(s1[2 * k], s1[2 * k + 1], qemoug_factors768[2 * i1], sign * qemoug_factors768[2 * i1 + 1]);
    const Cx t2 = rotate(s2[2 * k], s2[2 * k + 1], qemoug_factors768[2 * i2], sign * qemoug_factors768[2 * i2 + 1]);
    const int64_t sr = t1.re + t2.re, si = t1.im + t2.im;
    const int64_t dr = t1.re - t2.re, di = t1.im - t2.im;
    // X1 = S0 - s/2 + sign i (sqrt 3 / 2) d, X2 = S0 - s/2 - sign i (sqrt 3 / 2) d.
    const int64_t hr = s0[2 * k] - (sr >> 1), hi = s0[2 * k + 1] - (si >> 1);
    const int64_t qr = (-di * kSin60Q16 * sign) >> 16, qi = (dr * kSin60Q16 * sign) >> 16;
    data[2 * k] = sat16(s0[2 * k] + sr);
    data[2 * k + 1] = sat16(s0[2 * k + 1] + si);
    data[2 * (k + p)] = sat16(hr + qr);
    data[2 * (k + p) + 1] = sat16(hi + qi);
    data[2 * (k + 2 * p)] = sat16(hr - qr);
    data[2 * (k + 2 * p) + 1] = sat16(hi - qi);
  }
}

void qemoug_fft_real_to_complex_768(qemoug_context* ctx, const int16_t* in, int16_t* out, int32_t n) {
  if (in != out) std::memmove(out, in, sizeof(int16_t) * n);
  qemoug_fft384(out, ctx->fft_scratch, 1, n / 2);
  split_forward(out, n, qemoug_factors768, kFactors768Steps);
}

void qemoug_fft_complex_to_real_768(qemoug_context* ctx, const int16_t* in, int16_t* out, int32_t n) {
  if (in != out) std::memmove(out, in, sizeof(int16_t) * n);
  split_inverse(out, n, qemoug_factors768, kFactors768Steps);
  qemoug_fft384(out, ctx->fft_scratch, 0, n / 2);
}

}  // extern "C"
