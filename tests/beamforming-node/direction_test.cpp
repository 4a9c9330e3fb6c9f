// The direction of arrival from the engine's beam choice: every example of
// the node's rule, worked out by hand from the array layouts (beam g of the
// circular 6 array faces 60 (g + 1) degrees, of the circular 4 array 45 g,
// of the linear 6 array 180 - 30 g).
#include <gtest/gtest.h>

#include <vector>

#include "chain_nodes/direction_of_arrival.h"

namespace {

using cantorix::DirectionOfArrival;
using cantorix::MicType;

// One hand-worked example: the array layout, the beam g the engine chose, the per-beam levels, the
// angle given for microphone 0 and the direction in degrees the node must report. Each case's
// level vector has one entry per beam of its layout: 7, 9, 8 or 1.
struct DirectionCase {
  const char* name;
  MicType mic_type;
  int16_t g;
  std::vector<int16_t> above;  // above-background levels per beam, centi-dB
  int angle_for_mic0;
  int16_t expected;
};

// All-zero levels for the 7-beam and 9-beam circular layouts. No neighbour is louder, so the
// result is the beam's own facing plus the angle. For example, circular 6 beam 0 gives 60 (0 + 1)
// = 60.
const std::vector<int16_t> kFlat7(7, 0);
const std::vector<int16_t> kFlat9(9, 0);

// Worked traces. Circular 6 beam 2 faces 180. A left neighbour 20 centi-dB above the centre moves
// the direction half a spacing to 150, and a right one moves it to 210. A margin of exactly 10
// leaves it at 180. Beam 1 faces 120, and adding 90 gives 210. Beam 0 gives 60, and adding -400
// gives -340, because the modulo keeps the sign.
TEST(DirectionOfArrival, WorkedExamples) {
  const DirectionCase cases[] = {
      {"circular 6, beam 0, equal levels", cantorix::CIRCULAR_6MIC_7BEAM, 0, kFlat7, 0, 60},
      {"circular 6, left neighbour louder", cantorix::CIRCULAR_6MIC_7BEAM, 2, {0, 30, 10, 10, 0, 0, 0}, 0, 150},
      {"circular 6, centre above both", cantorix::CIRCULAR_6MIC_7BEAM, 2, {0, 10, 30, 10, 0, 0, 0}, 0, 180},
      {"circular 6, right neighbour louder", cantorix::CIRCULAR_6MIC_7BEAM, 2, {0, 10, 10, 30, 0, 0, 0}, 0, 210},
      {"circular 6, both neighbours louder", cantorix::CIRCULAR_6MIC_7BEAM, 2, {0, 30, 10, 30, 0, 0, 0}, 0, 180},
      {"circular 6, centre above the right only", cantorix::CIRCULAR_6MIC_7BEAM, 2, {0, 25, 30, 10, 0, 0, 0}, 0,
       150},
      {"circular 6, centre above the left only", cantorix::CIRCULAR_6MIC_7BEAM, 2, {0, 10, 30, 25, 0, 0, 0}, 0,
       210},
      {"circular 6, margin of exactly 10 is not louder", cantorix::CIRCULAR_6MIC_7BEAM, 2, {0, 20, 10, 20, 0, 0, 0},
       0, 180},
      {"circular 6, beam 0 wraps to beam 5 on its left", cantorix::CIRCULAR_6MIC_7BEAM, 0, {10, 10, 10, 10, 10, 40, 0},
       0, 30},
      {"circular 6, beam 5 wraps to beam 0 on its right", cantorix::CIRCULAR_6MIC_7BEAM, 5, {40, 0, 0, 0, 0, 10, 0},
       0, 30},
      {"circular 6, extra beam uses beam 5's neighbours", cantorix::CIRCULAR_6MIC_7BEAM, 6, kFlat7, 0, 60},
      {"circular 6, negative angle keeps the dividend's sign", cantorix::CIRCULAR_6MIC_7BEAM, 0, kFlat7, -400, -340},
      // 20 + 330 = 350; subtracting 30 instead would give -10.
      {"circular 6, offset added as +330 before the modulo", cantorix::CIRCULAR_6MIC_7BEAM, 0,
       {10, 10, 0, 0, 0, 30, 0}, -40, 350},
      {"circular 6, angle for microphone 0", cantorix::CIRCULAR_6MIC_7BEAM, 1, kFlat7, 90, 210},
      {"circular 4, beam 8 and 30 degrees", cantorix::CIRCULAR_4MIC_9BEAM, 8, kFlat9, 30, 30},
      {"circular 4, beam 2", cantorix::CIRCULAR_4MIC_9BEAM, 2, kFlat9, 0, 90},
      {"circular 4, negative angle", cantorix::CIRCULAR_4MIC_9BEAM, 0, kFlat9, -90, -90},
      {"linear 6, beam 7", cantorix::LINEAR_6MIC_8BEAM, 7, std::vector<int16_t>(8, 0), 0, -30},
      {"linear 6, angle ignored", cantorix::LINEAR_6MIC_8BEAM, 2, std::vector<int16_t>(8, 0), 90, 120},
      {"linear 4, beam 0", cantorix::LINEAR_4MIC_1BEAM, 0, std::vector<int16_t>(1, 0), 45, 0},
  };
  // EXPECT_EQ lets every failing case report, each labelled by its name.
  for (const DirectionCase& c : cases) {
    EXPECT_EQ(DirectionOfArrival(c.mic_type, c.g, c.above.data(), c.angle_for_mic0), c.expected) << c.name;
  }
}

}  // namespace
