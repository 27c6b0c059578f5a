#include "korbi/core.hpp"

#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace korbi {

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

bool Reply::answered() const { return !state_ || state_->done.load(); }

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> workers;
  std::once_flag stopped;
};

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < threads; ++i) {
    impl_->workers.emplace_back([io = &impl_->io] {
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

asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::stop() {
  std::call_once(impl_->stopped, [this] {
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->workers)
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
      else if (t.joinable()) t.detach();
  });
}

}  // namespace korbi
