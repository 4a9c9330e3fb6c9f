// AudioClientSite against a site driven by hand: the three failure texts and
// their causes, and a late answer.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "ostrel-hotword-lib/src/features/audio_client_site.h"
#include "support.h"

namespace ostrel {
namespace {

using controller_test::WaitUntil;

// The site side held by the test itself.
struct ManualSite {
  // Builds the three channels and hands their sending ends to an AudioClientSite with id
  // "kitchen". The test keeps the receiving ends, so it plays the site itself: it reads controls
  // and requests, and answers or drops them by hand.
  ManualSite() {
    auto [c_tx, c_rx] = MakeChannel<Control>();
    auto [r_tx, r_rx] = MakeChannel<RawAudioRequest>();
    auto [m_tx, m_rx] = MakeChannel<MfccRequest>();
    handle.emplace("kitchen", std::move(c_tx), std::move(r_tx), std::move(m_tx));
    control.emplace(std::move(c_rx));
    raw.emplace(std::move(r_rx));
    mfcc.emplace(std::move(m_rx));
  }
  // Dropping the three receivers closes every channel. From then on each send through the handle
  // fails with "sending on a closed channel", while the handle itself stays valid.
  void Vanish() {
    control.reset();
    raw.reset();
    mfcc.reset();
  }
  // Optional, so the handle and the receivers can be built after the channels exist, and the
  // receivers can be reset one by one in Vanish.
  std::optional<AudioClientSite> handle;
  std::optional<Receiver<Control>> control;
  std::optional<Receiver<RawAudioRequest>> raw;
  std::optional<Receiver<MfccRequest>> mfcc;
};

enum class Bus { Raw, Mfcc };

// The request's outcome: empty on success, else the pretty error text.
std::string Ask(const AudioClientSite& site, Bus bus) {
  if (bus == Bus::Raw) {
    auto r = site.raw_input();
    return r.ok() ? "" : r.error().Pretty();
  }
  auto r = site.mfcc_input(mfcc::MfccOptions());
  return r.ok() ? "" : r.error().Pretty();
}

// The number of requests waiting unread at the site. It lets the test know that the asker's
// request is in the channel before the channel is closed.
std::size_t Queued(const ManualSite& s, Bus bus) { return bus == Bus::Raw ? s.raw->size() : s.mfcc->size(); }

// Takes the next request and drops it unanswered.
void DropOneRequest(ManualSite& s, Bus bus) {
  if (bus == Bus::Raw) {
    (void)s.raw->recv();
  } else {
    (void)s.mfcc->recv();
  }
}

TEST(AudioClientSite, FailuresNameThePipeAndTheirCause) {
  // The failure is brought about in one of three ways. SiteGone closes the channel before the
  // send, so the send fails. DroppedUnanswered takes the request and drops it, so the reply
  // receive fails. QueuedAsSiteGoes closes the channel while the request is still queued, which
  // releases the request with its reply sender, so the reply receive fails too.
  enum class How { SiteGone, DroppedUnanswered, QueuedAsSiteGoes };
  struct Case {
    Bus bus;
    How how;
    const char* expected;
  };
  const char* raw_pipe = "broken audio bus request pipe\n -> caused by: ";
  const char* mfcc_pipe = "broken mfcc bus request pipe\n -> caused by: ";
  const Case cases[] = {
      {Bus::Raw, How::SiteGone, "sending on a closed channel\n"},
      {Bus::Mfcc, How::SiteGone, "sending on a closed channel\n"},
      {Bus::Raw, How::DroppedUnanswered, "receiving on a closed channel\n"},
      {Bus::Mfcc, How::DroppedUnanswered, "receiving on a closed channel\n"},
      {Bus::Raw, How::QueuedAsSiteGoes, "receiving on a closed channel\n"},
      {Bus::Mfcc, How::QueuedAsSiteGoes, "receiving on a closed channel\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bus == Bus::Raw ? "raw " : "mfcc ") + c.expected + std::to_string(int(c.how)));
    const std::string expected = (c.bus == Bus::Raw ? raw_pipe : mfcc_pipe) + std::string(c.expected);
    ManualSite site;
    if (c.how == How::SiteGone) {
      site.Vanish();
      EXPECT_EQ(Ask(*site.handle, c.bus), expected);
      EXPECT_EQ(Ask(*site.handle, c.bus), expected);  // the handle stays usable, failing alike
      continue;
    }
    // The "not returned" starting value makes an asker that never wrote its outcome show up
    // plainly in the comparison.
    std::string outcome = "not returned";
    std::atomic<bool> returned{false};
    std::thread asker([&] {
      outcome = Ask(*site.handle, c.bus);
      returned = true;
    });
    if (c.how == How::DroppedUnanswered) {
      DropOneRequest(site, c.bus);
    } else {
      // Waiting for exactly one queued request makes sure the send already succeeded. This case
      // then checks that a queued request is released when the channel closes, not that a send on
      // a closed channel fails.
      ASSERT_TRUE(WaitUntil([&] { return Queued(site, c.bus) == 1; }));
      site.Vanish();
    }
    // The bounded wait turns a hung asker into a test failure rather than a join that never
    // returns.
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    asker.join();
    EXPECT_EQ(outcome, expected);
  }
}

// Commands expect no reply: Stop simply lands on the control receiver. After Vanish the send
// itself fails, and the error names the control pipe.
TEST(AudioClientSite, CommandFailsOnceTheSiteIsGone) {
  ManualSite site;
  ASSERT_TRUE(site.handle->command(Control::Stop).ok());
  EXPECT_EQ(site.control->try_recv().value, Control::Stop);
  site.Vanish();
  Status s = site.handle->command(Control::Exit);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Pretty(), "broken control pipe\n -> caused by: sending on a closed channel\n");
}

// The asker blocks until the site answers. The 50 ms sleep shows it is still blocked. The answer
// is a receiver of a bus the test made, and Start sent on that bus's sender proves the asker got
// that very receiver.
TEST(AudioClientSite, ALateAnswerBlocksThenSucceeds) {
  ManualSite site;
  const mfcc::MfccOptions asked = mfcc::MfccOptions().with_num_ceps(7);
  std::optional<Result<Receiver<FeaturesBusMessage>>> answer;
  std::atomic<bool> returned{false};
  std::thread asker([&] {
    answer.emplace(site.handle->mfcc_input(asked));
    returned = true;
  });
  // The request carries the asked options along with a reply sender for the bus receiver.
  Result<MfccRequest> request = site.mfcc->recv();
  ASSERT_TRUE(request.ok());
  EXPECT_TRUE(request.value().options == asked);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());  // still waiting for the site
  auto [bus_tx, bus_rx] = MakeChannel<FeaturesBusMessage>();
  ASSERT_TRUE(request.value().reply.send(std::move(bus_rx)).ok());
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
  asker.join();
  ASSERT_TRUE(answer->ok());
  ASSERT_TRUE(bus_tx.send(Control::Start).ok());
  Result<FeaturesBusMessage> item = answer->value().recv();
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(std::get<Control>(item.value()), Control::Start);
}

}  // namespace
}  // namespace ostrel
