// The four boards' arrays. Geometry follows the conventions of
// array_description.h; tuning values are starting points for the boards.
#include <cmath>

#include "array_description.h"

namespace qemo_images {
namespace {

std::vector<MicPosition> circle(int count, int32_t radius_um) {
  std::vector<MicPosition> mics;
  for (int k = 0; k < count; ++k) {
    const double a = 2.0 * M_PI * k / count;
    mics.push_back({static_cast<int32_t>(std::lround(radius_um * std::cos(a))),
                    static_cast<int32_t>(std::lround(radius_um * std::sin(a)))});
  }
  return mics;
}

std::vector<MicPosition> line(int count, int32_t spacing_um) {
  std::vector<MicPosition> mics;
  for (int k = 0; k < count; ++k) {
    // Centred: (k - (count - 1) / 2) spacings, computed in half spacings.
    mics.push_back({(2 * k - (count - 1)) * spacing_um / 2, 0});
  }
  return mics;
}

// Speech band: a gentle low shelf below 125 Hz and a roll-off above 7 kHz
// (the curve then ramps to 0 at half the sample rate).
std::vector<EqPoint> speech_eq() {
  auto q = [](int hz) { return static_cast<uint16_t>(hz * 4); };
  return {{q(0), 1448}, {q(125), 2048}, {q(7000), 2048}, {q(7750), 1024}};
}

Tuning board_tuning() {
  Tuning t;
  t.bandwidth_hz = 7800;
  t.eq = speech_eq();
  return t;
}

std::vector<ArrayDescription> build() {
  std::vector<ArrayDescription> arrays;
  {
    ArrayDescription a{MicType::kCircular6Mic7Beam, Geometry::kCircular, circle(6, 46300), {}, board_tuning()};
    for (int g = 0; g < 6; ++g) a.beam_azimuth_deg.push_back(static_cast<int16_t>((60 * (g + 1)) % 360));
    a.beam_azimuth_deg.push_back(kNoAzimuth);
    arrays.push_back(a);
  }
  {
    ArrayDescription a{MicType::kLinear6Mic8Beam, Geometry::kLinear, line(6, 35000), {}, board_tuning()};
    for (int g = 0; g < 7; ++g) a.beam_azimuth_deg.push_back(static_cast<int16_t>(180 - 30 * g));
    a.beam_azimuth_deg.push_back(kNoAzimuth);
    arrays.push_back(a);
  }
  {
    ArrayDescription a{MicType::kLinear4Mic1Beam, Geometry::kLinear, line(4, 32000), {0}, board_tuning()};
    arrays.push_back(a);
  }
  {
    ArrayDescription a{MicType::kCircular4Mic9Beam, Geometry::kCircular, circle(4, 32000), {}, board_tuning()};
    for (int g = 0; g < 8; ++g) a.beam_azimuth_deg.push_back(static_cast<int16_t>(45 * g));
    a.beam_azimuth_deg.push_back(kNoAzimuth);
    arrays.push_back(a);
  }
  // The beam multiplexer starts on the last beam: the whole-array beam where
  // there is one, so no direction is preferred before anyone has spoken.
  for (ArrayDescription& a : arrays) a.tuning.mux.initial_beam = static_cast<int16_t>(a.beam_azimuth_deg.size() - 1);
  return arrays;
}

}  // namespace

const std::vector<ArrayDescription>& shipped_arrays() {
  static const std::vector<ArrayDescription> arrays = build();
  return arrays;
}

std::string image_file_name(MicType type) {
  switch (type) {
    case MicType::kCircular6Mic7Beam: return "circular_6mic_7beam.bix";
    case MicType::kLinear6Mic8Beam: return "linear_6mic_8beam.bix";
    case MicType::kLinear4Mic1Beam: return "linear_4mic_1beam.bix";
    case MicType::kCircular4Mic9Beam: return "circular_4mic_9beam.bix";
  }
  return "";
}

}  // namespace qemo_images
