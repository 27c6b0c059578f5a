/*
 * Keeps outgoing events per window and hands them out in batches. push and push_data fan an event
 * out to every listening window, and push_locked applies the byte cap and the log cap and joins
 * consecutive data. take drains a batch per window, delivered frees an in-flight slot, and
 * settle_locked clears congestion and queues a drop notice. request_wake fires wake_ at most once
 * between takes while something is ready. mu_ guards everything, and bytes_ stays the sum of the
 * windows' bytes.
 */
#include "korbi/event_queue.hpp"

#include <charconv>

namespace korbi {

namespace {

// Writes decimal numbers, so {1, 255} gives "[1,255]"; three digits fit in digits.
void append_bytes(std::string& out, const std::vector<uint8_t>& bytes) {
  out += '[';
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    auto r = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned>(bytes[i]));
    out.append(digits, r.ptr);
  }
  out += ']';
}

}  // namespace

// Text events return their shared payload. Data events render their bytes, wrapped as
// {"field":[...]} when a field is set: field "data" with byte 7 gives {"data":[7]}.
std::string EventQueue::Event::payload_text() const {
  if (!data) return *payload;
  std::string out;
  out.reserve(size());
  if (!field.empty()) {
    // Field names come from the services, never from outside: letters only.
    out += "{\"";
    out += field;
    out += "\":";
  }
  append_bytes(out, bytes);
  if (!field.empty()) out += '}';
  return out;
}

std::string EventQueue::Batch::script_argument() const {
  // Produces [["name",payload],...]; a text longer than "[" means an event was already written and
  // needs a comma.
  std::string text = "[";
  for (const auto& e : events) {
    if (text.size() > 1) text += ',';
    // Names are checked by the sinks: no character needs escaping.
    text += "[\"";
    text += e.name;
    text += "\",";
    text += e.payload_text();
    text += ']';
  }
  text += ']';
  return text;
}

void EventQueue::open_window(const std::string& label) {
  std::lock_guard lk(mu_);
  // try_emplace leaves an already open window's queue and listeners as they are.
  windows_.try_emplace(label);
}

void EventQueue::close_window(const std::string& label) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Subtracts the window's queued bytes so bytes_ stays the sum over open windows.
  bytes_ -= it->second.bytes;
  windows_.erase(it);
}

void EventQueue::listen(const std::string& label, const std::string& name, bool on) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Window& w = it->second;
  // The catch-all listener can only be switched off; turning it on is ignored. Turning it off also
  // clears every named listener.
  if (name == kEveryListener) {
    if (on) return;
    w.every_event = false;
    w.listening.clear();
  } else if (on) {
    w.listening.insert(name);
  } else {
    w.listening.erase(name);
  }
}

bool EventQueue::listened(const std::string& label, const std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  // Looks only at names listened to explicitly; listens below also counts every_event.
  return it != windows_.end() && it->second.listening.count(name) > 0;
}

bool EventQueue::listens(const Window& w, const std::string& name) {
  return w.every_event || w.listening.count(name) > 0;
}

void EventQueue::push_locked(Window& w, Event event) {
  // Past its cap a window keeps nothing more but the shell's own events
  // (few and small) until its page has caught up.
  if (event.name.rfind("korbi://", 0) != 0 && (w.overrun || w.bytes + event.size() > limits_.max_window_bytes)) {
    w.overrun = true;
    ++w.lost_events;
    if (event.data) w.lost_data_bytes += event.bytes.size();
    return;
  }
  // Log events have their own count cap; those past it are counted in dropped_logs and reported
  // with the next batch.
  if (event.name == kLogEvent) {
    if (w.log_events >= limits_.max_log_events) {
      ++w.dropped_logs;
      return;
    }
    ++w.log_events;
  }
  const std::size_t before = w.bytes;
  bool joined = false;
  if (event.data) {
    // Consecutive data of one name: one event, the bytes in order. Log
    // records in between (a busy reader logs as it goes) do not keep them
    // apart; their place among the device's bytes means nothing.
    for (auto it = w.events.rbegin(); it != w.events.rend(); ++it) {
      // Searches back past log events only: the first other event decides, and the loop always
      // stops there.
      if (it->name == kLogEvent) continue;
      Event& last = *it;
      // Joins only with the same name and field, and while the joined bytes stay within
      // max_joined_bytes.
      if (last.data && last.name == event.name && last.field == event.field &&
          last.bytes.size() + event.bytes.size() <= limits_.max_joined_bytes) {
        const std::size_t was = last.size();
        last.bytes.insert(last.bytes.end(), event.bytes.begin(), event.bytes.end());
        w.bytes += last.size() - was;
        joined = true;
      }
      break;
    }
  }
  if (!joined) {
    w.bytes += event.size();
    w.events.push_back(std::move(event));
  }
  // The window's growth, whether from joining or appending, is added to the total.
  bytes_ += w.bytes - before;
  // Behind is set above high_bytes and cleared only below low_bytes, so the flag does not flip on
  // every event.
  if (w.bytes > limits_.high_bytes) w.behind = true;
}

// After a window's queue shrank: below the low mark it is no longer behind,
// and a window that lost events hears how many, after what it had kept.
void EventQueue::settle_locked(Window& w) {
  // At most one notice is queued per overrun stretch. notices holds its counts so take can report
  // them when the notice is sent.
  if (w.bytes >= limits_.low_bytes) return;
  w.behind = false;
  if (!w.overrun) return;
  Event notice;
  notice.name = kEventsDroppedEvent;
  notice.payload = std::make_shared<const std::string>("{\"events\":" + std::to_string(w.lost_events) +
                                                       ",\"dataBytes\":" + std::to_string(w.lost_data_bytes) + "}");
  w.notices.emplace_back(w.lost_events, w.lost_data_bytes);
  w.overrun = false;
  w.lost_events = 0;
  w.lost_data_bytes = 0;
  // The notice bypasses the cap but still counts toward the window's bytes.
  w.bytes += notice.size();
  bytes_ += notice.size();
  w.events.push_back(std::move(notice));
}

// An empty target reaches every window. The payload is moved once into a shared string that all
// recipients use.
void EventQueue::push(const std::string& target, const std::string& name, std::string payload) {
  std::unique_lock lk(mu_);
  std::shared_ptr<const std::string> shared;
  for (auto& [label, w] : windows_) {
    if ((!target.empty() && label != target) || !listens(w, name)) continue;
    if (!shared) shared = std::make_shared<const std::string>(std::move(payload));
    Event e;
    e.name = name;
    e.payload = shared;
    push_locked(w, std::move(e));
  }
  request_wake(lk);
}

void EventQueue::push_data(const std::string& target, const std::string& name, std::vector<uint8_t> bytes,
                           const std::string& field) {
  std::unique_lock lk(mu_);
  std::size_t left = 0;
  // Counts the recipients so the last one gets the moved bytes and the others copies. With 3
  // recipients, the first two copy and the third moves.
  for (auto& [label, w] : windows_) left += (target.empty() || label == target) && listens(w, name);
  for (auto& [label, w] : windows_) {
    if ((!target.empty() && label != target) || !listens(w, name)) continue;
    Event e;
    e.name = name;
    e.data = true;
    e.field = field;
    e.bytes = --left == 0 ? std::move(bytes) : bytes;
    push_locked(w, std::move(e));
  }
  request_wake(lk);
}

std::vector<EventQueue::Batch> EventQueue::take() {
  std::vector<Batch> out;
  std::unique_lock lk(mu_);
  // Cleared first, so a push after this take can wake the loop again.
  wake_pending_ = false;
  for (auto& [label, w] : windows_) {
    // A window with max_in_flight batches undelivered waits for delivered.
    if (w.in_flight >= limits_.max_in_flight) continue;
    if (w.events.empty() && w.dropped_logs == 0) continue;
    Batch batch;
    batch.window = label;
    std::size_t size = 0;
    // A batch takes at least one event, even an oversized one, and stops once its size reaches
    // batch_bytes. With batch_bytes 100 and events of 60, 60 and 60, it takes two events (120
    // bytes).
    while (!w.events.empty() && (batch.events.empty() || size < limits_.batch_bytes)) {
      Event& e = w.events.front();
      size += e.size();
      w.bytes -= e.size();
      bytes_ -= e.size();
      // Notice counts are popped in step with the notice events they belong to.
      if (e.name == kEventsDroppedEvent && !w.notices.empty()) {
        batch.lost_events += w.notices.front().first;
        batch.lost_data_bytes += w.notices.front().second;
        w.notices.pop_front();
      }
      batch.events.push_back(std::move(e));
      w.events.pop_front();
    }
    // Dropped logs are reported even in a batch with no events.
    batch.dropped_logs = w.dropped_logs;
    w.dropped_logs = 0;
    // Recounts the logs still queued, so the log cap applies to what the queue holds.
    w.log_events = 0;
    for (const auto& e : w.events) w.log_events += e.name == kLogEvent;
    // Only a batch with events takes an in-flight slot.
    if (!batch.events.empty()) ++w.in_flight;
    settle_locked(w);
    out.push_back(std::move(batch));
  }
  // What a cut batch left behind is taken on the next turn of the loop.
  request_wake(lk);
  return out;
}

void EventQueue::delivered(const std::string& window) {
  std::unique_lock lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  // The count never goes below zero, and queued events may now be taken.
  if (it->second.in_flight > 0) --it->second.in_flight;
  request_wake(lk);
}

// True only when at least one window listens and every listening window is behind; with no
// listener it is false.
bool EventQueue::congested(const std::string& name) const {
  std::lock_guard lk(mu_);
  bool heard = false;
  for (const auto& [label, w] : windows_) {
    if (!listens(w, name)) continue;
    if (!w.behind) return false;
    heard = true;
  }
  return heard;
}

std::size_t EventQueue::queued_bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

std::size_t EventQueue::queued_bytes(const std::string& window) const {
  std::lock_guard lk(mu_);
  auto it = windows_.find(window);
  return it == windows_.end() ? 0 : it->second.bytes;
}

bool EventQueue::ready_locked() const {
  for (const auto& [label, w] : windows_)
    if ((!w.events.empty() || w.dropped_logs > 0) && w.in_flight < limits_.max_in_flight) return true;
  return false;
}

void EventQueue::request_wake(std::unique_lock<std::mutex>& lk) {
  if (wake_pending_ || !ready_locked()) return;
  wake_pending_ = true;
  // Unlocks before calling the hook, so wake_ runs without mu_ held; wake_pending_ keeps repeated
  // pushes from waking again before take.
  lk.unlock();
  if (wake_) wake_();
}

}  // namespace korbi
