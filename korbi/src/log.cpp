/*
 * Process-wide logging: a relaxed atomic maximum level filters records cheaply, and a single
 * logger, attached once, receives every record that passes. write copies the shared pointer under
 * the mutex and calls the logger after unlocking, so a logger that itself logs does not block on
 * the mutex, and a concurrent reset cannot destroy it mid-call.
 */
#include "korbi/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace korbi::log {
namespace {
std::atomic<int> g_max{0};
std::mutex g_mu;
std::shared_ptr<Logger> g_logger;  // read under g_mu, called outside it
}  // namespace

// Off never passes, whatever maximum is stored.
bool enabled(Level level) { return static_cast<int>(level) <= g_max.load(std::memory_order_relaxed) && level != Level::Off; }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::shared_ptr<Logger> logger;
  {
    std::lock_guard lk(g_mu);
    logger = g_logger;
  }
  // A logger that tests false is skipped.
  if (logger && *logger) (*logger)(Record{level, target, message});
}

bool attach(Logger logger) {
  std::lock_guard lk(g_mu);
  // Only the first attach succeeds; later calls keep the existing logger and return false.
  if (g_logger) return false;
  g_logger = std::make_shared<Logger>(std::move(logger));
  return true;
}

void set_max_level(Level level) { g_max.store(static_cast<int>(level)); }
Level max_level() { return static_cast<Level>(g_max.load()); }

void reset_for_tests() {
  std::lock_guard lk(g_mu);
  g_logger.reset();
  g_max.store(0);
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    default: return "OFF";
  }
}

}  // namespace korbi::log
