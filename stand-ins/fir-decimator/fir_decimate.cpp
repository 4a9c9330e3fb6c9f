#include "ne10_fir_decimate.h"

#include <cstring>

namespace {

// Outputs computed per pass; the accumulators stay in registers or L1.
constexpr uint32_t kOutputChunk = 64;

// acc[m] += c * src[stride * m] for m < count: independent accumulators, so
// the loop vectorises without reassociating any sum. A constant stride lets
// the compiler turn the strided loads into shuffles.
template <uint32_t kStride>
inline void AccumulateTap(float c, const float* __restrict src, float* __restrict acc, uint32_t count) {
  for (uint32_t m = 0; m < count; ++m) acc[m] += c * src[kStride * m];
}

inline void AccumulateTapAnyStride(float c, const float* __restrict src, float* __restrict acc,
                                   uint32_t count, uint32_t stride) {
  for (uint32_t m = 0; m < count; ++m) acc[m] += c * src[stride * m];
}

}  // namespace

// One portable implementation: there is nothing to select or remember.
ne10_result_t ne10_init(void) { return NE10_OK; }

ne10_result_t ne10_fir_decimate_init_float(ne10_fir_decimate_instance_f32_t* S, uint16_t numTaps,
                                           uint8_t M, const float* pCoeffs, float* pState,
                                           uint32_t blockSize) {
  if (S == nullptr || M == 0 || numTaps == 0 || pCoeffs == nullptr || pState == nullptr ||
      blockSize % M != 0) {
    return NE10_ERR;
  }
  S->M = M;
  S->numTaps = numTaps;
  S->pCoeffs = pCoeffs;
  S->pState = pState;
  S->blockSize = blockSize;
  std::memset(pState, 0, (static_cast<size_t>(numTaps) + blockSize - 1) * sizeof(float));
  return NE10_OK;
}

ne10_result_t ne10_fir_decimate_float_neon(const ne10_fir_decimate_instance_f32_t* S,
                                           const float* pSrc, float* pDst, uint32_t blockSize) {
  if (S == nullptr || pSrc == nullptr || pDst == nullptr || blockSize > S->blockSize ||
      blockSize % S->M != 0) {
    return NE10_ERR;
  }
  const uint32_t history = S->numTaps - 1u;
  const uint32_t factor = S->M;
  float* state = S->pState;
  // state = [last `history` inputs | this block]; input i of the block is
  // state[history + i], so x[factor*m - k] is state[history + factor*m - k].
  std::memcpy(state + history, pSrc, blockSize * sizeof(float));

  const uint32_t outputs = blockSize / factor;
  for (uint32_t first = 0; first < outputs; first += kOutputChunk) {
    const uint32_t count = outputs - first < kOutputChunk ? outputs - first : kOutputChunk;
    float acc[kOutputChunk] = {};
    const float* base = state + history + factor * first;
    for (uint32_t k = 0; k < S->numTaps; ++k) {
      const float c = S->pCoeffs[k];
      if (c == 0.0f) continue;
      if (factor == 3) {
        AccumulateTap<3>(c, base - k, acc, count);
      } else {
        AccumulateTapAnyStride(c, base - k, acc, count, factor);
      }
    }
    std::memcpy(pDst + first, acc, count * sizeof(float));
  }
  // Keep the newest `history` inputs for the next block.
  std::memmove(state, state + blockSize, history * sizeof(float));
  return NE10_OK;
}
