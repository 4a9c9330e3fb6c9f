// Fuzz target: any shapes, band radius and values (NaN, infinities and rows
// of zeros included) must give the same distance from the band-only
// evaluation as from the whole-grid definition, bit for bit, and never read
// outside the matrices.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ostrel-hotword-lib/src/personal/dtw.h"

using ostrel::personal::DtwDistance;
using ostrel::personal::DtwScratch;
using ostrel::personal::MatrixView;
using ostrel::personal::PlainDtwDistance;
using ostrel::personal::RowNorms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const std::size_t n_t = 1 + data[0] % 48;
  const std::size_t n_w = 1 + data[1] % 48;
  const std::size_t cols = data[2] % 9;
  std::uint32_t band;
  std::memcpy(&band, data + 3, 4);
  if (data[3] & 1) band %= 64;  // mostly narrow bands, sometimes any radius
  data += 7;
  size -= 7;
  // Values from the remaining bytes, one byte each: a small table with the
  // awkward ones, repeated cyclically (zeros when there are no bytes).
  static const float kValues[16] = {0.0f, 1.0f, -1.0f, 0.5f, -2.5f, 3.0f, 1e-20f, -1e20f,
                                    7.0f, -0.25f, 2.0f, NAN, INFINITY, -INFINITY, 1e-38f, 0.0f};
  auto fill = [&](std::vector<float>& m, std::size_t offset) {
    for (std::size_t k = 0; k < m.size(); ++k) m[k] = size ? kValues[data[(offset + k) % size] % 16] : 0.0f;
  };
  std::vector<float> t(n_t * cols), w(n_w * cols);
  fill(t, 0);
  fill(w, t.size());
  const MatrixView tv{t.data(), n_t, cols};
  const MatrixView wv{w.data(), n_w, cols};
  std::vector<float> norms;
  RowNorms(tv, norms);
  DtwScratch scratch;
  const float fast = DtwDistance(tv, norms, wv, band, scratch);
  const float plain = PlainDtwDistance(tv, wv, band);
  const bool same = std::isnan(plain) ? std::isnan(fast) : fast == plain;
  if (!same) std::abort();
  return 0;
}
