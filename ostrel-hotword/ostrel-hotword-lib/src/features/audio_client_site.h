// The handle through which the threaded controller reaches an audio site: a
// source of live audio, named by its id, that several detector threads
// share. The site itself (capture, feature computation, fan-out) lives
// elsewhere; the handle holds only the sending ends of its three request
// channels.
//
//   AudioClientSite site(id, control_tx, raw_request_tx, mfcc_request_tx);
//   OSTREL_TRY_ASSIGN(Receiver<FeaturesBusMessage> bus, site.mfcc_input(options));
//   OSTREL_TRY(site.command(Control::Start));
//
// A site answers each request with exactly one receiver, sent on the reply
// channel that came with the request; a receiver it hands out stays valid
// until the site closes the channel behind it. Failures (the site is gone, or
// dropped a request unanswered) carry the contexts "broken control pipe",
// "broken audio bus request pipe" and "broken mfcc bus request pipe" over the
// channel's error; nothing is retried and the handle stays usable.
//
// Threads: `raw_input` and `mfcc_input` block until the site answers;
// `command` never blocks. The handle is copyable; each copy is used by one
// thread at a time.
#ifndef OSTREL_HOTWORD_FEATURES_AUDIO_CLIENT_SITE_H
#define OSTREL_HOTWORD_FEATURES_AUDIO_CLIENT_SITE_H

#include <string>
#include <variant>

#include "mfcc-lib/src/options/mfcc_options.h"
#include "ostrel-hotword-lib/src/channel/channel.h"
#include "ostrel-hotword-lib/src/errors/error.h"
#include "ostrel-hotword-lib/src/stage/messages.h"

namespace ostrel {

// What a detector thread reads from its site's MFCC bus: features computed
// with the options it asked for, or a control word the site passes on. The
// bus closing ends the stream.
using FeaturesBusMessage = std::variant<SharedFeatures, Control>;

// A request for the raw audio bus: where to send its receiver.
struct RawAudioRequest {
  Sender<Receiver<SharedAudio>> reply;
};

// A request for the MFCC bus computed with `options`: where to send its
// receiver, and a copy of the options.
struct MfccRequest {
  Sender<Receiver<FeaturesBusMessage>> reply;
  mfcc::MfccOptions options;
};

class AudioClientSite {
 public:
  AudioClientSite(std::string id, Sender<Control> control, Sender<RawAudioRequest> raw_requests,
                  Sender<MfccRequest> mfcc_requests)
      : id_(std::move(id)),
        control_(std::move(control)),
        raw_requests_(std::move(raw_requests)),
        mfcc_requests_(std::move(mfcc_requests)) {}

  const std::string& id() const { return id_; }

  // Sends the control word to the site.
  Status command(Control control) const;
  // A receiver of the site's raw audio stream.
  Result<Receiver<SharedAudio>> raw_input() const;
  // A receiver of the site's features computed with `options`.
  Result<Receiver<FeaturesBusMessage>> mfcc_input(const mfcc::MfccOptions& options) const;

 private:
  std::string id_;
  Sender<Control> control_;
  Sender<RawAudioRequest> raw_requests_;
  Sender<MfccRequest> mfcc_requests_;
};

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_FEATURES_AUDIO_CLIENT_SITE_H
