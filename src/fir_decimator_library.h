#ifndef CANTORIX_SRC_FIR_DECIMATOR_LIBRARY_H
#define CANTORIX_SRC_FIR_DECIMATOR_LIBRARY_H

// The FIR decimator library of the capture nodes: the real Ne10 on ARM builds
// (CANTORIX_REAL_NE10, libne10-dev), our stand-in with Ne10's calling shape
// elsewhere. The calls below hide where they differ: Ne10 takes its pointers
// non-const (it writes neither the taps nor the input).
//
// On ARM the decimation runs Ne10's plain C implementation: Debian 12's
// NEON one (what ne10_init selects on a NEON board) does not give this
// filter's output for our 545 taps, at any phase, while the C one matches a
// direct convolution to float rounding (the decimation test holds both
// libraries to scipy).

#include <cstdint>

#if CANTORIX_REAL_NE10
#include <NE10.h>
#else
#include "ne10_fir_decimate.h"
#endif

namespace cantorix {

// Selects the implementation for this machine; false when that fails.
inline bool InitFirDecimatorLibrary() { return ne10_init() == NE10_OK; }

// One decimator with zero state over the caller's taps and state array
// (tap_count + block - 1 floats); false when the set-up is refused.
inline bool InitFirDecimator(ne10_fir_decimate_instance_f32_t* instance, std::uint16_t tap_count,
                             std::uint8_t factor, const float* taps, float* state, std::uint32_t block) {
  return ne10_fir_decimate_init_float(instance, tap_count, factor, const_cast<float*>(taps), state, block) ==
         NE10_OK;
}

// Decimates `count` inputs (a multiple of the factor, at most the set-up
// block) into count / factor outputs.
inline void RunFirDecimator(const ne10_fir_decimate_instance_f32_t* instance, const float* in, float* out,
                            std::uint32_t count) {
#if CANTORIX_REAL_NE10
  ne10_fir_decimate_float_c(instance, const_cast<float*>(in), out, count);
#else
  ne10_fir_decimate_float_neon(instance, in, out, count);
#endif
}

}  // namespace cantorix

#endif  // CANTORIX_SRC_FIR_DECIMATOR_LIBRARY_H
