// 16-bit fixed-point FFTs of the filter bank: a radix-4 complex transform
// (scaled by 1/4 per stage forward, unscaled inverse, sums saturated) and the
// real-signal split around it.
//
// Scaling: qemoug_fft_real_to_complex gives X[k] = DFT_N(x)[k] / (N/2) for
// bins 0..N/2-1 (bins 0 and N/2-1 zeroed); qemoug_fft_complex_to_real
// inverts it exactly in real arithmetic (bin N/2 taken as zero).
#ifndef CANTORIX_QEMO_FFT_H
#define CANTORIX_QEMO_FFT_H

#include <cstdint>

struct qemoug_context;

extern "C" {
// In-place complex FFT of `points` (32..512, a power of two) interleaved
// (re, im) pairs; scaled = forward with 1/4 per stage, else inverse unscaled.
void qemoug_fft_radix_4(int16_t* data, int32_t points, int32_t scaled);
void qemoug_radix4_scaled(int16_t* data, int32_t points);
void qemoug_radix4_unscaled(int16_t* data, int32_t points);
// Bit-reversal reordering of `points` complex pairs.
void data_swap(int16_t* data, int32_t points);
// N = 128, 256, 512 real samples <-> N/2 complex bins (in and out may alias).
void qemoug_fft_real_to_complex(const int16_t* in, int16_t* out, int32_t n);
void qemoug_fft_complex_to_real(const int16_t* in, int16_t* out, int32_t n);
// The 24 kHz path: N = 384 (or 768) through the mixed-radix transform; the
// context lends its FFT scratch.
void qemoug_fft384(int16_t* data, int16_t* scratch, int32_t scaled, int32_t points);
void qemoug_fft_real_to_complex_768(qemoug_context* ctx, const int16_t* in, int16_t* out, int32_t n);
void qemoug_fft_complex_to_real_768(qemoug_context* ctx, const int16_t* in, int16_t* out, int32_t n);
}

#endif  // CANTORIX_QEMO_FFT_H
