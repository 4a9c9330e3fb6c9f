// Settings of the MFCC front end: plain values with their defaults in one
// place, derived frame sizes as const methods, and builders that return a
// modified copy (`MfccOptions().with_num_ceps(20)`).
//
// Default construction gives the defaults of every record.
// Derived sizes with the defaults (16000 Hz, 25 ms, 10 ms): window_size 400,
// window_shift 160, padded_window_size 512, number_fft_bins 256,
// fft_bins_width 31.25 Hz, nyquist_frequency 8000 Hz.
#ifndef OSTREL_MFCC_OPTIONS_MFCC_OPTIONS_H
#define OSTREL_MFCC_OPTIONS_MFCC_OPTIONS_H

#include <cstdint>
#include <string>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel::mfcc {

enum class WindowKind : uint8_t { Hanning = 0, Hamming = 1, Povey = 2, Rectangular = 3, Blackman = 4 };

// Coefficient of the Blackman window (0.42 classically).
struct BlackManCoef {
  float value = 0.42f;
  bool operator==(const BlackManCoef&) const = default;
};

// A window kind with, for Blackman, its coefficient.
struct WindowType {
  WindowKind kind = WindowKind::Povey;
  BlackManCoef blackman{};  // read only for Blackman

  static WindowType default_blackman() { return {WindowKind::Blackman, BlackManCoef{0.42f}}; }
  // "hanning", "hamming", "povey", "rectangular", "blackman".
  const char* as_str() const;
  bool operator==(const WindowType&) const = default;
};

enum class LogEnergyStrategy : uint8_t {
  Nominal = 0,    // energy of the windowed frame replaces coefficient 0
  Raw = 1,        // energy before pre-emphasis and window replaces coefficient 0
  NotNeeded = 2,  // no energy; coefficient 0 stays cepstral
};
inline bool use_energy(LogEnergyStrategy s) { return s != LogEnergyStrategy::NotNeeded; }
inline bool use_raw_energy(LogEnergyStrategy s) { return s == LogEnergyStrategy::Raw; }

struct MelBanksOptions {
  uint32_t num_bins = 23;
  float low_freq = 20.0f;    // Hz
  float high_freq = 0.0f;    // Hz when > 0; otherwise added to the Nyquist frequency
  float vtln_low = 100.0f;   // stored only: no warping is done
  float vtln_high = -500.0f; // stored only

  MelBanksOptions with_num_bins(uint32_t v) const { auto c = *this; c.num_bins = v; return c; }
  MelBanksOptions with_low_freq(float v) const { auto c = *this; c.low_freq = v; return c; }
  MelBanksOptions with_high_freq(float v) const { auto c = *this; c.high_freq = v; return c; }
  MelBanksOptions with_vtln_low(float v) const { auto c = *this; c.vtln_low = v; return c; }
  MelBanksOptions with_vtln_high(float v) const { auto c = *this; c.vtln_high = v; return c; }
  bool operator==(const MelBanksOptions&) const = default;
};

struct FrameExtractionOptions {
  uint32_t sample_freq = 16000;  // Hz the stream must have
  uint32_t frame_shift_ms = 10;
  uint32_t frame_length_ms = 25;
  float preemph_coeff = 0.97f;   // 0..1; 0 switches pre-emphasis off
  float dither = 1.0f;           // amplitude; 0 switches dithering off
  WindowType window_type{};      // Povey
  bool remove_dc_offset = true;
  bool round_to_power_of_two = true;
  bool snip_edges = true;

  FrameExtractionOptions with_sample_freq(uint32_t v) const { auto c = *this; c.sample_freq = v; return c; }
  FrameExtractionOptions with_frame_shift_ms(uint32_t v) const { auto c = *this; c.frame_shift_ms = v; return c; }
  FrameExtractionOptions with_frame_length_ms(uint32_t v) const { auto c = *this; c.frame_length_ms = v; return c; }
  FrameExtractionOptions with_preemph_coeff(float v) const { auto c = *this; c.preemph_coeff = v; return c; }
  FrameExtractionOptions with_dither(float v) const { auto c = *this; c.dither = v; return c; }
  FrameExtractionOptions with_window_kind(WindowKind kind, BlackManCoef coef = {}) const {
    auto c = *this;
    c.window_type = WindowType{kind, coef};
    return c;
  }
  FrameExtractionOptions with_remove_dc_offset(bool v) const { auto c = *this; c.remove_dc_offset = v; return c; }
  FrameExtractionOptions with_round_to_power_of_two(bool v) const { auto c = *this; c.round_to_power_of_two = v; return c; }
  FrameExtractionOptions with_snip_edges(bool v) const { auto c = *this; c.snip_edges = v; return c; }

  // sample_freq * frame_length_ms / 1000, truncated (the product is formed
  // first; computed wide, so absurd settings cannot wrap into a small size).
  uint32_t window_size() const;
  // sample_freq * frame_shift_ms / 1000, truncated.
  uint32_t window_shift() const;
  // window_size rounded up to a power of two when round_to_power_of_two
  // (requires window_size >= 1), else window_size.
  uint32_t padded_window_size() const;
  uint32_t number_fft_bins() const { return padded_window_size() / 2; }
  float fft_bins_width() const;     // sample_freq / padded_window_size, Hz
  float nyquist_frequency() const;  // sample_freq * 0.5, Hz

  // First sample of frame f: f*S with snip_edges, else f*S + S/2 - L/2
  // (may be negative).
  int64_t first_sample_of_frame(int64_t frame) const;
  // Frames that n samples hold (see the online feature computer).
  int64_t compute_number_of_frames(int64_t num_samples, bool flush) const;

  bool operator==(const FrameExtractionOptions&) const = default;
};

struct MfccOptions {
  MelBanksOptions mel_options{};
  FrameExtractionOptions frame_options{};
  uint32_t num_ceps = 13;
  float energy_floor = 0.0f;     // used as ln(energy_floor) when > 0
  float cepstral_lifter = 22.0f; // Q; 0 = no liftering
  LogEnergyStrategy log_energy_strategy = LogEnergyStrategy::Raw;

  MfccOptions with_mel_options(const MelBanksOptions& v) const { auto c = *this; c.mel_options = v; return c; }
  MfccOptions with_frame_options(const FrameExtractionOptions& v) const { auto c = *this; c.frame_options = v; return c; }
  MfccOptions with_num_ceps(uint32_t v) const { auto c = *this; c.num_ceps = v; return c; }
  MfccOptions with_energy_floor(float v) const { auto c = *this; c.energy_floor = v; return c; }
  MfccOptions with_cepstral_lifter(float v) const { auto c = *this; c.cepstral_lifter = v; return c; }
  MfccOptions with_log_energy_strategy(LogEnergyStrategy v) const { auto c = *this; c.log_energy_strategy = v; return c; }
  bool operator==(const MfccOptions&) const = default;
};

// Bounds on sizes that model files can set: beyond them a computer is refused
// with an error instead of exhausting memory.
inline constexpr uint32_t kMaxWindowSize = 1u << 16;  // samples (4 s at 16 kHz)
inline constexpr uint32_t kMaxNumBins = 1024;
inline constexpr uint32_t kMaxNumCeps = 1024;

// Checks the sizes above; the MFCC computer calls it before building anything.
Status check_size_limits(const MfccOptions& options);

// Refuses a window shift of 0 samples (nothing could ever be framed); the
// online computer calls it at construction.
Status check_window_shift(const FrameExtractionOptions& options);

}  // namespace ostrel::mfcc

#endif  // OSTREL_MFCC_OPTIONS_MFCC_OPTIONS_H
