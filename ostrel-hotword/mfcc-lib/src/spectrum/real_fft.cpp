#include "mfcc-lib/src/spectrum/real_fft.h"

#include <fftw3.h>

#include <cassert>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <numbers>

#include "mfcc-lib/src/maths/lane_clones.h"

namespace ostrel::mfcc {
namespace {

std::mutex& PlannerMutex() {
  static std::mutex m;
  return m;
}

float* AllocComplex(uint32_t length) {
  void* p = fftwf_malloc(sizeof(fftwf_complex) * (length == 0 ? 1 : length));
  if (p == nullptr) throw std::bad_alloc();  // exhausted memory ends the process
  std::memset(p, 0, sizeof(fftwf_complex) * (length == 0 ? 1 : length));
  return static_cast<float*>(p);
}

}  // namespace

ComplexFftPlan::ComplexFftPlan(uint32_t length) : length_(length) {
  // Called with the planner mutex held. FFTW_ESTIMATE keeps the plan (and so
  // the results) independent of timing measurements.
  float* in = AllocComplex(length);
  float* out = AllocComplex(length);
  plan_ = fftwf_plan_dft_1d(static_cast<int>(length), reinterpret_cast<fftwf_complex*>(in),
                            reinterpret_cast<fftwf_complex*>(out), FFTW_FORWARD, FFTW_ESTIMATE);
  fftwf_free(in);
  fftwf_free(out);
  if (plan_ == nullptr) throw std::bad_alloc();
  // w_k starts at 1 and is multiplied by the f32 pair (cos, sin)(-2 pi / N)
  // at each step, before its use at k.
  const double angle = -2.0 * std::numbers::pi / (2.0 * static_cast<double>(length));
  const float step_re = static_cast<float>(std::cos(angle));
  const float step_im = static_cast<float>(std::sin(angle));
  float w_re = 1.0f;
  float w_im = 0.0f;
  split_twiddles_.reserve(length / 2 * 2);
  for (uint32_t k = 1; k <= length / 2; ++k) {
    const float next_re = w_re * step_re - w_im * step_im;
    const float next_im = w_re * step_im + w_im * step_re;
    w_re = next_re;
    w_im = next_im;
    split_twiddles_.push_back(w_re);
    split_twiddles_.push_back(w_im);
  }
}

ComplexFftPlan::~ComplexFftPlan() {
  std::lock_guard<std::mutex> lock(PlannerMutex());
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

std::shared_ptr<const ComplexFftPlan> ComplexFftPlan::get(uint32_t length) {
  assert(length >= 1);
  // Plans live for the process: the engine uses a handful of power-of-two
  // lengths, and keeping them avoids re-planning at every detector creation.
  static std::map<uint32_t, std::shared_ptr<const ComplexFftPlan>>* cache =
      new std::map<uint32_t, std::shared_ptr<const ComplexFftPlan>>();
  std::lock_guard<std::mutex> lock(PlannerMutex());
  auto it = cache->find(length);
  if (it != cache->end()) return it->second;
  std::shared_ptr<const ComplexFftPlan> plan(new ComplexFftPlan(length), [](const ComplexFftPlan* p) {
    delete p;
  });
  cache->emplace(length, plan);
  return plan;
}

void ComplexFftPlan::execute(float* in, float* out) const {
  fftwf_execute_dft(static_cast<fftwf_plan>(plan_), reinterpret_cast<fftwf_complex*>(in),
                    reinterpret_cast<fftwf_complex*>(out));
}

FftBuffers::FftBuffers(uint32_t complex_length) : in_(AllocComplex(complex_length)), out_(AllocComplex(complex_length)) {}

FftBuffers::~FftBuffers() {
  fftwf_free(in_);
  fftwf_free(out_);
}

OSTREL_LANE_CLONES
void real_spectrum(const ComplexFftPlan& plan, std::span<const float> frame, FftBuffers& buffers,
                   std::span<float> packed) {
  const uint32_t m_len = plan.length();
  [[maybe_unused]] const uint32_t n_len = 2 * m_len;
  assert(frame.size() == n_len && packed.size() == n_len);
  // z[m] = x[2m] + i x[2m+1]: the frame is already laid out as complex pairs.
  std::memcpy(buffers.in(), frame.data(), sizeof(float) * n_len);
  plan.execute(buffers.in(), buffers.out());
  const float* z = buffers.out();
  auto re = [z](uint32_t k) { return z[2 * k]; };
  auto im = [z](uint32_t k) { return z[2 * k + 1]; };

  packed[0] = re(0) + im(0);  // DC
  packed[1] = re(0) - im(0);  // Nyquist
  const float* const twiddle = plan.split_twiddles().data();
  // X[k] = E + w O and X[k'] = conj(E - w O), k' = M - k.
  auto split = [&](uint32_t k, float& e_re, float& e_im, float& wo_re, float& wo_im) {
    const float w_re = twiddle[2 * (k - 1)];
    const float w_im = twiddle[2 * (k - 1) + 1];
    const uint32_t kk = m_len - k;
    e_re = (re(k) + re(kk)) * 0.5f;
    e_im = (im(k) - im(kk)) * 0.5f;
    const float o_re = (im(k) + im(kk)) * 0.5f;
    const float o_im = -(re(k) - re(kk)) * 0.5f;
    wo_re = w_re * o_re - w_im * o_im;
    wo_im = w_re * o_im + w_im * o_re;
  };
  float e_re, e_im, wo_re, wo_im;
  // Below M/2 every k has a partner k' above it: no branch in the loop.
  for (uint32_t k = 1; k <= (m_len - 1) / 2; ++k) {
    split(k, e_re, e_im, wo_re, wo_im);
    packed[2 * k] = e_re + wo_re;
    packed[2 * k + 1] = e_im + wo_im;
    packed[2 * (m_len - k)] = e_re - wo_re;
    packed[2 * (m_len - k) + 1] = -(e_im - wo_im);
  }
  if (m_len % 2 == 0 && m_len >= 2) {  // k = M/2 is its own partner
    const uint32_t k = m_len / 2;
    split(k, e_re, e_im, wo_re, wo_im);
    packed[2 * k] = e_re + wo_re;
    packed[2 * k + 1] = e_im + wo_im;
  }
}

void power_spectrum(std::span<const float> packed, std::span<float> power) {
  const size_t half = packed.size() / 2;
  assert(power.size() == half + 1);
  power[0] = packed[0] * packed[0];
  power[half] = packed[1] * packed[1];
  for (size_t k = 1; k < half; ++k) {
    const float r = packed[2 * k];
    const float i = packed[2 * k + 1];
    power[k] = r * r + i * i;
  }
}

}  // namespace ostrel::mfcc
