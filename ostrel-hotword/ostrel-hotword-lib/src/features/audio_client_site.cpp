#include "ostrel-hotword-lib/src/features/audio_client_site.h"

namespace ostrel {

namespace {

constexpr const char* kBrokenControlPipe = "broken control pipe";
constexpr const char* kBrokenAudioBusPipe = "broken audio bus request pipe";
constexpr const char* kBrokenMfccBusPipe = "broken mfcc bus request pipe";

// Sends `request` (which carries the reply sender) and waits for the one
// answer. Only the request holds the reply sender, so a site that releases
// the request unanswered closes the reply channel and ends the wait.
template <class Request, class Answer>
Result<Answer> Ask(const Sender<Request>& requests, Request request, Receiver<Answer> reply, const char* context) {
  Status sent = requests.send(std::move(request));
  if (!sent.ok()) return std::move(sent).error().Context(context);
  Result<Answer> answer = reply.recv();
  if (!answer.ok()) return std::move(answer).error().Context(context);
  return answer;
}

}  // namespace

Status AudioClientSite::command(Control control) const {
  Status sent = control_.send(control);
  if (!sent.ok()) return std::move(sent).error().Context(kBrokenControlPipe);
  return Ok();
}

Result<Receiver<SharedAudio>> AudioClientSite::raw_input() const {
  auto [reply_tx, reply_rx] = MakeChannel<Receiver<SharedAudio>>();
  return Ask(raw_requests_, RawAudioRequest{std::move(reply_tx)}, std::move(reply_rx), kBrokenAudioBusPipe);
}

Result<Receiver<FeaturesBusMessage>> AudioClientSite::mfcc_input(const mfcc::MfccOptions& options) const {
  auto [reply_tx, reply_rx] = MakeChannel<Receiver<FeaturesBusMessage>>();
  return Ask(mfcc_requests_, MfccRequest{std::move(reply_tx), options}, std::move(reply_rx), kBrokenMfccBusPipe);
}

}  // namespace ostrel
