// Unbounded multi-producer, single-consumer channels between the engine's
// threads (controller, audio sites, detector threads).
//
//   auto [tx, rx] = MakeChannel<float>();
//   std::thread producer([tx] { (void)tx.send(0.5f); });   // senders copy
//   Result<float> v = rx.recv();                            // blocks
//
// Closing works both ways, so nobody waits for a party that is gone:
// - `send` fails with "sending on a closed channel" once the receiver is
//   released (the value is dropped);
// - `recv` returns the queued items first, then fails with "receiving on a
//   closed channel" once every sender is released;
// - releasing the receiver also releases the items still queued, so an item
//   that carries a sender (a reply channel) closes that channel in turn.
//
// Threads: any number of threads may hold and use copies of a Sender; the
// Receiver is move-only and used by one thread at a time. Items are moved
// in and out under the channel's mutex and destroyed outside it.
#ifndef OSTREL_HOTWORD_CHANNEL_CHANNEL_H
#define OSTREL_HOTWORD_CHANNEL_CHANNEL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ostrel-hotword-lib/src/errors/error.h"

namespace ostrel {

inline constexpr const char* kSendOnClosedChannel = "sending on a closed channel";
inline constexpr const char* kReceiveOnClosedChannel = "receiving on a closed channel";

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable readable;  // an item arrived or the last sender left
  std::deque<T> queue;               // guarded by mutex
  std::size_t senders = 1;           // guarded by mutex
  bool receiver_alive = true;        // guarded by mutex
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;

// What a non-blocking (or time-bounded) receive found.
enum class TryRecvStatus { Received, Empty, Closed };

template <class T>
struct TryRecvResult {
  TryRecvStatus status = TryRecvStatus::Empty;
  std::optional<T> value;  // set exactly when status is Received
};

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { Attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      Detach();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { Detach(); }

  // Queues `value` and wakes the receiver; fails (dropping the value) when
  // the receiver is gone. Never blocks beyond the channel's mutex.
  Status send(T value) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) {
      lock.unlock();
      return Error(kSendOnClosedChannel);
    }
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return Ok();
  }

  // Whether the receiver still exists (a hint: it may go right after).
  bool receiver_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> MakeChannel();
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  void Attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void Detach() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;  // null only when moved from
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      Release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { Release(); }

  // The next item, blocking until one arrives; fails once the queue is empty
  // and every sender is gone.
  Result<T> recv() const {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return TakeLocked();
  }

  // Items queued now (a hint: senders may add more right after).
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // The next item if one is queued; Empty or Closed otherwise.
  TryRecvResult<T> try_recv() const {
    std::unique_lock lock(state_->mutex);
    return TryTakeLocked();
  }

  // As try_recv, but waits up to `timeout` for an item or the close.
  template <class Rep, class Period>
  TryRecvResult<T> recv_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return TryTakeLocked();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> MakeChannel();
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  Result<T> TakeLocked() const {
    if (state_->queue.empty()) return Error(kReceiveOnClosedChannel);
    Result<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }
  TryRecvResult<T> TryTakeLocked() const {
    TryRecvResult<T> out;
    if (!state_->queue.empty()) {
      out.status = TryRecvStatus::Received;
      out.value.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    } else {
      out.status = state_->senders == 0 ? TryRecvStatus::Closed : TryRecvStatus::Empty;
    }
    return out;
  }

  // Marks the channel closed for senders and destroys the queued items
  // outside the lock (their destructors may close other channels).
  void Release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;  // null only when moved from
};

// A new open channel: one sender (copy it for more) and its receiver.
template <class T>
std::pair<Sender<T>, Receiver<T>> MakeChannel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ostrel

#endif  // OSTREL_HOTWORD_CHANNEL_CHANNEL_H
