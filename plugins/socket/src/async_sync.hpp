// Small synchronisation pieces for coroutines on Asio, used by the TCP
// client service:
//
//  - LockCore: a fair asynchronous read-write lock. Waiting requests are
//    served in arrival order, so a waiting writer holds back readers that come
//    after it. A request can be made with a time limit, and a request whose
//    coroutine is cancelled while it waits is taken back.
//  - AsyncRwLock<T> / AsyncMutex<T>: a value behind that lock, reached through
//    RAII guards.
//  - TaskHandle / spawn_cancellable: a coroutine started on its own strand
//    that can be asked to stop at its next point of waiting, from any thread,
//    without waiting for it.
//
// Waiting never blocks a worker thread: a waiter parks on a one-slot
// concurrent channel that the releasing side (or the waiter's own timer)
// sends to, and the outcome is decided under the lock's own mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>

namespace velantor::socket_detail {

using Clock = std::chrono::steady_clock;

class LockCore {
 public:
  enum class Mode { Shared, Exclusive };

  LockCore();
  ~LockCore();
  LockCore(const LockCore&) = delete;
  LockCore& operator=(const LockCore&) = delete;

  // Takes the lock at once when it is free and nobody waits for it.
  bool try_acquire(Mode mode);
  void release(Mode mode);
  // Waits in arrival order. With a limit: false when the limit passes first.
  // Without one it only ends by getting the lock, or by the coroutine's
  // cancellation (the request is taken back and operation_aborted thrown).
  asio::awaitable<bool> acquire(Mode mode, std::optional<Clock::duration> limit);

  // For tests and diagnostics.
  std::size_t waiting() const;

 private:
  struct Waiter;
  struct State;
  std::shared_ptr<State> state_;
};

template <class T>
class AsyncRwLock {
 public:
  template <bool Exclusive>
  class Guard {
   public:
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (lock_) std::exchange(lock_, nullptr)->core_.release(Exclusive ? LockCore::Mode::Exclusive : LockCore::Mode::Shared);
    }
    auto& operator*() const {
      if constexpr (Exclusive) return lock_->value_;
      else return std::as_const(lock_->value_);
    }
    auto* operator->() const { return &**this; }

   private:
    friend class AsyncRwLock;
    explicit Guard(AsyncRwLock* l) : lock_(l) {}
    AsyncRwLock* lock_;
  };
  using ReadGuard = Guard<false>;
  using WriteGuard = Guard<true>;

  template <class... A>
  explicit AsyncRwLock(A&&... a) : value_(std::forward<A>(a)...) {}

  asio::awaitable<ReadGuard> read() {
    const std::optional<Clock::duration> no_limit;
    co_await core_.acquire(LockCore::Mode::Shared, no_limit);
    co_return ReadGuard(this);
  }
  asio::awaitable<WriteGuard> write() {
    const std::optional<Clock::duration> no_limit;
    co_await core_.acquire(LockCore::Mode::Exclusive, no_limit);
    co_return WriteGuard(this);
  }
  asio::awaitable<std::optional<WriteGuard>> write_for(Clock::duration limit) {
    const std::optional<Clock::duration> within = limit;
    const bool taken = co_await core_.acquire(LockCore::Mode::Exclusive, within);
    if (!taken) co_return std::nullopt;
    co_return WriteGuard(this);
  }
  std::optional<ReadGuard> try_read() {
    if (core_.try_acquire(LockCore::Mode::Shared)) return ReadGuard(this);
    return std::nullopt;
  }
  std::optional<WriteGuard> try_write() {
    if (core_.try_acquire(LockCore::Mode::Exclusive)) return WriteGuard(this);
    return std::nullopt;
  }
  std::size_t waiting() const { return core_.waiting(); }

 private:
  LockCore core_;
  T value_;
};

// A mutual-exclusion lock: the exclusive side of AsyncRwLock.
template <class T>
class AsyncMutex {
 public:
  using Guard = typename AsyncRwLock<T>::WriteGuard;
  template <class... A>
  explicit AsyncMutex(A&&... a) : lock_(std::forward<A>(a)...) {}
  asio::awaitable<Guard> lock() { return lock_.write(); }
  asio::awaitable<std::optional<Guard>> lock_for(Clock::duration limit) { return lock_.write_for(limit); }
  std::optional<Guard> try_lock() { return lock_.try_write(); }
  std::size_t waiting() const { return lock_.waiting(); }

 private:
  AsyncRwLock<T> lock_;
};

// The handle of a task started with spawn_cancellable. Copies share the task.
// Dropping every handle does not stop the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Asks the task to stop at its next point of waiting. Never waits; safe
  // from any thread, also after the task has ended.
  void abort() const;
  bool finished() const { return s_ && s_->finished.load(); }
  bool valid() const { return s_ != nullptr; }
  // Blocks this thread until the task has ended or `limit` passed. Never call
  // it from the task's own runtime thread while the task may need it.
  bool wait_for_end(Clock::duration limit) const;

  // Starts `task` on a strand of its own, made from `ex`. `on_end` (optional)
  // runs on that strand when the task has ended, with its exception if any
  // (operation_aborted after abort()).
  static TaskHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task,
                          std::function<void(std::exception_ptr)> on_end = {});

 private:
  struct State {
    explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;  // only touched on `strand`
    bool ended = false;                // only touched on `strand`
    std::atomic<bool> finished{false};
    std::mutex mu;
    std::condition_variable cv;
    void mark_finished() {
      {
        std::lock_guard lk(mu);
        finished = true;
      }
      cv.notify_all();
    }
  };
  std::shared_ptr<State> s_;
};

inline TaskHandle spawn_cancellable(const asio::any_io_executor& ex, asio::awaitable<void> task,
                                     std::function<void(std::exception_ptr)> on_end = {}) {
  return TaskHandle::spawn(ex, std::move(task), std::move(on_end));
}

}  // namespace velantor::socket_detail
