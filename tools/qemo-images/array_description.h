// What a parameter image is built from: one description per microphone
// array, held in one place (array_descriptions.cpp) for every block writer.
//
// Conventions, fixed once for all four arrays:
// - Coordinates: a right-handed plane seen from above, in micrometres.
//   Circular arrays: the origin at the centre, +x through microphone 0,
//   microphones numbered counterclockwise at equal angles.
//   Linear arrays: the origin at the centre, microphones on the x axis from
//   microphone 0 at the most negative x, +y toward the front the array faces.
// - Angles: degrees, 0 along +x, increasing counterclockwise (toward +y);
//   a beam's azimuth is the direction of the talker it listens to.
//   Circular azimuths lie in [0, 360), linear ones in [0, 180].
// - Beam order: the directional beams first, in the order the beamforming
//   node's direction rule numbers them; an extra (whole-array) beam, when
//   the array has one, comes last and has no azimuth (kNoAzimuth).
//   circular_6mic_7beam: beam g = 60 (g + 1) degrees (mod 360), g = 0..5,
//   beam 6 extra. circular_4mic_9beam: beam g = 45 g, g = 0..7, beam 8
//   extra. linear_6mic_8beam: beam g = 180 - 30 g, g = 0..6, beam 7 extra.
//   linear_4mic_1beam: one beam at 30 g = 0 degrees.
#ifndef CANTORIX_TOOLS_QEMO_IMAGES_ARRAY_DESCRIPTION_H
#define CANTORIX_TOOLS_QEMO_IMAGES_ARRAY_DESCRIPTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace qemo_images {

// The beamforming node's microphone types; they pick the image file.
enum class MicType : int16_t {
  kCircular6Mic7Beam = 0,
  kLinear6Mic8Beam = 1,
  kLinear4Mic1Beam = 2,
  kCircular4Mic9Beam = 3,
};

enum class Geometry : int16_t { kCircular = 0, kLinear = 1 };

constexpr int16_t kNoAzimuth = -1;

struct MicPosition {
  int32_t x_um;
  int32_t y_um;
  bool operator==(const MicPosition&) const = default;
};

// An equaliser point: frequency in quarter hertz, gain Q11 (2048 = unity).
struct EqPoint {
  uint16_t freq_quarter_hz;
  int16_t gain_q11;
  bool operator==(const EqPoint&) const = default;
};

// Beamformer tuning shared by every directional beam (blocks 2 to 7 + i).
// Each directional beam averages all microphones, each steered toward the
// beam's azimuth (delay and sum); the extra beam averages them unsteered.
struct BeamTuning {
  int16_t mode = 0;                  // combining mode of the beam records (0..3)
  int16_t lo_bin = 2;                // first processed bin (125 Hz)
  int16_t hi_bin = 124;              // bins below it are processed (7750 Hz)
  // The suppressors' blocks are written but ship off: against an interferer
  // from behind, the nonlinear one raised the SIR by about 1 dB (circular
  // array, noise) and nowhere else, far less than the post-processor takes
  // off when a board switches it to cancelling.
  bool suppressors = true;           // write the suppressor blocks and flag 0x20
  int16_t nlp_threshold_q15 = 32767; // above 32763: nonlinear suppressor off
  int16_t lf_floor_q15 = 32767;      // its square above 32763: low-frequency suppressor off
  int16_t lf_low_edge_hz = 200;      // low band end
  int16_t lf_ref_start_hz = 400;     // reference band
  int16_t lf_ref_end_hz = 800;
  bool operator==(const BeamTuning&) const = default;
};

// Beam level estimator (block 58): band, windows and background steps.
struct LevelTuning {
  int16_t band_lo_hz = 500;
  int16_t band_hi_hz = 4000;
  int16_t history_ms = 1200;
  int16_t level_window_ms = 512;     // still holds a phrase's tail when a detector fires up to 0.4 s after it
  int16_t weight_lo_q15 = 16384;     // weight of the band's lowest bin, rising to
  int16_t weight_hi_q15 = 32767;     // ... this at its highest (directivity grows with frequency)
  int16_t rise_cdb = 3;              // background rise per frame (about 4 dB/s)
  int16_t fall_cdb = 30;             // background fall per frame
  int16_t background_window_ms = 1000;
  bool operator==(const LevelTuning&) const = default;
};

// Beam multiplexer (block 59).
struct MuxTuning {
  int16_t crossfade_ms = 64;
  int16_t lookback_ms = 32;
  int16_t threshold_cdb = 150;
  int16_t initial_beam = 0;          // the shipped arrays start on their last beam (the
                                     // whole-array beam where there is one)
  int16_t hold_ms = 200;
  bool operator==(const MuxTuning&) const = default;
};

// Output gain control of every beam's output (blocks 76 + i); words as the
// engine reads them (levels in 1/256 of full scale, times in ms).
struct AgcTuning {
  int16_t mode = 0;
  int16_t target_256 = 160;          // peaks toward 0.62 full scale (less 5 %)
  int16_t expander_knee = 200;       // quieter peaks are expanded ...
  int16_t expander_floor = 50;       // ... down to min_gain at and below this
  int16_t min_gain_256 = 128;
  int16_t max_boost_256 = 1024;      // up to 4 x for quiet talkers ...
  int16_t boost_low = 1000;          // full boost for expected peaks below this
  int16_t boost_high = 8000;         // no boost above this
  int16_t boost_peak_gate = 300;     // ... only on frames above this peak
  int16_t boost_vad_gate_q15 = 16384;  // ... and while voice is reported
  int16_t attack_ms = 500;
  int16_t release_ms = 4000;
  int16_t ceiling_256 = 240;
  bool operator==(const AgcTuning&) const = default;
};

// Noise suppressor of every beam's output (blocks 42 + i), words as the
// engine reads them (levels in dB, times in ms, Q15 factors).
struct Ns2Tuning {
  bool enabled = true;                 // false: no block, the outputs are not suppressed
  int16_t mode = 0;                    // suppress (1 estimates only, 2 bypass)
  int16_t low_edge_hz = 100;           // below it is hum and handling noise, never speech
  int16_t split_edge_hz = 2000;        // bin-wise resolution where speech harmonics are dense
  int16_t look_ahead = 2;              // 16 ms: the median rejects one-frame bursts
  int16_t upper_edge_hz = 8000;        // the whole band at 16 kHz
  int16_t floor1_db = -12;             // floor of loud noise, under the absolute floor's reach
  int16_t no_speech_db = -6;           // a further 6 dB in pauses
  int16_t low_freq_db = 0;             // no extra low-frequency attenuation
  int16_t floor_db = -18;              // never more than 18 dB: pauses keep their ambience
  int16_t coupled_db = -10;            // a boosting gain control lowers the floor by up to 10 dB
  int16_t knee1_db = -30;              // noise above -30 dB is suppressed fully ...
  int16_t slope1_q15 = 16384;
  int16_t knee2_db = -60;              // ... fading to none below -60 dB
  int16_t slope2_q15 = 16384;
  int16_t noise_floor_db = -12;        // the noise-dependent floor's limit
  int16_t spread_db = 12;              // bands differ by at most 12 dB of floor
  int16_t window_ms = 1500;            // minimum statistics over 1.5 s: longer than a word
  int16_t short_window_ms = 500;       // a rising noise is followed within 0.5 s
  int16_t long_window_ms = 5000;       // under speech the minimum is held up to 5 s
  int16_t sens_start = 0;
  int16_t sens_end = 0;
  int16_t smoothing_q15 = 16384;       // gain attack and release, level decay
  int16_t transient = 0;               // transient path off
  int16_t transient_weight = 0;
  int16_t transient_db = 0;
  int16_t transient_level_db = 0;
  int16_t comfort_threshold_q15 = 16384;  // (with comfort noise: bins attenuated below 0.5)
  int16_t comfort = 0;                 // off: the absolute floor leaves no holes, and comfort noise at the
                                       // (low-biased) estimate's level deepens pauses beyond the floor
  int16_t tone_db = 0;                 // neither tone protection nor noise shaping
  bool operator==(const Ns2Tuning&) const = default;
};

// Echo canceller (block 25); words as the engine reads them. Each value is
// kept because the echo-return-loss tests confirm it.
struct AfTuning {
  int16_t flags = 0x1e;              // two-stage update (newest taps first: faster convergence), coherence
                                     // step control, plain error (the minimum-magnitude choice took 1-2 dB
                                     // off the near-end talker and off unrelated signals), and a band
                                     // activity that decays through the pauses of speech instead of
                                     // dropping, so that adaptation goes on between words
  int16_t mode = 0;                  // cancel
  int16_t lower_hz = 100;            // the board's loudspeaker plays nothing useful below
  int16_t upper_hz = 7750;           // the whole speech band at 16 kHz
  int16_t band_edge_hz = 4000;       // long filters where speech energy and long echo tails are
  int16_t level_threshold = 40;      // no adaptation on a near-silent reference
  int16_t unused = 0;
  int16_t step_q15 = 32767;          // fastest convergence; half of it lost 3 dB of steady ERLE
  int16_t step_factor_q15 = 7700;    // cap of the rising step factor, which speech keeps at the cap: it
                                     // sets how fast a changed echo path is learnt again, against how
                                     // far an unrelated signal is moved (0.84 dB here, 1.0 at 8192;
                                     // 7168 took 3 s to regain only 6 dB on speech)
  int16_t long_ms = 160;             // echo tail of a small room near the board; 200 ms gained little
                                     // steady ERLE on speech and moved unrelated signals more
  int16_t short_ms = 80;             // high bands carry little speech and decay faster: shorter filters
                                     // there leave the step room to follow a path change
  bool operator==(const AfTuning&) const = default;
};

// Post-processor of every beam with a reference beam (blocks 26 + i); the
// reasons for the values stand in adm_blocks.cpp.
struct AdmTuning {
  int16_t flags = 0;
  // Every image ships passing the beam (mode 2), its reference beams formed and
  // its blocks tuned so that a board can switch them to cancelling (0).
  // Cancelling takes an interferer behind the beam down (see
  // tests/qemo-beams/post_processor_baseline.txt), but the rest
  // of the frame lost by it: in diffuse noise the direction counters class a
  // bin as interference now and then and the weights, which start from the
  // reference itself, jump to estimates of a few frames, so beam levels move
  // by up to 5 dB in the first second and the multiplexer leaves the
  // whole-array beam for a beam whose noise suppressor has not settled
  // (circular_6mic_7beam: pauses 1.8 dB lower instead of 14); after the noise
  // suppressor the pauses of a talker facing a beam stay no quieter or grow
  // louder (linear_4mic_1beam and circular_4mic_9beam: 3.1 and 2.5 dB louder);
  // the far-field chains missed the wake phrase over the board's own playback
  // and the reverberant room's beam choice stayed on the whole-array beam,
  // the same with the weights frozen at their start (beam minus reference
  // loses the talker's low frequencies until the post-gain restores them).
  // Neither the step, the band edge, the level floor, the gain limit, the
  // post-gain's table nor its agreement window cured these.
  int16_t mode = 2;
  int16_t input_gain_db = 0;
  int16_t band_edge_hz = 1000;
  int16_t step_main_q15 = 1638;
  int16_t step_alt_q15 = 819;
  int16_t upper_hz = 0;
  int16_t kind = 13;
  int16_t shaping_q15 = 0;
  int16_t limit_depth_db = 96;
  int16_t floor_f1_hz = 500;
  int16_t floor_f2_hz = 4000;
  int16_t floor_l1_db = -80;
  int16_t floor_l2_db = -80;
  int16_t floor_min_db = -80;
  int16_t stage_kind = 1;
  int16_t stage_hz = 0;
  int16_t stage_upper_db = 0;
  int16_t stage_lower_db = 0;
  int16_t stage_hang_ms = 0;
  int16_t stage_floor_ms = 0;
  int16_t oblique_mode = 2;          // a linear array's oblique beams (reference along the array)
  bool operator==(const AdmTuning&) const = default;
};

// Values the engine is tuned with (system block, conditioning blocks).
struct Tuning {
  int16_t rate_hz = 16000;
  int16_t references = 1;            // 1 or 2
  bool unprocessed_beam_pairs = false;  // two outputs per beam: beam and reference beam
  int16_t clip_threshold = 32000;    // |sample| above it counts as clipped
  int16_t input_gain_q11 = 2048;
  int16_t output_gain_q11 = 2048;
  int16_t bandwidth_hz = 0;          // 0 = full band
  int16_t delay_samples_16k = 0;     // > 0 delays the references
  int16_t dc_mic_mode = 0;           // 0 filter, 1 track only, 2 off
  int16_t dc_mic_cutoff_hz = 60;
  int16_t dc_ref_mode = 0;
  int16_t dc_ref_cutoff_hz = 60;
  std::vector<EqPoint> eq;           // every beam's output; empty = none
  BeamTuning beams;
  LevelTuning levels;
  MuxTuning mux;
  AgcTuning agc;
  Ns2Tuning ns2;
  AfTuning af;
  AdmTuning adm;
  bool operator==(const Tuning&) const = default;
};

struct ArrayDescription {
  MicType mic_type;
  Geometry geometry;
  std::vector<MicPosition> mics;
  std::vector<int16_t> beam_azimuth_deg;  // kNoAzimuth for the extra beam
  Tuning tuning;
  bool operator==(const ArrayDescription&) const = default;
};

// The four shipped arrays, in MicType order.
const std::vector<ArrayDescription>& shipped_arrays();

// "circular_6mic_7beam.bix" and its kin.
std::string image_file_name(MicType type);

}  // namespace qemo_images

#endif
