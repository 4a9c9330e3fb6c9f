#ifndef CANTORIX_SRC_CHAIN_NODES_BEAM_DECISION_H
#define CANTORIX_SRC_CHAIN_NODES_BEAM_DECISION_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace cantorix {

// The multi-beam keyword node's choice of the talker's beam at the end of a
// trigger window, kept free of the node so a table of windows can test it.
//
// Beams 0..5 of a circular six-microphone array lie 60 degrees apart; beam
// g counts as 60 * g degrees here (the beamforming node's own direction rule
// adds 60 degrees and its angle for microphone 0; the two agree with
// SetAngleForMic0(-60)). Slot 6 of the results is the reference detector's.

// Beam triggers of a window: the beam's maximum above-background level
// (highest first) to the beam. A multimap keeps equal levels in insertion
// order.
typedef std::multimap<int, int, std::greater<int>> BeamTriggerList;

constexpr int kDecisionBeams = 6;      // directional beams
constexpr int kWholeArrayBeam = 6;     // the output beam when the window was "close"
constexpr std::int64_t kReferenceHoldOffNs = 800000000;

struct BeamWindow {
  const BeamTriggerList& triggers;
  const std::array<int, 7>& results;  // last positive detector result per beam, 0 for none
  bool reference_fired;
  std::int64_t reference_fired_ns;  // the reference detector's last firing
  std::int64_t now_ns;
};

struct BeamDecision {
  bool fake = true;         // rejected: nothing is recorded
  int position_halves = 0;  // p, the talker's position in half beams (5.5 -> 11)
  int beam = 0;             // p rounded half away from zero, modulo 6
  int direction = 0;        // degrees, 0..359
  bool close = false;       // two far-apart beams scored within 99 of each other
  bool ambiguous = false;   // the two beams heard different hotwords, or none
  int index = 0;            // hotword index: result of the highest-scoring beam
  bool pair = false;        // decided from two different beams
  int beam1 = 0;            // highest-scoring beam
  int beam2 = 0;            // highest-scoring other beam, when pair

  int output_beam() const { return close ? kWholeArrayBeam : beam; }
  // p in its shortest decimal form: "2", "5.5".
  std::string PositionText() const;
};

BeamDecision DecideBeam(const BeamWindow& window);

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_BEAM_DECISION_H
