#include "reference_beam.h"

#include <algorithm>
#include <cmath>

namespace qemo_images {

ReferenceBeam reference_beam(const ArrayDescription& a, size_t b) {
  ReferenceBeam r;
  const int16_t az = a.beam_azimuth_deg[b];
  if (az == kNoAzimuth) return r;
  const double ux = std::cos(az * M_PI / 180.0), uy = std::sin(az * M_PI / 180.0);
  int count = 0;
  int16_t mask = 0;
  for (size_t k = 0; k < a.mics.size(); ++k) {
    if (a.mics[k].x_um * ux + a.mics[k].y_um * uy >= kBehindToleranceUm) continue;
    mask = static_cast<int16_t>(mask | (1 << k));
    r.centroid_x_um += a.mics[k].x_um;
    r.centroid_y_um += a.mics[k].y_um;
    ++count;
  }
  if (count == 0) return r;
  r.centroid_x_um /= count;
  r.centroid_y_um /= count;
  r.distance_um = -(r.centroid_x_um * ux + r.centroid_y_um * uy);
  if (r.distance_um < kMinPairDistanceUm) return ReferenceBeam{};
  r.mask = mask;
  // D is the axis distance's projection on the look direction: the angle
  // between them follows from the two (0 when the centroid lies straight
  // behind).
  r.axis_um = std::hypot(r.centroid_x_um, r.centroid_y_um);
  r.steer_deg = std::acos(std::min(1.0, r.distance_um / r.axis_um)) * 180.0 / M_PI;
  return r;
}

}  // namespace qemo_images
