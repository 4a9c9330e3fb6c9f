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

// Values the engine is tuned with (system block, conditioning blocks).
struct Tuning {
  int16_t rate_hz = 16000;
  int16_t references = 1;            // 1 or 2
  bool raw_beam_mode = false;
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
