#include "korbi/event_queue.hpp"

namespace korbi {

void EventQueue::push(Event event) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    const bool log = event.name == kLogEvent;
    if (log && log_events_ >= max_log_events_) {
      ++dropped_logs_;
      if (wake_pending_) return;
    } else {
      if (log) ++log_events_;
      events_.push_back(std::move(event));
    }
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake && wake_) wake_();
}

EventQueue::Batch EventQueue::take() {
  Batch batch;
  std::lock_guard lk(mu_);
  batch.events.assign(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.end()));
  events_.clear();
  batch.dropped_logs = dropped_logs_;
  dropped_logs_ = 0;
  log_events_ = 0;
  wake_pending_ = false;
  return batch;
}

}  // namespace korbi
