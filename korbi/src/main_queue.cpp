#include "korbi/main_queue.hpp"

#include <glib.h>

#include <chrono>
#include <mutex>

#include "korbi/log.hpp"

namespace korbi {

namespace {

// Once the event loop has ended nothing would run a queued call any more:
// calls from other threads are refused from then on instead of waiting
// forever (which would hang the exit that joins those threads).
std::mutex g_main_mu;
bool g_main_closed = false;

gboolean run_call(gpointer p) {
  (*static_cast<std::function<void()>*>(p))();
  return G_SOURCE_REMOVE;
}

void drop_call(gpointer p) { delete static_cast<std::function<void()>*>(p); }

}  // namespace

void post_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_call, new std::function<void()>(std::move(fn)), drop_call);
}

bool invoke_main(std::function<void()> fn) {
  std::lock_guard lk(g_main_mu);
  if (g_main_closed) return false;
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_call, new std::function<void()>(std::move(fn)),
                             drop_call);
  return true;
}

bool RunEnd::close(const std::string& signal) {
  {
    std::lock_guard lk(g_main_mu);
    g_main_closed = true;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE);
  // A restart asked for after a termination signal (or with one on its
  // way) would carry the application on: the signal wins. Decided only now,
  // as the drain may have run a restart asked for before the signal.
  if (restart_ && !signal.empty()) {
    log::write(log::Level::Warn, "app", "A restart was asked for after " + signal + ": the application ends instead");
    restart_ = false;
  }
  return restart_;
}

}  // namespace korbi
