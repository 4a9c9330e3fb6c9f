// The tests' one seam into the controller: the engine registers no audio
// site, so the tests put test-bed sites into the sites map and plug
// detectors through the internal controller, under the controller's lock.
#ifndef CANTORIX_TESTS_HOTWORD_CONTROLLER_CONTROLLER_ACCESS_H
#define CANTORIX_TESTS_HOTWORD_CONTROLLER_CONTROLLER_ACCESS_H

#include <mutex>

#include "ostrel-hotword-lib/src/controller/hotword_controller.h"

namespace ostrel {

class HotwordControllerTestAccess {
 public:
  static void PutSite(HotwordInternalController& c, const AudioClientSite& site) {
    c.sites_.insert_or_assign(site.id(), site);
  }
  static void PutSite(HotwordController& c, const AudioClientSite& site) {
    std::lock_guard lock(c.shared_->mutex);
    PutSite(c.shared_->inner, site);
  }
  static Status Plug(HotwordController& c, const std::string& site_id, const std::string& model_id,
                     bool rising_edge_only, float sensitivity, DetectionCallback callback) {
    std::lock_guard lock(c.shared_->mutex);
    return c.shared_->inner.plug_site_model(site_id, model_id, rising_edge_only, sensitivity, std::move(callback));
  }
  // The end of the detector stored for the pair, or null.
  static std::shared_ptr<const DetectorEnd> End(HotwordController& c, const DetectorKey& key) {
    std::lock_guard lock(c.shared_->mutex);
    auto it = c.shared_->inner.detectors_.find(key);
    return it == c.shared_->inner.detectors_.end() ? nullptr : it->second.end;
  }
  static std::size_t DetectorCount(HotwordController& c) {
    std::lock_guard lock(c.shared_->mutex);
    return c.shared_->inner.detectors_.size();
  }
  static void Break(HotwordController& c) {
    std::lock_guard lock(c.shared_->mutex);
    c.shared_->broken = true;
  }
};

}  // namespace ostrel

#endif  // CANTORIX_TESTS_HOTWORD_CONTROLLER_CONTROLLER_ACCESS_H
