/*
 * Implements the test-bed site. The constructor makes the three channels, keeps their sending ends
 * in the AudioClientSite handle and moves the receiving ends into a thread that runs Run. Run
 * loops: Serve answers pending MFCC and raw requests by adding bus senders, then a control word is
 * read and, while started, one WAV piece is pushed through SendPiece and Fan. groups_ and each
 * group's history are shared with the test thread under mutex_, and finished_ with finished_cv_
 * reports the end. GoAway, also called by the destructor, sets leave_ and joins.
 */
#include "test_site.h"

#include <cstdlib>
#include <cstdio>
#include <tuple>

#include "audio-lib/src/source.h"

namespace controller_test {

using namespace ostrel;

TestSite::TestSite(std::string id, std::filesystem::path wav, std::chrono::microseconds pause)
    : wav_(wav.string()), pause_(pause) {
  auto [control_tx, control_rx] = MakeChannel<Control>();
  auto [raw_tx, raw_rx] = MakeChannel<RawAudioRequest>();
  auto [mfcc_tx, mfcc_rx] = MakeChannel<MfccRequest>();
  // The handle is built before the thread starts, so handle() is usable as soon as the constructor
  // returns.
  handle_.emplace(std::move(id), std::move(control_tx), std::move(raw_tx), std::move(mfcc_tx));
  // The lambda is mutable so that the captured receivers can be moved on into Run.
  thread_ = std::thread([this, c = std::move(control_rx), r = std::move(raw_rx), m = std::move(mfcc_rx)]() mutable {
    Run(std::move(c), std::move(r), std::move(m));
  });
}

TestSite::~TestSite() { GoAway(); }

void TestSite::GoAway() {
  // leave_ is read only at the top of Run's loop, so the join waits out the current piece and its
  // pause. If the file has already run out, the thread has returned and the join is immediate.
  leave_ = true;
  if (thread_.joinable()) thread_.join();
}

bool TestSite::WaitFinished(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate returns true at once when the thread has already finished, and it guards against
  // spurious wakeups.
  return finished_cv_.wait_for(lock, timeout, [&] { return finished_; });
}

std::vector<FeaturesBusMessage> TestSite::History(const mfcc::MfccOptions& options) const {
  // Returns a copy under the lock because the site thread appends to the history and to groups_.
  std::lock_guard lock(mutex_);
  for (const auto& g : groups_) {
    if (g->options == options) return g->history;
  }
  return {};
}

void TestSite::Fan(const FeaturesBusMessage& item, Group& group) {
  {
    std::lock_guard lock(mutex_);
    group.history.push_back(item);
  }
  // A send that fails, for example because the receiving end was dropped, removes that receiver,
  // so a departed detector costs no further work.
  std::erase_if(group.receivers, [&](const Sender<FeaturesBusMessage>& r) { return !r.send(item).ok(); });
}

void TestSite::Serve(const Receiver<RawAudioRequest>& raw, const Receiver<MfccRequest>& mfcc) {
  // Drains every pending request without blocking, then returns to streaming.
  for (TryRecvResult<MfccRequest> r = mfcc.try_recv(); r.status == TryRecvStatus::Received; r = mfcc.try_recv()) {
    Group* group = nullptr;
    for (auto& g : groups_) {
      if (g->options == r.value->options) group = g.get();
    }
    if (group == nullptr) {
      auto layer = FeaturesLayer::create(r.value->options);
      if (!layer.ok()) continue;  // dropped unanswered: the request fails
      auto g = std::make_unique<Group>(Group{r.value->options, std::move(layer).value(), {}, {}});
      // The lock is taken only for the push, because History walks groups_ from the test thread.
      std::lock_guard lock(mutex_);
      groups_.push_back(std::move(g));
      group = groups_.back().get();
    }
    // Each request gets its own channel. A late requester receives only the items sent after it
    // joined, while History holds all of them.
    auto [tx, rx] = MakeChannel<FeaturesBusMessage>();
    group->receivers.push_back(std::move(tx));
    (void)r.value->reply.send(std::move(rx));
  }
  for (TryRecvResult<RawAudioRequest> r = raw.try_recv(); r.status == TryRecvStatus::Received; r = raw.try_recv()) {
    auto [tx, rx] = MakeChannel<SharedAudio>();
    raw_receivers_.push_back(std::move(tx));
    (void)r.value->reply.send(std::move(rx));
  }
}

void TestSite::SendPiece(std::vector<int16_t> samples) {
  // The int16 values become floats without scaling. One shared message goes to every raw receiver
  // and layer.
  auto audio = std::make_shared<const AudioMessage>(AudioMessage{std::vector<float>(samples.begin(), samples.end()), 16000});
  std::erase_if(raw_receivers_, [&](const Sender<SharedAudio>& r) { return !r.send(audio).ok(); });
  for (auto& g : groups_) {
    auto features = g->layer->process(audio);
    if (!features.ok()) std::abort();  // the test bed's own options are always usable
    for (const SharedFeatures& f : features.value()) Fan(f, *g);
  }
  // Counted after the fan-out, so PiecesSent never includes a piece whose features are still being
  // sent.
  ++pieces_sent_;
}

void TestSite::Run(Receiver<Control> control, Receiver<RawAudioRequest> raw, Receiver<MfccRequest> mfcc) {
  auto reader = audio::WavReader::open(wav_);
  if (!reader.ok()) {
    std::fprintf(stderr, "test site: %s", reader.error().Pretty().c_str());
    std::abort();
  }
  audio::WavSource source(std::move(reader).value(), 16000, kPieceSamples);
  if (!source.start(16000).ok()) std::abort();
  bool streaming = false;
  while (!leave_) {
    Serve(raw, mfcc);
    // While stopped, recv_for waits up to 1 ms, so the loop neither spins nor stops serving
    // requests or checking leave_. While streaming, try_recv never delays a piece.
    TryRecvResult<Control> c = streaming ? control.try_recv() : control.recv_for(std::chrono::milliseconds(1));
    if (c.status == TryRecvStatus::Received) {
      // Control words are recorded in every bus's history, in order among the features.
      for (auto& g : groups_) Fan(*c.value, *g);
      // Any word other than Start, Exit included, stops streaming.
      streaming = *c.value == Control::Start;
      if (*c.value == Control::Exit) {
        // The detectors leave: their buses are of no more use.
        for (auto& g : groups_) g->receivers.clear();
      }
      continue;
    }
    if (!streaming) continue;
    auto piece = source.read();
    // A read error or the end of the file (an empty optional) leaves the loop, and the site
    // finishes.
    if (!piece.ok() || !piece.value().has_value()) break;
    SendPiece(std::move(*piece.value()));
    if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
  }
  {
    std::lock_guard lock(mutex_);
    // Clearing the senders closes every bus, so the detectors see the end of their streams.
    for (auto& g : groups_) g->receivers.clear();
  }
  raw_receivers_.clear();
  {
    // Closed before the end is told, so that later requests fail at once.
    const auto released = std::make_tuple(std::move(control), std::move(raw), std::move(mfcc));
  }
  // finished_ is set under the mutex that WaitFinished waits on, so the notification cannot be
  // missed.
  std::lock_guard lock(mutex_);
  finished_ = true;
  finished_cv_.notify_all();
}

}  // namespace controller_test
