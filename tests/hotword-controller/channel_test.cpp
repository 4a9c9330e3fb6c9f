// The channels between the engine's threads: both closing directions,
// queued items before the close, non-blocking receives, items released with
// the receiver, and many senders at once.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "ostrel-hotword-lib/src/channel/channel.h"
#include "support.h"

namespace ostrel {
namespace {

using controller_test::RunsWithin;

// A channel closes from either end, and the queued items count in both directions. Two items are
// queued first through two senders, the original and a copy.
TEST(Channel, ClosesBothWaysAfterTheQueuedItems) {
  struct Case {
    const char* name;
    bool drop_receiver;  // else: drop every sender (and a copy)
  };
  for (const Case& c : {Case{"receiver gone", true}, Case{"senders gone", false}}) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = MakeChannel<int>();
    // The copy is optional so it can be dropped apart from tx. The receiver sees the close only
    // once every sender, copies included, is gone.
    std::optional<Sender<int>> copy(tx);
    ASSERT_TRUE(tx.send(1).ok());
    ASSERT_TRUE(copy->send(2).ok());
    // With the receiver gone, the send fails at once, even though two items are still queued.
    // receiver_alive reports this to every remaining sender.
    if (c.drop_receiver) {
      { Receiver<int> gone = std::move(rx); }
      Status s = tx.send(3);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().Pretty(), "sending on a closed channel\n");
      EXPECT_FALSE(copy->receiver_alive());
    } else {
      copy.reset();
      { Sender<int> gone = std::move(tx); }
      // Queued items come first, then the close, again and again.
      EXPECT_EQ(rx.recv().value(), 1);
      // try_recv still yields the queued item after the close.
      EXPECT_EQ(rx.try_recv().value.value(), 2);
      // Once the queue is drained, each further recv fails the same way. The close is reported
      // again and again, not consumed.
      for (int k = 0; k < 2; ++k) {
        Result<int> r = rx.recv();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Pretty(), "receiving on a closed channel\n");
      }
      EXPECT_EQ(rx.try_recv().status, TryRecvStatus::Closed);
    }
  }
}

TEST(Channel, TryRecvTellsEmptyFromClosed) {
  auto [tx, rx] = MakeChannel<int>();
  EXPECT_EQ(rx.try_recv().status, TryRecvStatus::Empty);
  // recv_for returns Empty after its 5 ms timeout while the channel is still open.
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(5)).status, TryRecvStatus::Empty);
  ASSERT_TRUE(tx.send(7).ok());
  EXPECT_EQ(rx.size(), 1u);
  TryRecvResult<int> got = rx.try_recv();
  EXPECT_EQ(got.status, TryRecvStatus::Received);
  EXPECT_EQ(got.value, 7);
  { Sender<int> gone = std::move(tx); }
  EXPECT_EQ(rx.try_recv().status, TryRecvStatus::Closed);
  EXPECT_FALSE(rx.try_recv().value.has_value());
}

// The receiver moves into the waiting thread. The 20 ms sleep lets that thread block in recv
// before the only sender is dropped.
TEST(Channel, ABlockedReceiveEndsWithTheLastSender) {
  auto [tx, rx] = MakeChannel<int>();
  std::optional<Sender<int>> sender(std::move(tx));
  std::atomic<bool> closed_seen{false};
  std::thread waiter([&, r = std::move(rx)] { closed_seen = !r.recv().ok(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed_seen);
  sender.reset();
  EXPECT_TRUE(controller_test::WaitUntil([&] { return closed_seen.load(); }));
  waiter.join();
}

// Destroying a channel with items still queued destroys those items. Here the items are a shared
// pointer and a Sender that is the only sender of another channel.
TEST(Channel, QueuedItemsAreReleasedWithTheReceiver) {
  auto item = std::make_shared<int>(5);
  auto [reply_tx, reply_rx] = MakeChannel<int>();
  {
    auto [tx, rx] = MakeChannel<std::shared_ptr<int>>();
    ASSERT_TRUE(tx.send(item).ok());
    auto [request_tx, request_rx] = MakeChannel<Sender<int>>();
    ASSERT_TRUE(request_tx.send(std::move(reply_tx)).ok());
    // Two owners: the local pointer and the copy queued in the channel.
    EXPECT_EQ(item.use_count(), 2);
    // Going: the queued pointer, and the queued sender with it.
  }
  // The inner channels went out of scope, and the queued copy went with them.
  EXPECT_EQ(item.use_count(), 1);
  Result<int> r = reply_rx.recv();  // does not block: its only sender went
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "receiving on a closed channel");
}

// Eight threads each send 2000 numbered items through their own copy of the sender.
TEST(Channel, ManySendersOnManyThreadsLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 8;
  constexpr int kItems = 2000;
  auto [tx, rx] = MakeChannel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy of tx. Once the original is dropped below, the receive loop
    // ends only after the last thread finishes and its copy goes.
    threads.emplace_back([t, s = tx] {
      for (int k = 0; k < kItems; ++k) ASSERT_TRUE(s.send({t, k}).ok());
    });
  }
  { Sender<std::pair<int, int>> gone = std::move(tx); }
  std::map<int, int> next;
  int received = 0;
  for (Result<std::pair<int, int>> r = rx.recv(); r.ok(); r = rx.recv()) {
    // next[t] starts at 0. Items from different senders may interleave in any order, but each
    // sender's items must arrive as 0, 1, 2 and so on.
    EXPECT_EQ(r.value().second, next[r.value().first]++);
    ++received;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(received, kThreads * kItems);
}

}  // namespace
}  // namespace ostrel
