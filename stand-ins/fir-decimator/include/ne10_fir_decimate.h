#ifndef CANTORIX_STAND_INS_NE10_FIR_DECIMATE_H
#define CANTORIX_STAND_INS_NE10_FIR_DECIMATE_H

// Floating-point FIR decimator with Ne10's calling shape.
//
// One instance per channel. The caller owns the taps and a state array of
// tap_count + block_size - 1 floats; the state carries the last tap_count - 1
// inputs from one block to the next, so a stream cut into blocks gives the
// same output as the whole stream at once. Output m of a block is aligned
// with the first input of its group of `factor` inputs:
//
//   y[m] = sum_{k=0}^{tap_count-1} coeffs[k] * x[factor*m - k]
//
// (taps in natural order, x = 0 before the first input). Taps that are
// exactly zero are skipped; results are otherwise summed in tap order, so
// they do not depend on how the compiler vectorises the loop.
//
// No allocation, no locks, no global state.

#include <stdint.h>

typedef enum { NE10_OK = 0, NE10_ERR = -1 } ne10_result_t;

typedef struct {
  uint8_t M;            // decimation factor
  uint16_t numTaps;
  const float* pCoeffs; // numTaps taps, not owned
  float* pState;        // numTaps + blockSize - 1 floats, not owned
  uint32_t blockSize;   // inputs per call, a multiple of M
} ne10_fir_decimate_instance_f32_t;

// Selects the implementation for this machine; NE10_OK once that is done.
ne10_result_t ne10_init(void);

// Fills the instance and zeroes the state. NE10_ERR when blockSize is not a
// multiple of M, M is 0 or there are no taps.
ne10_result_t ne10_fir_decimate_init_float(ne10_fir_decimate_instance_f32_t* S, uint16_t numTaps,
                                           uint8_t M, const float* pCoeffs, float* pState,
                                           uint32_t blockSize);

// Decimates blockSize inputs from pSrc into blockSize / M outputs at pDst.
// blockSize must be a multiple of M and at most the block size given at
// set-up; otherwise nothing is done and NE10_ERR is returned.
ne10_result_t ne10_fir_decimate_float_neon(const ne10_fir_decimate_instance_f32_t* S,
                                           const float* pSrc, float* pDst, uint32_t blockSize);

#endif  // CANTORIX_STAND_INS_NE10_FIR_DECIMATE_H
