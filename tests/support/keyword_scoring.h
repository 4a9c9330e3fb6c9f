// Scoring of a keyword detector on a speech corpus's labelled stream (see
// corpus_segments.h): the keyword nodes' acceptance rule over per-call
// confidences, and the attribution of every accepted detection to the
// segment it falls in. Shared by the real-speech test and the benchmark that
// sets the hotword engine against another keyword spotter, so that both
// count alike.
#ifndef CANTORIX_TESTS_SUPPORT_KEYWORD_SCORING_H
#define CANTORIX_TESTS_SUPPORT_KEYWORD_SCORING_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/support/corpus_segments.h"

namespace cantorix_test {

constexpr std::size_t kScoringRateHz = 16000;
// Accepted detections at least this far apart, as the keyword nodes do.
constexpr std::size_t kRefractorySamples = kScoringRateHz * 24 / 10;  // 2.4 s
// A detection belongs to a segment when it comes no later than this after the
// segment's end (a detector decides after the phrase, not during it).
constexpr std::size_t kLateSamples = kScoringRateHz;

// One detector call that gave confidences: the sample position at the end of
// the call and the largest confidence of the call.
struct CallConfidence {
  std::size_t end = 0;
  float largest = 0.0f;
};

// The calls whose largest confidence lies above the threshold, kept when the
// previous kept one is at least kRefractorySamples earlier.
inline std::vector<std::size_t> AcceptDetections(const std::vector<CallConfidence>& calls, float threshold) {
  std::vector<std::size_t> accepted;
  for (const CallConfidence& c : calls) {
    if (c.largest > threshold && (accepted.empty() || c.end - accepted.back() >= kRefractorySamples)) {
      accepted.push_back(c.end);
    }
  }
  return accepted;
}

struct KeywordScore {
  std::vector<bool> hit;                        // per segment: took at least one detection
  std::map<std::string, int> segments_of;       // per category
  std::map<std::string, int> hit_segments;      // per category: segments hit
  std::map<std::string, int> detections_in;     // per category: detections
  int outside = 0;                              // detections in the pauses
  double speech_seconds = 0.0;                  // length of the ordinary speech

  double Rate(const std::string& category) const {
    const auto n = segments_of.find(category);
    if (n == segments_of.end() || n->second == 0) return 0.0;
    const auto h = hit_segments.find(category);
    return h == hit_segments.end() ? 0.0 : static_cast<double>(h->second) / n->second;
  }
  int Count(const std::map<std::string, int>& m, const std::string& category) const {
    const auto it = m.find(category);
    return it == m.end() ? 0 : it->second;
  }
  // Detections in ordinary speech or in the pauses.
  int SpeechFalseAlarms() const { return Count(detections_in, "speech") + outside; }
};

// Every accepted detection (a sample position) belongs to the first segment
// that it falls in or just after, or to no segment (a pause).
inline KeywordScore ScoreDetections(const std::vector<std::size_t>& accepted,
                                    const std::vector<CorpusSegment>& segments) {
  KeywordScore s;
  s.hit.assign(segments.size(), false);
  for (const CorpusSegment& seg : segments) {
    ++s.segments_of[seg.category];
    if (seg.category == "speech") s.speech_seconds += static_cast<double>(seg.end - seg.start) / kScoringRateHz;
  }
  for (std::size_t at : accepted) {
    bool placed = false;
    for (std::size_t k = 0; k < segments.size() && !placed; ++k) {
      if (at > segments[k].start && at <= segments[k].end + kLateSamples) {
        ++s.detections_in[segments[k].category];
        if (!s.hit[k]) ++s.hit_segments[segments[k].category];
        s.hit[k] = true;
        placed = true;
      }
    }
    if (!placed) ++s.outside;
  }
  return s;
}

}  // namespace cantorix_test

#endif  // CANTORIX_TESTS_SUPPORT_KEYWORD_SCORING_H
