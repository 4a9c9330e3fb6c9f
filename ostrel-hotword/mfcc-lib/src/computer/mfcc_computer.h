// One frame of samples in, one row of mel-frequency cepstral coefficients out.
//
// Everything that depends only on the options (lifter, mel filters, cepstral
// matrix with the lifter folded in, FFT plan, ln of the energy floor) is built
// in `create`; `compute` only reads the computer, so one computer may serve
// several threads, each with its own Scratch.
//
// Usage:
//   auto computer = MfccComputer::create(options);   // Result<MfccComputer>
//   MfccComputer::Scratch scratch(computer.value());
//   computer.value().compute(log_energy, frame /* padded_window_size */, row /* num_ceps */, scratch);
#ifndef OSTREL_MFCC_COMPUTER_MFCC_COMPUTER_H
#define OSTREL_MFCC_COMPUTER_MFCC_COMPUTER_H

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mfcc-lib/src/maths/matrix.h"
#include "mfcc-lib/src/mel/mel_banks.h"
#include "mfcc-lib/src/options/mfcc_options.h"
#include "mfcc-lib/src/spectrum/real_fft.h"
#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::mfcc {

class MfccComputer {
 public:
  // Per-caller working memory of `compute`, sized once for a computer.
  class Scratch {
   public:
    explicit Scratch(const MfccComputer& computer);

   private:
    friend class MfccComputer;
    FftBuffers fft_;
    std::vector<float> packed_;        // padded_window_size
    std::vector<float> power_;         // padded_window_size / 2 + 1
    std::vector<float> mel_energies_;  // num_bins
  };

  // Builds the computer or refuses the options: "MelBank: Must have at least 3
  // mel bins", "Padded window size needs to be a power of two", "Bad values in
  // options: ...", "Number of Mel bins may have been set too large", a
  // num_ceps of 0, a zero window with rounding, or sizes beyond the limits of
  // mfcc_options.h.
  static Result<MfccComputer> create(const MfccOptions& options);

  // frame: exactly padded_window_size samples (prepared: dithered, DC removed,
  // pre-emphasised, windowed, zero-padded); row: exactly num_ceps values.
  // With a log energy, row[0] becomes max(log_energy, ln(energy_floor)) when
  // energy_floor > 0, else the log energy (NaN stays NaN).
  void compute(std::optional<float> log_energy, std::span<const float> frame, std::span<float> row,
               Scratch& scratch) const;
  // Same with working memory of its own (allocates; for tests and one-offs).
  void compute(std::optional<float> log_energy, std::span<const float> frame, std::span<float> row) const;

  uint32_t dimension() const { return options_.num_ceps; }
  const FrameExtractionOptions& frame_options() const { return options_.frame_options; }
  LogEnergyStrategy log_energy_strategy() const { return options_.log_energy_strategy; }
  const MfccOptions& options() const { return options_; }
  const MelBanks& mel_banks() const { return mel_banks_; }
  // num_ceps x num_bins, lifter folded in.
  const MatrixF32& cepstral_matrix() const { return dct_; }

 private:
  MfccComputer() = default;

  MfccOptions options_;
  MatrixF32 dct_;
  bool use_energy_floor_ = false;
  float log_energy_floor_ = 0.0f;
  std::shared_ptr<const ComplexFftPlan> fft_;
  MelBanks mel_banks_;
};

}  // namespace ostrel::mfcc

#endif  // OSTREL_MFCC_COMPUTER_MFCC_COMPUTER_H
