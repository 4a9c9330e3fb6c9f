#ifndef CANTORIX_SRC_CHAIN_NODES_OSTREL_DETECTION_H
#define CANTORIX_SRC_CHAIN_NODES_OSTREL_DETECTION_H

#include <cantorix/ostrel_hotword.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "logging.h"

namespace cantorix {

// The rule of the hotword-engine keyword nodes for one run: the largest
// confidence, starting from 0.0, strictly above the threshold. A run that
// completed no evaluation (count 0) detects nothing, whatever the array.
bool ConfidenceAboveThreshold(const float* confidences, std::size_t count, float threshold);

// The hotword engine as a keyword node holds it, reached only through the
// engine's function interface: the model, the threshold of the node's
// sensitivity and two detectors (the engine's nodes make two; only detector
// 0 ever runs), plus the moment of the last accepted detection.
//
// Threads: Load and Release on the application's thread (chain start and
// stop), Run on the node's worker. The owner makes sure that no Run is in
// progress when it calls Release (the worker has left its loop).
class OstrelDetection {
 public:
  // Accepted detections lie more than this apart (2.4 s).
  static constexpr std::int64_t kHoldOffNs = 2399999999;

  enum class Outcome { kError, kNothing, kFired };

  // class_name: the node's public class name, for log lines.
  explicit OstrelDetection(const char* class_name);
  ~OstrelDetection();  // releases any handle still held
  OstrelDetection(const OstrelDetection&) = delete;
  OstrelDetection& operator=(const OstrelDetection&) = delete;

  // Checks the sensitivity (0..1), loads the model, derives and logs the
  // threshold, creates both detectors. On a failure: its ERROR line, every handle made so far is
  // released (a node whose start failed gets no stop), false.
  bool Load(const std::string& model_dir, float sensitivity);
  // Destroys the detectors and the model that exist and forgets them.
  void Release();
  bool loaded() const { return model_ != nullptr; }
  float threshold() const { return threshold_; }

  // Detector 0 on count samples. kError after its ERROR line.
  Outcome Run(const short* samples, int count);
  // A cycle the detector does not hear (the chain listens): the next Run
  // starts from a fresh detector, so what it heard before the gap (a wake
  // phrase already accepted) cannot join what follows and fire again.
  void SkipCycle() { history_stale_ = true; }

  // The hold-off between accepted detections; the stamp starts at 0 (the
  // steady clock counts from boot, so the first detection passes) and
  // survives Release.
  bool HoldOffPassed(std::int64_t now_ns) const { return now_ns - accepted_at_ns_ > kHoldOffNs; }
  void MarkAccepted(std::int64_t now_ns) { accepted_at_ns_ = now_ns; }

 private:
  bool _Fail(const std::string& what);

  const char* const class_name_;
  HotwordModelHandle* model_ = nullptr;
  HotwordDetectorHandle* detectors_[2] = {nullptr, nullptr};
  float threshold_ = 0.0f;
  OSTREL_RESULT last_result_ = OSTREL_RESULT_OK;
  std::int64_t accepted_at_ns_ = 0;  // worker thread only
  bool history_stale_ = false;       // worker thread only
  log4cplus::Logger logger_;
};

}  // namespace cantorix

#endif  // CANTORIX_SRC_CHAIN_NODES_OSTREL_DETECTION_H
