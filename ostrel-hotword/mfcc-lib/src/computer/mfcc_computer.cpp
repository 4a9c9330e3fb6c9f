/*
 * Builds everything that depends only on the MFCC options once, then turns each prepared frame
 * into one row of cepstral coefficients. create validates the options, builds the mel bank, takes
 * an FFT plan for half the padded window, and builds a cepstral matrix with the lifter multiplied
 * into its rows. compute passes the frame through the real FFT, the power spectrum, the mel
 * filters, a floor at f32 epsilon and a natural log, then multiplies the result by that matrix. It
 * writes only into the caller's Scratch and row.
 */
#include "mfcc-lib/src/computer/mfcc_computer.h"

#include <cassert>
#include <cmath>
#include <numbers>

#include "mfcc-lib/src/maths/maths.h"

namespace ostrel::mfcc {
namespace {

// Weight of coefficient i is 1 + (q/2)·sin(pi·i/q); q of 0 returns all ones, which also avoids
// dividing by zero. Example: q=22 gives 1 for i=0 and 1 + 11·sin(pi/2) = 12 for i=11.
std::vector<float> Lifter(uint32_t num_ceps, float q) {
  std::vector<float> c(num_ceps, 1.0f);
  if (q == 0.0f) return c;
  const float pi = std::numbers::pi_v<float>;
  for (uint32_t i = 0; i < num_ceps; ++i) c[i] = 1.0f + (q / 2.0f) * std::sin(pi * static_cast<float>(i) / q);
  return c;
}

// Row 0: sqrt(1/B) * c[0]; row k: c[k] * f32(cos((pi/B)(j+0.5)k) * sqrt(2/B)),
// the cosine and product in double, the square roots in single precision.
MatrixF32 CepstralMatrix(uint32_t num_ceps, uint32_t num_bins, const std::vector<float>& lifter) {
  MatrixF32 d(num_ceps, num_bins);
  const float b = static_cast<float>(num_bins);
  // Row 0 is constant across bins; with any q, lifter[0] is 1 because sin(0) is 0. This needs
  // num_ceps ≥ 1 and num_bins ≥ 1, which create guarantees before calling.
  const float row0 = std::sqrt(1.0f / b) * lifter[0];
  // The square root is taken in float and only then widened, so the scale carries single-precision
  // rounding into the double product.
  const double scale = static_cast<double>(std::sqrt(2.0f / b));
  const double pi_over_b = std::numbers::pi / static_cast<double>(num_bins);
  for (uint32_t j = 0; j < num_bins; ++j) d(0, j) = row0;
  for (uint32_t k = 1; k < num_ceps; ++k) {
    for (uint32_t j = 0; j < num_bins; ++j) {
      const double v = std::cos(pi_over_b * (static_cast<double>(j) + 0.5) * static_cast<double>(k)) * scale;
      d(k, j) = lifter[k] * static_cast<float>(v);
    }
  }
  return d;
}

}  // namespace

// fft_ and packed_ are sized from the plan length L, which is half the padded window. packed_
// holds 2L floats, power_ holds L+1 bins (DC through Nyquist), and mel_energies_ holds one entry
// per filter.
MfccComputer::Scratch::Scratch(const MfccComputer& computer)
    : fft_(computer.fft_->length()),
      packed_(2 * computer.fft_->length()),
      power_(computer.fft_->length() + 1),
      mel_energies_(computer.mel_banks_.bins.size()) {}

Result<MfccComputer> MfccComputer::create(const MfccOptions& options) {
  // The order of the checks decides which message a set of several bad options reports: size
  // limits, mel bin count, zero window with rounding, odd padded size, band edges, then num_ceps.
  OSTREL_TRY(check_size_limits(options));
  const std::vector<float> lifter = Lifter(options.num_ceps, options.cepstral_lifter);
  if (options.mel_options.num_bins < 3) return Error("MelBank: Must have at least 3 mel bins");
  const FrameExtractionOptions& frame = options.frame_options;
  if (frame.window_size() == 0 && frame.round_to_power_of_two) {
    return Error("Frame length must be at least one sample to round it to a power of two");
  }
  const uint32_t padded = frame.padded_window_size();
  // The complex FFT below runs on padded/2 points, so an odd padded size is refused here. Example:
  // 400 becomes a 200-point plan.
  if (padded % 2 != 0) return Error("Padded window size needs to be a power of two");
  OSTREL_TRY_ASSIGN(MelBanks banks, MelBanks::create(options.mel_options, frame));
  if (options.num_ceps == 0) return Error("Number of cepstral coefficients must be at least 1");

  MfccComputer computer;
  computer.options_ = options;
  // An energy floor of 0 or below turns flooring off; otherwise its log is taken once here instead
  // of per frame.
  computer.use_energy_floor_ = options.energy_floor > 0.0f;
  computer.log_energy_floor_ = computer.use_energy_floor_ ? std::log(options.energy_floor) : 0.0f;
  // The plan is held through a shared pointer to const, so copies of the computer share one plan.
  computer.fft_ = ComplexFftPlan::get(padded / 2);
  computer.mel_banks_ = std::move(banks);
  computer.dct_ = CepstralMatrix(options.num_ceps, options.mel_options.num_bins, lifter);
  return computer;
}

void MfccComputer::compute(std::optional<float> log_energy, std::span<const float> frame, std::span<float> row,
                           Scratch& scratch) const {
  assert(frame.size() == 2 * fft_->length());
  assert(row.size() == options_.num_ceps);
  real_spectrum(*fft_, frame, scratch.fft_, scratch.packed_);
  power_spectrum(scratch.packed_, scratch.power_);
  mel_banks_.compute(scratch.power_, scratch.mel_energies_);
  // Flooring before the log keeps a silent filter at ln(2^-23) ≈ -15.94 instead of -inf.
  MathsVector::apply_floor(scratch.mel_energies_, kF32Epsilon);
  MathsVector::apply_ln(scratch.mel_energies_);
  const std::span<const float> log_mel = scratch.mel_energies_;
  // Each coefficient is the dot product of matrix row k with the log mel energies, summed in index
  // order in f32.
  for (size_t k = 0; k < dct_.rows(); ++k) {
    const std::span<const float> d = dct_.row(k);
    float sum = 0.0f;
    for (size_t j = 0; j < d.size(); ++j) sum += d[j] * log_mel[j];
    row[k] = sum;
  }
  // The supplied log energy replaces coefficient 0. A NaN fails the comparison below and so passes
  // through unchanged.
  if (log_energy) {
    float e = *log_energy;
    if (use_energy_floor_ && e < log_energy_floor_) e = log_energy_floor_;
    row[0] = e;
  }
}

void MfccComputer::compute(std::optional<float> log_energy, std::span<const float> frame,
                           std::span<float> row) const {
  // Allocates fresh buffers on every call.
  Scratch scratch(*this);
  compute(log_energy, frame, row, scratch);
}

}  // namespace ostrel::mfcc
