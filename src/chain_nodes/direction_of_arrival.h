#ifndef CANTORIX_SRC_CHAIN_NODES_DIRECTION_OF_ARRIVAL_H
#define CANTORIX_SRC_CHAIN_NODES_DIRECTION_OF_ARRIVAL_H

// The beamforming node's direction of arrival: the engine's reported beam g,
// refined on the circular 6-microphone array by the above-background levels
// of g's two neighbours. Pure; the result is the 16-bit score element 0.

#include <cantorix/qemo_aec_beamforming_node.h>

#include <cstdint>

namespace cantorix {

// above: one above-background level per beam (centi-decibels), as many as
// the array has beams. angle_for_mic0 applies to the circular arrays only.
// Circular results are taken modulo 360 with the sign of the dividend, so a
// negative angle can give a negative direction.
int16_t DirectionOfArrival(MicType mic_type, int16_t g, const int16_t* above, int angle_for_mic0);

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_DIRECTION_OF_ARRIVAL_H
