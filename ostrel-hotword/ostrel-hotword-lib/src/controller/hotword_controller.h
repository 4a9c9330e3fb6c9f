// The threaded interface of the hotword engine: named models, named audio
// sites, and one detector thread per (site, model) pair that reports
// detections through a callback.
//
//   HotwordController controller;                      // copies share it
//   OSTREL_TRY(controller.add_model(std::move(model)));
//   OSTREL_TRY(controller.start(site_id));              // Control::Start to the site
//   ...
//   OSTREL_TRY(controller.exit(site_id));               // ends that site's detectors
//   OSTREL_TRY(controller.wait_end_pipeline());
//
// The engine offers no operation that creates or registers a site, so the
// sites map stays empty and no controller operation starts a detector: site
// operations succeed without effect, detector look-ups fail as not found.
// `HotwordInternalController::plug_site_model` is complete for the day a
// site is put in.
//
// Threads: HotwordController serialises its operations on one mutex; a
// detector thread runs apart and is reached only through its sensitivity
// channel. `wait_end_pipeline` waits outside the lock, so callbacks (which
// run on detector threads) and other threads may use the controller
// meanwhile; a callback that calls it does not wait for its own thread.
#ifndef OSTREL_HOTWORD_CONTROLLER_HOTWORD_CONTROLLER_H
#define OSTREL_HOTWORD_CONTROLLER_HOTWORD_CONTROLLER_H

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ostrel-hotword-lib/src/controller/detector_thread.h"
#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/features/audio_client_site.h"
#include "ostrel-hotword-lib/src/model/hotword_model.h"

namespace ostrel {

// Test-only access to the sites map (defined by the tests, nowhere else).
class HotwordControllerTestAccess;

// (site id, model id)
using DetectorKey = std::pair<std::string, std::string>;

// A detector thread to wait for, with its name for the log lines.
struct DetectorWait {
  std::string name;
  std::shared_ptr<const DetectorEnd> end;
};

// Waits for each in order, logging "joining detector {}" / "joined detector
// {}" at Debug; skips the calling thread's own detector.
void WaitForDetectors(const std::vector<DetectorWait>& detectors);

class HotwordInternalController {
 public:
  // Stores the model under its id, releasing a model stored there before.
  Status add_model(std::unique_ptr<HotwordModel> model);
  // The model's version; nothing for an unknown id or a model without one.
  Result<std::optional<std::string>> model_version(const std::string& model_id) const;
  // 0 universal, 1 personal; "Model {} not registered".
  Result<int> model_kind(const std::string& model_id) const;
  // The sensitivity the detector was started with; "Could not find detector for {}".
  Result<float> model_sensitivity(const DetectorKey& key) const;
  // Sends the sensitivity to the running detector; "detector not found {} / {}",
  // or "Failed to send sensitivity to detector" when its thread has ended.
  Status update_sensitivity(const std::string& site_id, const std::string& model_id, float sensitivity);
  // Starts the model's detector on the site and stores it, replacing (not
  // stopping) a detector stored for the pair. "model {} not registered",
  // "site {} not registered", or the model's start error; the callback is
  // released on failure.
  Status plug_site_model(const std::string& site_id, const std::string& model_id, bool rising_edge_only,
                         float sensitivity, DetectionCallback callback);
  // Waits until every detector thread started here has ended (replaced ones
  // included); the detectors stay in the map.
  Status wait_end_pipeline() const;

  // The threads wait_end_pipeline waits for, in map order, then the
  // replaced ones still running.
  std::vector<DetectorWait> detector_waits() const;
  // The site, or null when none is registered under the id.
  const AudioClientSite* site(const std::string& site_id) const;

 private:
  friend class HotwordControllerTestAccess;

  std::map<std::string, AudioClientSite> sites_;
  std::map<std::string, std::unique_ptr<HotwordModel>> models_;
  std::map<DetectorKey, RunningDetector> detectors_;
  // Threads of detectors replaced in the map: still running, still waited for.
  std::vector<DetectorWait> replaced_;
};

class HotwordController {
 public:
  HotwordController();

  // Each operation fails with "Can't lock thread" when the lock is broken
  // (releasing what it was given); otherwise as the internal controller.
  Status add_model(std::unique_ptr<HotwordModel> model);
  Result<std::optional<std::string>> model_version(const std::string& model_id) const;
  Result<int> model_kind(const std::string& model_id) const;
  Result<float> model_sensitivity(const DetectorKey& key) const;
  Status update_sensitivity(const std::string& site_id, const std::string& model_id, float sensitivity);
  // Control::Start, Stop or Exit to the site; an unknown site id succeeds
  // and sends nothing.
  Status start(const std::string& site_id);
  Status stop(const std::string& site_id);
  Status exit(const std::string& site_id);
  // Waits, without holding the lock, until every stored detector's thread
  // has ended. Always succeeds (unless the lock is broken).
  Status wait_end_pipeline() const;

 private:
  friend class HotwordControllerTestAccess;

  struct Shared {
    std::mutex mutex;
    bool broken = false;  // guarded by mutex; nothing in the engine sets it
    HotwordInternalController inner;  // guarded by mutex
  };

  // Runs `op` on the internal controller under the lock.
  template <class Op>
  auto Locked(Op&& op) const -> decltype(op(std::declval<HotwordInternalController&>()));
  Status Command(const std::string& site_id, Control control);

  std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_CONTROLLER_HOTWORD_CONTROLLER_H
