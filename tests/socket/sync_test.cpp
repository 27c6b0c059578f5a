// The asynchronous locks and the cancellable task, on their own.
#include "async_sync.hpp"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "korbi/core.hpp"

using namespace velantor::socket_detail;
using namespace std::chrono_literals;

namespace {

// Each test gets its own runtime, and every task is spawned on the runtime's I/O executor.
class AsyncSync : public ::testing::Test {
 protected:
  korbi::Runtime runtime{4};
  asio::any_io_executor ex() { return runtime.io().get_executor(); }

  // Runs `task` on its own strand; the future ends with it.
  template <class T>
  std::future<T> run(asio::awaitable<T> task) {
    // Each call makes a new strand, so separate tasks may run at the same time on the runtime. The
    // completion handler forwards the task's exception, so `get()` rethrows it.
    auto done = std::make_shared<std::promise<T>>();
    auto f = done->get_future();
    asio::co_spawn(asio::make_strand(ex()), std::move(task), [done](std::exception_ptr e, T value) {
      if (e) done->set_exception(e);
      else done->set_value(std::move(value));
    });
    return f;
  }
  // This overload exists because a `void` coroutine's completion handler gets only the
  // `exception_ptr`.
  std::future<void> run(asio::awaitable<void> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    asio::co_spawn(asio::make_strand(ex()), std::move(task), [done](std::exception_ptr e) {
      if (e) done->set_exception(e);
      else done->set_value();
    });
    return f;
  }
  template <class F>
  static void ready(F& f, std::chrono::seconds limit = 10s) {
    ASSERT_EQ(f.wait_for(limit), std::future_status::ready);
  }
  // Waits until `pred` holds (the lock's own queue tells when a waiter parked).
  template <class P>
  static bool eventually(P pred, std::chrono::seconds limit = 10s) {
    // Polls every 1 ms. The tests use it with `waiting()` to be sure a request is parked before
    // they go on.
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

// Coroutines take what they use as parameters: a lambda's captures would be
// gone before the coroutine runs.
asio::awaitable<bool> try_for(AsyncMutex<int>& mutex, Clock::duration limit) {
  // The guard is empty when the limit passes first. A held guard is released when `g` leaves scope
  // as the coroutine returns.
  auto g = co_await mutex.lock_for(limit);
  co_return g.has_value();
}

asio::awaitable<void> yield_once() {
  // A zero-length timer makes the coroutine suspend and resume through its executor, which gives
  // other tasks a chance to run in between.
  asio::steady_timer t(co_await asio::this_coro::executor, 0ms);
  co_await t.async_wait(asio::use_awaitable);
}

TEST_F(AsyncSync, MutexKeepsCriticalSectionsApartUnderContention) {
  AsyncMutex<long> mutex(0L);
  // `inside` counts tasks currently in the critical section, and `most` records the highest value
  // it reached.
  std::atomic<int> inside{0}, most{0};
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < 32; ++t)
    tasks.push_back(run([](AsyncMutex<long>& m, std::atomic<int>& in, std::atomic<int>& peak) -> asio::awaitable<void> {
      for (int i = 0; i < 25; ++i) {
        auto g = co_await m.lock();
        int now = ++in;
        int seen = peak.load();
        // On failure, `compare_exchange_weak` reloads `seen`, so the loop ends once `peak` is at
        // least `now`.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        long v = *g;
        co_await yield_once();  // hold the lock across a suspension
        *g = v + 1;
        --in;
      }
    }(mutex, inside, most)));
  for (auto& f : tasks) {
    ready(f);
    f.get();
  }
  auto g = mutex.try_lock();
  ASSERT_TRUE(g);
  // 32 tasks × 25 increments = 800. Because each increment reads, suspends and then writes, a lost
  // update would leave the count below 800.
  EXPECT_EQ(**g, 32 * 25);
  EXPECT_EQ(most.load(), 1);
}

TEST_F(AsyncSync, ReadersShareWritersExclude) {
  AsyncRwLock<int> lock(7);
  auto r1 = lock.try_read();
  auto r2 = lock.try_read();
  ASSERT_TRUE(r1 && r2);
  // Both readers see 7 at the same time, so 7 + 7 = 14. A write is refused as long as either
  // reader holds its guard.
  EXPECT_EQ(**r1 + **r2, 14);
  EXPECT_FALSE(lock.try_write());
  r1.reset();
  EXPECT_FALSE(lock.try_write());
  r2.reset();
  auto w = lock.try_write();
  ASSERT_TRUE(w);
  EXPECT_FALSE(lock.try_read());
  EXPECT_FALSE(lock.try_write());
}

TEST_F(AsyncSync, WaitingWriterHoldsBackLaterReadersInArrivalOrder) {
  AsyncRwLock<std::vector<std::string>> lock;
  auto first = lock.try_read();
  ASSERT_TRUE(first);

  using Lock = AsyncRwLock<std::vector<std::string>>;
  auto writer = run([](Lock& l) -> asio::awaitable<void> {
    auto g = co_await l.write();
    g->push_back("writer");
  }(lock));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  // The writer parked behind `first`. Granting a new reader now would let readers keep the writer
  // waiting.
  EXPECT_FALSE(lock.try_read()) << "a reader must not pass a waiting writer";

  auto reader = run([](Lock& l) -> asio::awaitable<void> {
    auto g = co_await l.read();
    // Size 1 proves the writer's push happened before this reader got in.
    EXPECT_EQ(g->size(), 1u) << "the reader came after the writer";
  }(lock));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 2; }));

  first.reset();
  ready(writer);
  ready(reader);
  writer.get();
  reader.get();
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST_F(AsyncSync, TimedLockGivesUpAndLeavesNoTrace) {
  AsyncMutex<int> mutex(0);
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  auto t0 = std::chrono::steady_clock::now();
  auto f = run(try_for(mutex, 50ms));
  ready(f);
  EXPECT_FALSE(f.get());
  // The waiter gave up only after its full limit had passed, and it left no queued request behind.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms);
  EXPECT_EQ(mutex.waiting(), 0u);
  held.reset();
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(AsyncSync, TimedLockGetsALockReleasedInTime) {
  AsyncMutex<int> mutex(0);
  auto held = mutex.try_lock();
  auto f = run(try_for(mutex, 10s));
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
  held.reset();
  ready(f);
  EXPECT_TRUE(f.get());
  EXPECT_TRUE(mutex.try_lock()) << "the waiter's guard released the lock";
}

// A release and a time limit that fall together: the waiter either owns the
// lock (and releases it) or not; the lock never ends up held or queued.
TEST_F(AsyncSync, ReleaseRacingTheTimeLimitKeepsTheLockConsistent) {
  AsyncMutex<int> mutex(0);
  int got = 0;
  for (int i = 0; i < 200; ++i) {
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    auto f = run(try_for(mutex, 1ms));
    // The sleeps vary from 500 to 1400 µs in 150 µs steps (i % 7 runs from 0 to 6) around the 1 ms
    // limit. This way the release falls before, near and after the expiry.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + (i % 7) * 150));
    held.reset();
    ready(f);
    got += f.get() ? 1 : 0;
    ASSERT_EQ(mutex.waiting(), 0u);
    ASSERT_TRUE(mutex.try_lock()) << "iteration " << i;
  }
  SUCCEED() << got << " of 200 waiters got the lock";
}

TEST_F(AsyncSync, WriterGivingUpAtTheFrontLetsReadersBehindIn) {
  AsyncRwLock<int> lock(0);
  auto r1 = lock.try_read();
  auto writer = run([](AsyncRwLock<int>& l) -> asio::awaitable<bool> {
    auto g = co_await l.write_for(100ms);
    co_return g.has_value();
  }(lock));
  ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
  auto reader = run([](AsyncRwLock<int>& l) -> asio::awaitable<void> { auto g = co_await l.read(); }(lock));
  ready(writer);
  EXPECT_FALSE(writer.get());
  // With the writer gone from the front of the queue, the queued reader can share the lock with
  // `r1`.
  ready(reader);  // granted although r1 is still held
  reader.get();
  EXPECT_TRUE(r1.has_value());
}

TEST_F(AsyncSync, AbortTakesBackAWaitingLockRequest) {
  // The mutex is held through a `shared_ptr` that is passed into the coroutine, so the coroutine
  // keeps its own reference to it.
  auto mutex = std::make_shared<AsyncMutex<int>>(0);
  auto held = mutex->try_lock();
  std::promise<std::exception_ptr> ended;
  auto end = ended.get_future();
  auto task = spawn_cancellable(
      ex(), [](std::shared_ptr<AsyncMutex<int>> m) -> asio::awaitable<void> { auto g = co_await m->lock(); }(mutex),
      [&](std::exception_ptr e) { ended.set_value(e); });
  ASSERT_TRUE(eventually([&] { return mutex->waiting() == 1; }));
  task.abort();
  ASSERT_TRUE(task.wait_for_end(10s));
  EXPECT_TRUE(task.finished());
  // A non-null `exception_ptr` shows that the end was caused by the abort and not by a normal
  // return.
  EXPECT_TRUE(end.get()) << "the task ends with operation_aborted";
  EXPECT_EQ(mutex->waiting(), 0u);
  EXPECT_FALSE(mutex->try_lock()) << "the holder still has it";
  held.reset();
  EXPECT_TRUE(mutex->try_lock());
  task.abort();  // after the end: harmless
}

TEST_F(AsyncSync, AbortStopsATaskAtItsNextWaitWithoutWaitingForIt) {
  std::atomic<int> steps{0};
  auto task = spawn_cancellable(ex(), [](std::atomic<int>& n) -> asio::awaitable<void> {
    for (;;) {
      ++n;
      asio::steady_timer t(co_await asio::this_coro::executor, 1h);
      co_await t.async_wait(asio::use_awaitable);
    }
  }(steps));
  ASSERT_TRUE(eventually([&] { return steps.load() == 1; }));
  auto t0 = std::chrono::steady_clock::now();
  task.abort();
  ASSERT_TRUE(task.wait_for_end(10s));
  // Ending well under the one-hour timer shows that the abort cut the wait short. `steps` staying
  // at 1 shows the loop did not run again.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(steps.load(), 1);
}

TEST_F(AsyncSync, TaskEndingByItselfReportsNoError) {
  std::promise<std::exception_ptr> ended;
  auto end = ended.get_future();
  auto task = spawn_cancellable(ex(), []() -> asio::awaitable<void> { co_return; }(),
                                [&](std::exception_ptr e) { ended.set_value(e); });
  ASSERT_TRUE(task.wait_for_end(10s));
  // A normal return reports a null `exception_ptr`.
  EXPECT_FALSE(end.get());
  task.abort();
}

}  // namespace
