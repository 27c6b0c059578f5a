/*
 * Implements the fair read-write lock behind AsyncRwLock, and the handle for tasks that run on
 * their own strand. A request that cannot take the lock at once becomes a Waiter at the back of
 * State's queue. A release, or a waiter leaving the queue, calls grant_locked. That call admits
 * front waiters under the mutex and returns them, and their channels are sent to once the mutex is
 * dropped. TaskHandle emits its cancellation signal and sets its end flag only on the task's
 * strand.
 */
#include "async_sync.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velantor::socket_detail {

struct LockCore::Waiter {
  // Waiting until grant_locked counts the waiter in as a holder (Granted), or until acquire takes
  // it back out of the queue (Gone).
  enum class Status { Waiting, Granted, Gone };
  Waiter(const asio::any_io_executor& ex, Mode m) : mode(m), wake(ex, 1) {}
  Mode mode;
  Status status = Status::Waiting;  // guarded by State::mu
  // One slot: a grant and the time limit may both send; the first one wakes
  // the waiter, which then decides under the mutex what really happened.
  asio::experimental::concurrent_channel<void(asio::error_code, int)> wake;
};

struct LockCore::State {
  mutable std::mutex mu;
  std::size_t readers = 0;
  bool writer = false;
  std::deque<std::shared_ptr<Waiter>> queue;

  bool can_take(Mode m) const {
    return m == Mode::Shared ? !writer : (!writer && readers == 0);
  }
  void take(Mode m) {
    if (m == Mode::Shared) ++readers;
    else writer = true;
  }
  // Hands the lock to waiters at the front of the queue, in order. Returns
  // those to wake (outside the mutex).
  std::vector<std::shared_ptr<Waiter>> grant_locked() {
    std::vector<std::shared_ptr<Waiter>> woken;
    // Stops at the first waiter that cannot enter, so a writer at the front holds back the readers
    // behind it. Example: after a writer releases, the queue [R, W, R] admits only the first R
    // (readers=1) and is left as [W, R].
    while (!queue.empty() && can_take(queue.front()->mode)) {
      auto w = std::move(queue.front());
      queue.pop_front();
      take(w->mode);
      w->status = Waiter::Status::Granted;
      woken.push_back(std::move(w));
    }
    return woken;
  }
  static void wake(const std::vector<std::shared_ptr<Waiter>>& woken) {
    // try_send on a full one-slot channel just fails, so a waiter already woken by its timer is
    // not sent to twice; it learns of the grant from its status.
    for (auto& w : woken) w->wake.try_send(asio::error_code{}, 0);
  }
};

LockCore::LockCore() : state_(std::make_shared<State>()) {}
LockCore::~LockCore() = default;

bool LockCore::try_acquire(Mode mode) {
  std::lock_guard lk(state_->mu);
  // A free lock is still refused while anyone waits, so a newcomer cannot overtake the queue.
  if (!state_->queue.empty() || !state_->can_take(mode)) return false;
  state_->take(mode);
  return true;
}

void LockCore::release(Mode mode) {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lk(state_->mu);
    // Precondition: the caller holds the lock in this mode.
    if (mode == Mode::Shared) --state_->readers;
    else state_->writer = false;
    woken = state_->grant_locked();
  }
  // The granted waiters already count as holders; sending to them after the mutex is dropped only
  // resumes them.
  State::wake(woken);
}

std::size_t LockCore::waiting() const {
  std::lock_guard lk(state_->mu);
  return state_->queue.size();
}

asio::awaitable<bool> LockCore::acquire(Mode mode, std::optional<Clock::duration> limit) {
  if (try_acquire(mode)) co_return true;

  auto ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Waiter>(ex, mode);
  {
    std::lock_guard lk(state_->mu);
    // Checked again under the mutex, because between try_acquire and here a holder may have
    // released or another waiter may have queued.
    if (state_->queue.empty() && state_->can_take(mode)) {
      state_->take(mode);
      co_return true;
    }
    state_->queue.push_back(waiter);
  }

  std::optional<asio::steady_timer> timer;
  if (limit) {
    timer.emplace(ex, *limit);
    // The handler keeps the waiter alive through its shared_ptr, and it sends timed_out only when
    // the timer really expired, not when it is cancelled below.
    timer->async_wait([waiter](const asio::error_code& ec) {
      if (!ec) waiter->wake.try_send(asio::error_code(asio::error::timed_out), 0);
    });
  }

  std::exception_ptr failure;
  try {
    // Woken by a grant, by the time limit, or cancelled with the coroutine.
    co_await waiter->wake.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  } catch (...) {
    failure = std::current_exception();
  }
  if (timer) timer->cancel();

  bool granted = false;
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lk(state_->mu);
    // Status, not the message received, decides the result. If a release granted this waiter
    // before it took the mutex, it holds the lock and returns true, even though the timer's send
    // woke it.
    if (waiter->status == Waiter::Status::Granted) {
      granted = true;
    } else {
      waiter->status = Waiter::Status::Gone;
      auto& q = state_->queue;
      q.erase(std::remove(q.begin(), q.end(), waiter), q.end());
      // A writer leaving the front can let the readers behind it in.
      woken = state_->grant_locked();
    }
  }
  State::wake(woken);

  if (failure) {
    // A grant that raced with an exception is handed back before rethrowing, so the lock is not
    // left counted for a holder that is gone.
    if (granted) release(mode);
    std::rethrow_exception(failure);
  }
  if (granted) co_return true;
  // Without a grant or an exception, the wake came from the timer or from cancellation. A
  // cancellation becomes operation_aborted; otherwise the limit passed and false is returned.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw std::system_error(asio::error::operation_aborted);
  co_return false;
}

void TaskHandle::abort() const {
  if (!s_) return;
  // The signal and ended are only touched on the strand. Once the task has ended, nothing is
  // emitted.
  asio::post(s_->strand, [s = s_] {
    if (!s->ended) s->signal.emit(asio::cancellation_type::terminal);
  });
}

TaskHandle TaskHandle::spawn(const asio::any_io_executor& ex, asio::awaitable<void> task,
                             std::function<void(std::exception_ptr)> on_end) {
  TaskHandle h;
  h.s_ = std::make_shared<State>(asio::make_strand(ex));
  auto s = h.s_;
  asio::co_spawn(s->strand, std::move(task),
                 asio::bind_cancellation_slot(
                     s->signal.slot(),
                     asio::bind_executor(s->strand, [s, on_end = std::move(on_end)](std::exception_ptr e) {
                       // ended is set before on_end, so an abort posted meanwhile emits nothing.
                       // finished is set last, so wait_for_end returns only after on_end has run.
                       s->ended = true;
                       if (on_end) on_end(e);
                       s->mark_finished();
                     })));
  return h;
}

bool TaskHandle::wait_for_end(Clock::duration limit) const {
  // A handle that never spawned a task counts as ended.
  if (!s_) return true;
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, limit, [&] { return s_->finished.load(); });
}

}  // namespace velantor::socket_detail
