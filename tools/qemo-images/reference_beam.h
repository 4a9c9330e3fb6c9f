// Where a directional beam's reference beam comes from: the microphones
// behind the array centre as seen from the beam's azimuth. Their centroid is
// the reference's phase centre, a distance D behind the beam's (the origin)
// along the look direction, so a talker at the azimuth reaches the reference
// D / c later, an interferer from the opposite side D / c earlier. The pair's
// own axis runs from that centroid through the origin: on a circular array
// it is the look direction; for a linear array's oblique beams it lies along
// the array, at an angle to the look direction.
#ifndef CANTORIX_TOOLS_QEMO_IMAGES_REFERENCE_BEAM_H
#define CANTORIX_TOOLS_QEMO_IMAGES_REFERENCE_BEAM_H

#include <cstdint>

#include "array_description.h"

namespace qemo_images {

// A microphone is behind when its projection on the look direction lies
// below this (a microphone on the perpendicular through the centre is not).
constexpr double kBehindToleranceUm = -2000.0;
// Pairs closer than this would adapt too few bins to matter and give no
// directivity: no reference beam.
constexpr double kMinPairDistanceUm = 10000.0;

struct ReferenceBeam {
  int16_t mask = 0;        // microphones of the reference beam; 0 = none
  double centroid_x_um = 0;
  double centroid_y_um = 0;
  double distance_um = 0;  // D, along the look direction
  double axis_um = 0;      // the two phase centres' distance along their own axis
  double steer_deg = 0;    // angle between the look direction and that axis
};

// The reference beam of beam b (mask 0 for the whole-array beam, an empty
// subset or D under kMinPairDistanceUm).
ReferenceBeam reference_beam(const ArrayDescription& a, size_t b);

}  // namespace qemo_images

#endif
