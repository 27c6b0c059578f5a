// Events on their way from any thread to the pages of the windows. The main
// loop takes them in batches, one job per batch however many arrive, so a
// burst of events costs the loop little. The queue is bounded where it may
// be: application log records ("log://log") beyond a limit are dropped and
// counted, so that the windows hear how many they missed; every other
// event (device data above all) is always kept.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korbi {

inline constexpr const char* kLogEvent = "log://log";

class EventQueue {
 public:
  struct Event {
    std::string target;   // a window label; "" for every window
    std::string name;
    std::string payload;  // JSON text
  };
  struct Batch {
    std::vector<Event> events;  // in the order they were pushed
    std::size_t dropped_logs = 0;  // log records dropped since the last batch
  };
  // `wake` asks the main loop to take a batch; it is called once per batch,
  // from the thread that pushes the first event of it.
  EventQueue(std::function<void()> wake, std::size_t max_log_events = 1000)
      : wake_(std::move(wake)), max_log_events_(max_log_events) {}

  void push(Event event);
  Batch take();

 private:
  std::function<void()> wake_;
  std::size_t max_log_events_;
  std::mutex mu_;
  std::deque<Event> events_;
  std::size_t log_events_ = 0;
  std::size_t dropped_logs_ = 0;
  bool wake_pending_ = false;
};

}  // namespace korbi
