/*
 * Keeps the process-wide portable flag, application handle and saved monitor, each readable from
 * any thread. The handle and the monitor each sit behind their own reader-writer lock.
 */
#include "core/holders.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace velantor {
namespace {

// 0 unset, 1 false, 2 true
std::atomic<int> g_portable{0};

struct Stores {
  std::shared_mutex app_mu;
  korbi::App* app = nullptr;
  std::shared_mutex monitor_mu;
  std::optional<korbi::Monitor> monitor;
};

Stores& stores() {
  static Stores s;  // created together on first use
  return s;
}

}  // namespace

void set_portable_flag(bool value) {
  int expected = 0;
  // Only the first call takes effect: the exchange succeeds only while the value is still 0, so a
  // later call with the opposite value is ignored.
  g_portable.compare_exchange_strong(expected, value ? 2 : 1);
}

bool get_portable_flag() { return g_portable.load() == 2; }

void store_app_handle(korbi::App* app) {
  std::unique_lock lk(stores().app_mu);
  stores().app = app;
}

korbi::App* get_app_handle() {
  std::shared_lock lk(stores().app_mu);
  return stores().app;
}

void store_saved_monitor(std::optional<korbi::Monitor> monitor) {
  std::unique_lock lk(stores().monitor_mu);
  stores().monitor = std::move(monitor);
}

std::optional<korbi::Monitor> saved_monitor() {
  std::shared_lock lk(stores().monitor_mu);
  return stores().monitor;
}

}  // namespace velantor
