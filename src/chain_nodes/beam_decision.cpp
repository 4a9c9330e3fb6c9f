#include "chain_nodes/beam_decision.h"

#include <cstdlib>

namespace cantorix {

std::string BeamDecision::PositionText() const {
  return std::to_string(position_halves / 2) + (position_halves % 2 != 0 ? ".5" : "");
}

BeamDecision DecideBeam(const BeamWindow& window) {
  BeamDecision d;
  // The board's own playback heard by the reference detector shortly before:
  // the beams heard its echo, not a talker.
  if (window.reference_fired && window.now_ns - window.reference_fired_ns <= kReferenceHoldOffNs) return d;
  if (window.triggers.empty()) return d;

  const auto first = window.triggers.begin();
  d.beam1 = first->second;
  // The strongest other beam: one beam that fired twice is one talker on
  // that beam, not two beams to weigh against each other.
  auto second = window.triggers.end();
  for (auto it = std::next(first); it != window.triggers.end(); ++it) {
    if (it->second != d.beam1) {
      second = it;
      break;
    }
  }

  const int r1 = window.results[static_cast<std::size_t>(d.beam1)];
  if (second == window.triggers.end()) {
    d.position_halves = 2 * d.beam1;
    d.ambiguous = r1 <= 0;
  } else {
    d.pair = true;
    d.beam2 = second->second;
    const int b1 = d.beam1, b2 = d.beam2;
    if ((b1 == 5 && b2 == 0) || (b1 == 0 && b2 == 5)) {
      d.position_halves = 11;  // between the last beam and the first
    } else if (std::abs(b1 - b2) == 1) {
      d.position_halves = b1 + b2;
    } else {
      d.position_halves = 2 * b1;
      d.close = std::abs(first->first - second->first) <= 99;
    }
    d.ambiguous = r1 != window.results[static_cast<std::size_t>(b2)] || r1 <= 0;
  }
  d.fake = false;
  d.index = r1;
  // p is never negative: rounding half away from zero is (2p + 1) / 2.
  d.beam = ((d.position_halves + 1) / 2) % kDecisionBeams;
  d.direction = (d.position_halves * 30 + 360) % 360;
  return d;
}

}  // namespace cantorix
