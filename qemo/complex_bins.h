// Complex bins of a channel spectrum as values: a spectrum is an int16_t
// array of (real, imaginary) pairs, bin j at [2j] and [2j + 1].
#ifndef CANTORIX_QEMO_COMPLEX_BINS_H
#define CANTORIX_QEMO_COMPLEX_BINS_H

#include <cstdint>

#include "fixed_point.h"

namespace qemo {

inline cplx16 bin_at(const int16_t* spectrum, int j) { return {spectrum[2 * j], spectrum[2 * j + 1]}; }

inline void set_bin(int16_t* spectrum, int j, cplx16 z) {
  spectrum[2 * j] = z.re;
  spectrum[2 * j + 1] = z.im;
}

// re^2 + im^2, exact (up to 2^31).
inline int64_t bin_power(cplx16 z) { return int64_t{z.re} * z.re + int64_t{z.im} * z.im; }

}  // namespace qemo

#endif  // CANTORIX_QEMO_COMPLEX_BINS_H
