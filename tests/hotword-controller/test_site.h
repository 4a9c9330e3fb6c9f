// A test-bed audio site: the site side of AudioClientSite that the library
// leaves to its users. Its thread holds the receiving ends of the three
// request channels, answers MFCC requests with a bus per distinct
// MfccOptions (one real FeaturesLayer each, shared by the requests with equal
// options), streams a WAV file in 640-sample pieces while started, fans the
// features, the raw pieces and every Control word out to the live
// receivers, and, when the file has run out, closes its buses and ends.
#ifndef CANTORIX_TESTS_HOTWORD_CONTROLLER_TEST_SITE_H
#define CANTORIX_TESTS_HOTWORD_CONTROLLER_TEST_SITE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel-hotword-lib/src/features/audio_client_site.h"
#include "ostrel-hotword-lib/src/features/features_layer.h"

namespace controller_test {

inline constexpr std::size_t kPieceSamples = 640;  // 40 ms at 16 kHz

class TestSite {
 public:
  // `pause` between two pieces (0: as fast as the detectors take them).
  TestSite(std::string id, std::filesystem::path wav, std::chrono::microseconds pause = {});
  ~TestSite();  // ends the thread (buses closed) and joins it
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  const ostrel::AudioClientSite& handle() const { return *handle_; }

  // Whether the file ran out and the thread ended, waiting at most `timeout`.
  bool WaitFinished(std::chrono::milliseconds timeout);
  // Ends the thread now: buses and request channels close.
  void GoAway();

  // Everything sent on the bus of these options so far, in order.
  std::vector<ostrel::FeaturesBusMessage> History(const ostrel::mfcc::MfccOptions& options) const;
  std::size_t PiecesSent() const { return pieces_sent_.load(); }

 private:
  struct Group {
    ostrel::mfcc::MfccOptions options;
    std::unique_ptr<ostrel::FeaturesLayer> layer;
    std::vector<ostrel::Sender<ostrel::FeaturesBusMessage>> receivers;
    std::vector<ostrel::FeaturesBusMessage> history;  // guarded by mutex_
  };

  void Run(ostrel::Receiver<ostrel::Control> control, ostrel::Receiver<ostrel::RawAudioRequest> raw,
           ostrel::Receiver<ostrel::MfccRequest> mfcc);
  void Serve(const ostrel::Receiver<ostrel::RawAudioRequest>& raw, const ostrel::Receiver<ostrel::MfccRequest>& mfcc);
  void Fan(const ostrel::FeaturesBusMessage& item, Group& group);
  void SendPiece(std::vector<int16_t> samples);

  const std::string wav_;
  const std::chrono::microseconds pause_;
  std::optional<ostrel::AudioClientSite> handle_;
  std::atomic<bool> leave_{false};
  std::atomic<std::size_t> pieces_sent_{0};
  mutable std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;      // guarded by mutex_
  std::vector<std::unique_ptr<Group>> groups_;  // the list guarded by mutex_ (thread adds)
  std::vector<ostrel::Sender<ostrel::SharedAudio>> raw_receivers_;  // site thread only
  std::thread thread_;
};

}  // namespace controller_test

#endif  // CANTORIX_TESTS_HOTWORD_CONTROLLER_TEST_SITE_H
