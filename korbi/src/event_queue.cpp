#include "korbi/event_queue.hpp"

#include <charconv>

namespace korbi {

namespace {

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
  windows_.try_emplace(label);
}

void EventQueue::close_window(const std::string& label) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  bytes_ -= it->second.bytes;
  windows_.erase(it);
  update_congestion_locked();
}

void EventQueue::push_locked(Window& w, Event event) {
  if (event.name == kLogEvent) {
    if (w.log_events >= limits_.max_log_events) {
      ++w.dropped_logs;
      return;
    }
    ++w.log_events;
  }
  if (event.data) {
    // Consecutive data of one name: one event, the bytes in order. Log
    // records in between (a busy reader logs as it goes) do not keep them
    // apart; their place among the device's bytes means nothing.
    for (auto it = w.events.rbegin(); it != w.events.rend(); ++it) {
      if (it->name == kLogEvent) continue;
      Event& last = *it;
      if (last.data && last.name == event.name && last.field == event.field &&
          last.bytes.size() + event.bytes.size() <= limits_.max_joined_bytes) {
        const std::size_t before = last.size();
        last.bytes.insert(last.bytes.end(), event.bytes.begin(), event.bytes.end());
        w.bytes += last.size() - before;
        bytes_ += last.size() - before;
        return;
      }
      break;
    }
  }
  w.bytes += event.size();
  bytes_ += event.size();
  w.events.push_back(std::move(event));
}

void EventQueue::push(const std::string& target, const std::string& name, std::string payload) {
  std::unique_lock lk(mu_);
  auto shared = std::make_shared<const std::string>(std::move(payload));
  for (auto& [label, w] : windows_) {
    if (!target.empty() && label != target) continue;
    Event e;
    e.name = name;
    e.payload = shared;
    push_locked(w, std::move(e));
  }
  update_congestion_locked();
  request_wake(lk);
}

void EventQueue::push_data(const std::string& target, const std::string& name, std::vector<uint8_t> bytes,
                           const std::string& field) {
  std::unique_lock lk(mu_);
  std::size_t left = 0;
  for (auto& [label, w] : windows_) left += target.empty() || label == target;
  for (auto& [label, w] : windows_) {
    if (!target.empty() && label != target) continue;
    Event e;
    e.name = name;
    e.data = true;
    e.field = field;
    e.bytes = --left == 0 ? std::move(bytes) : bytes;
    push_locked(w, std::move(e));
  }
  update_congestion_locked();
  request_wake(lk);
}

std::vector<EventQueue::Batch> EventQueue::take() {
  std::vector<Batch> out;
  std::unique_lock lk(mu_);
  wake_pending_ = false;
  for (auto& [label, w] : windows_) {
    if (w.in_flight >= limits_.max_in_flight) continue;
    if (w.events.empty() && w.dropped_logs == 0) continue;
    Batch batch;
    batch.window = label;
    std::size_t size = 0;
    while (!w.events.empty() && (batch.events.empty() || size < limits_.batch_bytes)) {
      Event& e = w.events.front();
      size += e.size();
      w.bytes -= e.size();
      bytes_ -= e.size();
      batch.events.push_back(std::move(e));
      w.events.pop_front();
    }
    batch.dropped_logs = w.dropped_logs;
    w.dropped_logs = 0;
    w.log_events = 0;
    for (const auto& e : w.events) w.log_events += e.name == kLogEvent;
    if (!batch.events.empty()) ++w.in_flight;
    out.push_back(std::move(batch));
  }
  update_congestion_locked();
  // What a cut batch left behind is taken on the next turn of the loop.
  request_wake(lk);
  return out;
}

void EventQueue::delivered(const std::string& window) {
  std::unique_lock lk(mu_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return;
  if (it->second.in_flight > 0) --it->second.in_flight;
  request_wake(lk);
}

std::size_t EventQueue::queued_bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

bool EventQueue::ready_locked() const {
  for (const auto& [label, w] : windows_)
    if ((!w.events.empty() || w.dropped_logs > 0) && w.in_flight < limits_.max_in_flight) return true;
  return false;
}

void EventQueue::update_congestion_locked() {
  if (bytes_ > limits_.high_bytes) congested_.store(true, std::memory_order_relaxed);
  else if (bytes_ < limits_.low_bytes) congested_.store(false, std::memory_order_relaxed);
}

void EventQueue::request_wake(std::unique_lock<std::mutex>& lk) {
  if (wake_pending_ || !ready_locked()) return;
  wake_pending_ = true;
  lk.unlock();
  if (wake_) wake_();
}

}  // namespace korbi
