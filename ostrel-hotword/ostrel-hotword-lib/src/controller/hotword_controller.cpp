/*
 * Implements both controllers. HotwordInternalController keeps the maps of sites, models and
 * running detectors and does the work without any locking. HotwordController puts one of them in a
 * shared, mutex-guarded block and runs each operation on it through Locked, so copies of a
 * HotwordController share the same state. A detector thread is reached only through its
 * RunningDetector's sensitivity sender, and it is waited for through its DetectorEnd. When a
 * detector is replaced, its thread's end moves into replaced_, so waiting still covers threads
 * that are no longer in the map.
 */
#include "ostrel-hotword-lib/src/controller/hotword_controller.h"

#include <algorithm>

#include "ostrel-hotword-lib/src/diagnostics/log.h"
#include "ostrel-hotword-lib/src/errors/hotword_error.h"
#include "ostrel-hotword-lib/src/errors/text_format.h"

namespace ostrel {

namespace {

constexpr const char* kLogTarget = "ostrel_hotword_lib";

// ("site", "model")
std::string DebugPair(const DetectorKey& key) {
  return "(" + DebugQuoted(std::string_view(key.first)) + ", " + DebugQuoted(std::string_view(key.second)) + ")";
}

}  // namespace

void WaitForDetectors(const std::vector<DetectorWait>& detectors) {
  for (const DetectorWait& d : detectors) {
    // Without this skip, a callback that waits would wait for its own thread to end, which can
    // never happen while it waits. is_current_thread matches the thread that marked itself running
    // in its entry function.
    if (d.end->is_current_thread()) continue;
    log_line(LogLevel::Debug, kLogTarget, "joining detector " + d.name);
    d.end->wait();
    log_line(LogLevel::Debug, kLogTarget, "joined detector " + d.name);
  }
}

// --- HotwordInternalController ---

Status HotwordInternalController::add_model(std::unique_ptr<HotwordModel> model) {
  std::string id = model->id();
  // Assignment through operator[] replaces a model already stored under the same id, and the old
  // one is destroyed here. Detector threads started from it keep their own copies of what they
  // need.
  models_[std::move(id)] = std::move(model);
  return Ok();
}

Result<std::optional<std::string>> HotwordInternalController::model_version(const std::string& model_id) const {
  auto it = models_.find(model_id);
  // An unknown id is a success with no value, whereas model_kind fails for the same id.
  if (it == models_.end()) return std::optional<std::string>();
  return it->second->version();
}

Result<int> HotwordInternalController::model_kind(const std::string& model_id) const {
  auto it = models_.find(model_id);
  if (it == models_.end()) return Error("Model " + model_id + " not registered");
  return static_cast<int>(it->second->model_kind());
}

Result<float> HotwordInternalController::model_sensitivity(const DetectorKey& key) const {
  auto it = detectors_.find(key);
  if (it == detectors_.end()) return Error("Could not find detector for " + DebugPair(key));
  // This is the sensitivity stored when the detector started. update_sensitivity only sends to the
  // thread and never changes this field, so after an update this still returns the start value.
  return it->second.sensitivity;
}

Status HotwordInternalController::update_sensitivity(const std::string& site_id, const std::string& model_id,
                                                     float sensitivity) {
  auto it = detectors_.find(DetectorKey(site_id, model_id));
  if (it == detectors_.end()) return Error("detector not found " + site_id + " / " + model_id);
  // The send fails only once the thread has released its receiver, that is, after the thread
  // ended; the value is then dropped.
  Status sent = it->second.sensitivity_sender.send(sensitivity);
  if (!sent.ok()) return std::move(sent).error().Context("Failed to send sensitivity to detector");
  return Ok();
}

Status HotwordInternalController::plug_site_model(const std::string& site_id, const std::string& model_id,
                                                  bool rising_edge_only, float sensitivity,
                                                  DetectionCallback callback) {
  auto model = models_.find(model_id);
  if (model == models_.end()) return Error("model " + model_id + " not registered");
  auto site = sites_.find(site_id);
  if (site == sites_.end()) return Error("site " + site_id + " not registered");
  log_line(LogLevel::Debug, kLogTarget, "attempt to start detector for " + site_id + " and " + model_id);
  // The new detector starts before the map is touched, so a failed start leaves any detector
  // already stored for the pair in place.
  OSTREL_TRY_ASSIGN(RunningDetector running,
                    model->second->start(site->second, rising_edge_only, sensitivity, std::move(callback)));
  DetectorKey key(site_id, model_id);
  auto stored = detectors_.find(key);
  if (stored == detectors_.end()) {
    detectors_.emplace(std::move(key), std::move(running));
    return Ok();
  }
  // The replaced thread runs on until its site ends it; keep waiting for it.
  std::erase_if(replaced_, [](const DetectorWait& d) { return d.end->ended(); });
  replaced_.push_back({stored->second.name, stored->second.end});
  // The old thread is not stopped. Overwriting it releases its sensitivity sender, so it can no
  // longer be re-tuned, but its end was kept just above.
  stored->second = std::move(running);
  return Ok();
}

std::vector<DetectorWait> HotwordInternalController::detector_waits() const {
  std::vector<DetectorWait> waits;
  // Map order is DetectorKey order: by site id, then by model id.
  for (const auto& [key, running] : detectors_) waits.push_back({running.name, running.end});
  waits.insert(waits.end(), replaced_.begin(), replaced_.end());
  return waits;
}

Status HotwordInternalController::wait_end_pipeline() const {
  WaitForDetectors(detector_waits());
  return Ok();
}

const AudioClientSite* HotwordInternalController::site(const std::string& site_id) const {
  auto it = sites_.find(site_id);
  // The pointer points into sites_. Command uses it only inside Locked, while the mutex guarding
  // the map is held.
  return it == sites_.end() ? nullptr : &it->second;
}

// --- HotwordController ---

HotwordController::HotwordController() : shared_(std::make_shared<Shared>()) {}

// The return type is whatever op returns (Status or a Result), and PoisonLockError converts to it.
// op runs with the plain mutex held, so it must not call back into this controller, or it
// deadlocks.
template <class Op>
auto HotwordController::Locked(Op&& op) const -> decltype(op(std::declval<HotwordInternalController&>())) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->broken) return PoisonLockError();
  return op(shared_->inner);
}

Status HotwordController::add_model(std::unique_ptr<HotwordModel> model) {
  // A refused model is released by this frame, after the lock.
  return Locked([&](HotwordInternalController& c) { return c.add_model(std::move(model)); });
}

Result<std::optional<std::string>> HotwordController::model_version(const std::string& model_id) const {
  return Locked([&](HotwordInternalController& c) { return c.model_version(model_id); });
}

Result<int> HotwordController::model_kind(const std::string& model_id) const {
  return Locked([&](HotwordInternalController& c) { return c.model_kind(model_id); });
}

Result<float> HotwordController::model_sensitivity(const DetectorKey& key) const {
  return Locked([&](HotwordInternalController& c) { return c.model_sensitivity(key); });
}

Status HotwordController::update_sensitivity(const std::string& site_id, const std::string& model_id,
                                             float sensitivity) {
  return Locked([&](HotwordInternalController& c) { return c.update_sensitivity(site_id, model_id, sensitivity); });
}

Status HotwordController::Command(const std::string& site_id, Control control) {
  return Locked([&](HotwordInternalController& c) -> Status {
    const AudioClientSite* site = c.site(site_id);
    // An unknown site is not an error: the control is dropped and Ok is returned.
    return site == nullptr ? Ok() : site->command(control);
  });
}

Status HotwordController::start(const std::string& site_id) { return Command(site_id, Control::Start); }
Status HotwordController::stop(const std::string& site_id) { return Command(site_id, Control::Stop); }
Status HotwordController::exit(const std::string& site_id) { return Command(site_id, Control::Exit); }

Status HotwordController::wait_end_pipeline() const {
  // Holding the lock while waiting would deadlock a callback (or another
  // thread) that needs the controller to end a detector.
  Result<std::vector<DetectorWait>> waits =
      Locked([](HotwordInternalController& c) -> Result<std::vector<DetectorWait>> { return c.detector_waits(); });
  // The only failure possible here is the broken-lock error, since detector_waits itself cannot
  // fail.
  if (!waits.ok()) return std::move(waits).error();
  WaitForDetectors(waits.value());
  return Ok();
}

}  // namespace ostrel
