/*
 * Holds the pieces every service leans on: event-name checks, one-shot command replies and the
 * Runtime that runs tasks. Copies of a Reply share one State, whose flag lets only the first
 * answer through and whose destructor answers a failure if none came. Runtime runs an asio
 * io_context on a pool of workers for spawn. It adds per-key strands for spawn_ordered and named
 * Queues with threads of their own for spawn_on. stop winds the queues down before the io_context.
 */
#include "korbi/core.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "korbi/text.hpp"

namespace korbi {

// Example: "app:ready" and "my-plugin/done" pass, while "", "a b" and any byte above 0x7f fail.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventSink::emit_data(const std::string& event, std::vector<uint8_t> bytes, const std::string& field) {
  // Bytes go out as a JSON array of numbers. With field "data" and bytes {1, 2} the payload is
  // {"data": [1, 2]}; with an empty field it is just [1, 2].
  Json arr(Json::value_t::array);
  auto& items = arr.get_ref<Json::array_t&>();
  items.reserve(bytes.size());
  for (uint8_t b : bytes) items.emplace_back(b);
  if (field.empty()) {
    emit(event, arr);
  } else {
    Json payload = Json::object();
    payload[field] = std::move(arr);
    emit(event, payload);
  }
}

void check_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return;
  // The name is outside text: quoted with its escapes, so the refusal itself
  // stays one line.
  std::string quoted = "\"";
  for (unsigned char c : name) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static const char* hex = "0123456789abcdef";
      quoted += "\\u{";
      if (c >= 0x10) quoted += hex[c >> 4];
      quoted += hex[c & 0xf];
      quoted += "}";
    } else {
      quoted += static_cast<char>(c);
    }
  }
  quoted += "\"";
  throw Failure(ErrorKind::InvalidInput, "invalid event name " + quoted +
                                            ": event names may only hold letters, digits, \"-\", \"/\", \":\" and \"_\"");
}

Json failure_answer(const Error& error) {
  // A structured detail is answered as it is; otherwise the answer is the message, made
  // well-formed UTF-8.
  if (!error.detail.is_null()) return error.detail;
  // Texts may carry a path from the disk or a peer's words.
  return Json(utf8_lossy(error.message));
}

Error unknown_command(std::string_view cmd) {
  return Error{ErrorKind::NotFound, "Command " + std::string(cmd) + " not found", 0, {}};
}

Error command_fault(std::string_view cmd) {
  return Error{ErrorKind::Internal, "Command " + std::string(cmd) + " failed", 0, {}};
}

Error command_fault(std::string_view cmd, std::string_view cause) {
  return Error{ErrorKind::Internal, "Command " + std::string(cmd) + " failed: " + std::string(cause), 0, {}};
}

// Shared by every copy of a Reply. The atomic exchange lets exactly one answer through even when
// threads race. When the last copy goes unanswered, the destructor answers a failure, so no caller
// waits forever.
struct Reply::State {
  Sink sink;
  std::atomic<bool> done{false};
  ~State() {
    if (!done.exchange(true) && sink) sink(false, Json("the command ended without an answer"));
  }
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Reply::ok(Json value) const {
  if (state_ && !state_->done.exchange(true) && state_->sink) state_->sink(true, std::move(value));
}

void Reply::err(Json error) const {
  if (state_ && !state_->done.exchange(true) && state_->sink) state_->sink(false, std::move(error));
}

void Reply::fail(const Error& error) const {
  if (state_ && !state_->done.exchange(true) && state_->sink) state_->sink(false, failure_answer(error));
}

// A Reply without state counts as answered, since nothing can be sent through it.
bool Reply::answered() const { return !state_ || state_->done.load(); }

namespace {

// A queue with threads of its own. Threads start as tasks wait and no thread
// is idle, up to the maximum, and stay until the queue stops.
struct Queue : std::enable_shared_from_this<Queue> {
  std::mutex mu;
  std::condition_variable work;
  std::condition_variable ended;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> threads;
  unsigned max = 1;
  unsigned idle = 0;
  unsigned live = 0;
  bool stopping = false;

  void post(std::function<void()> task) {
    std::unique_lock lk(mu);
    if (stopping) {
      lk.unlock();
      return;  // dropped: its reply answers that the command ended
    }
    tasks.push_back(std::move(task));
    // Example with max 2: the first post starts a thread, and a second post while that thread runs
    // its task starts another. A third, with both busy, only queues. A thread not yet waiting is
    // not counted idle.
    if (idle == 0 && threads.size() < max) {
      ++live;
      // The thread holds its own reference, so the Queue outlives its removal from the Runtime's
      // map.
      threads.emplace_back([self = shared_from_this()] { self->run(); });
    } else {
      work.notify_one();
    }
  }

  void run() {
    std::unique_lock lk(mu);
    for (;;) {
      while (tasks.empty() && !stopping) {
        ++idle;
        work.wait(lk);
        --idle;
      }
      // Stopping is checked before a task is taken, so queued tasks are abandoned rather than
      // drained.
      if (stopping) break;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lk.unlock();
      try {
        task();
      } catch (...) {
        // A task that throws must not end the thread.
      }
      task = nullptr;  // its captures go before the lock is taken again
      lk.lock();
    }
    --live;
    ended.notify_all();
  }

  // Tells the threads to end; tasks that have not started are dropped.
  void begin_stop() {
    // Declared before the lock, so the dropped tasks are destroyed after it is released: their
    // captures may hold Replies whose destructors call sinks.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lk(mu);
    stopping = true;
    dropped.swap(tasks);
    work.notify_all();
  }

  // Joins the threads that end by `deadline`. A thread stuck in its task
  // keeps the queue alive through its own reference and ends on its own.
  void finish_stop(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::thread> own;
    bool all_ended;
    {
      std::unique_lock lk(mu);
      all_ended = ended.wait_until(lk, deadline, [this] { return live == 0; });
      own.swap(threads);
    }
    for (auto& t : own) {
      // Joins only when every thread ended in time. A thread is never joined from itself, and
      // stragglers are detached.
      if (all_ended && t.get_id() != std::this_thread::get_id()) t.join();
      else t.detach();
    }
  }
};

}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> workers;
  std::once_flag stopped;
  std::mutex queues_mu;
  std::map<std::string, std::shared_ptr<Queue>> queues;
  bool queues_closed = false;
  std::mutex strands_mu;
  std::map<std::string, asio::strand<asio::io_context::executor_type>> strands;
};

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>()) {
  // Zero picks from the hardware: 16 cores give 8 workers, 1 core gives 2, and an unknown count of
  // 0 also gives 2.
  if (threads == 0) threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < threads; ++i) {
    impl_->workers.emplace_back([io = &impl_->io] {
      // run() is called again after a throwing handler and returns only when the io_context stops.
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          // A task that throws must not take the runtime down with it.
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }

// max_threads counts only when the queue is first made; later calls with another value keep the
// first. After stop() the task is not queued and is destroyed on return.
void Runtime::spawn_on(const std::string& queue, unsigned max_threads, std::function<void()> task) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard lk(impl_->queues_mu);
    if (impl_->queues_closed) return;
    auto& slot = impl_->queues[queue];
    if (!slot) {
      slot = std::make_shared<Queue>();
      slot->max = std::max(1u, max_threads);
    }
    q = slot;
  }
  q->post(std::move(task));
}

void Runtime::spawn_ordered(const std::string& key, std::function<void()> task) {
  std::unique_lock lk(impl_->strands_mu);
  auto it = impl_->strands.find(key);
  // Each key gets one strand that stays in the map. Tasks of one key run one at a time in posting
  // order, while different keys run in parallel on the workers.
  if (it == impl_->strands.end()) it = impl_->strands.emplace(key, asio::make_strand(impl_->io)).first;
  auto strand = it->second;
  lk.unlock();
  asio::post(strand, std::move(task));
}

asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::stop() {
  // Runs once. The queues stop first, sharing one 3-second deadline, then the io_context stops;
  // handlers still waiting in it are not run.
  std::call_once(impl_->stopped, [this] {
    std::map<std::string, std::shared_ptr<Queue>> queues;
    {
      std::lock_guard lk(impl_->queues_mu);
      impl_->queues_closed = true;
      queues.swap(impl_->queues);
    }
    for (auto& [name, q] : queues) q->begin_stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto& [name, q] : queues) q->finish_stop(deadline);
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->workers)
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
      else if (t.joinable()) t.detach();
  });
}

}  // namespace korbi
