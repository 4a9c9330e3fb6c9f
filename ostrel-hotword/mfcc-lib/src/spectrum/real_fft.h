// Real spectrum of a frame through a half-length complex FFT (FFTW single
// precision), and the power spectrum from it.
//
// Plans are made once per length, under a process-wide lock (FFTW's planner
// is not thread-safe), and then shared read-only: executing a plan on
// caller-owned buffers is thread-safe.
#ifndef OSTREL_MFCC_SPECTRUM_REAL_FFT_H
#define OSTREL_MFCC_SPECTRUM_REAL_FFT_H

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ostrel::mfcc {

// Forward complex FFT of a fixed length: Z[k] = sum z[m] e^(-2 pi i k m / M),
// unscaled.
class ComplexFftPlan {
 public:
  // The shared plan of this length (length >= 1), made on first request.
  static std::shared_ptr<const ComplexFftPlan> get(uint32_t length);

  uint32_t length() const { return length_; }
  // in and out: `length` interleaved (re, im) pairs, allocated by FftBuffers.
  void execute(float* in, float* out) const;
  // The twiddles w_k = e^(-2 pi i k / N), N = 2 * length, of the split into
  // the real spectrum, for k = 1 .. length / 2 as (re, im) pairs: computed
  // once here by the split's own step-by-step product, so that every frame
  // reads the very values that product gives.
  const std::vector<float>& split_twiddles() const { return split_twiddles_; }

  ComplexFftPlan(const ComplexFftPlan&) = delete;
  ComplexFftPlan& operator=(const ComplexFftPlan&) = delete;
  ~ComplexFftPlan();

 private:
  explicit ComplexFftPlan(uint32_t length);
  uint32_t length_;
  void* plan_;  // fftwf_plan
  std::vector<float> split_twiddles_;
};

// SIMD-aligned input and output buffers of one complex FFT length; owned by
// whoever runs the transform (one per thread).
class FftBuffers {
 public:
  explicit FftBuffers(uint32_t complex_length);
  ~FftBuffers();
  FftBuffers(const FftBuffers&) = delete;
  FftBuffers& operator=(const FftBuffers&) = delete;

  float* in() { return in_; }
  float* out() { return out_; }

 private:
  float* in_;
  float* out_;
};

// N-point real spectrum of `frame` (N = 2 * plan.length() samples), packed as
// X[0], X[N/2], Re X[1], Im X[1], ..., Re X[N/2-1], Im X[N/2-1] into `packed`
// (N values).
void real_spectrum(const ComplexFftPlan& plan, std::span<const float> frame, FftBuffers& buffers,
                   std::span<float> packed);

// Power spectrum P[0..N/2] (N/2 + 1 values) from the packed real spectrum.
void power_spectrum(std::span<const float> packed, std::span<float> power);

}  // namespace ostrel::mfcc

#endif  // OSTREL_MFCC_SPECTRUM_REAL_FFT_H
