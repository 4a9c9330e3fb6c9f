#include "chain_nodes/direction_of_arrival.h"

namespace cantorix {

namespace {

constexpr int kNeighbourMarginCdb = 10;  // a neighbour louder by more than 0.1 dB
constexpr int kRingBeamSpacingDeg = 60;

// Circular 6: beam g faces 60 (g + 1) degrees. A neighbour clearly louder
// than the centre pulls the direction half a beam (30 degrees) toward it.
// The offsets are added as +330 and +30 before the modulo, never subtracted.
int CircularSixDegrees(int g, const int16_t* s, int angle_for_mic0) {
  int a, b, c;  // left, centre, right
  if (g <= 0) {
    a = s[5], b = s[0], c = s[1];
  } else if (g <= 4) {
    a = s[g - 1], b = s[g], c = s[g + 1];
  } else {
    a = s[4], b = s[5], c = s[0];
  }
  const int base = kRingBeamSpacingDeg * (g + 1) + angle_for_mic0;
  const bool left_louder = a - b > kNeighbourMarginCdb;
  const bool right_louder = c - b > kNeighbourMarginCdb;
  if (left_louder && right_louder) return base;
  if (left_louder) return base + 330;
  if (right_louder) return base + 30;
  const bool above_left = b - a > kNeighbourMarginCdb;
  const bool above_right = b - c > kNeighbourMarginCdb;
  if (above_left == above_right) return base;
  return above_right ? base + 330 : base + 30;
}

}  // namespace

int16_t DirectionOfArrival(MicType mic_type, int16_t g, const int16_t* above, int angle_for_mic0) {
  switch (mic_type) {
    case CIRCULAR_6MIC_7BEAM:
      // C++ % truncates: the remainder takes the dividend's sign.
      return static_cast<int16_t>(CircularSixDegrees(g, above, angle_for_mic0) % 360);
    case CIRCULAR_4MIC_9BEAM:
      return static_cast<int16_t>((45 * g + angle_for_mic0) % 360);
    case LINEAR_6MIC_8BEAM:
      return static_cast<int16_t>(180 - 30 * g);
    case LINEAR_4MIC_1BEAM:
      return static_cast<int16_t>(30 * g);
  }
  return 0;
}

}  // namespace cantorix
