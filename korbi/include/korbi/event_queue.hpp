// Events on their way from any thread to the pages of the windows: a flow,
// not a pile.
//
// Each open window has a queue of its own. The main loop takes a batch from
// a window's queue and hands it to the page in one script call; a window may
// have only a few such calls in flight, so a page that falls behind stops
// taking batches and its events wait here. While they wait:
//  - device data events (pushed with bytes) of one name that follow each
//    other are joined into one, in order, so a slow page gets fewer, larger
//    events and no byte is lost;
//  - application log records ("log://log") beyond a limit are dropped and
//    counted, so that the windows hear how many they missed;
//  - once a window's queued events pass a high mark the window is behind
//    until its page has caught up below a low mark. The readers of a device
//    stop reading (the kernel and the peer hold the rest) only while every
//    window that listens to the device's events is behind: a window that
//    falls behind never stops the device link of another;
//  - a window's queue never holds more than a cap: past it (a page that
//    takes nothing, or one far behind another that listens to the same
//    device) the events for that window are dropped and counted until its
//    page has caught up below the low mark; then it hears how many it lost
//    ("korbi://events-dropped"). The shell's own "korbi://" events are kept.
// A window gets only the events its page listens to, once its page has said
// so (listen()); until then, every event. Every other event is kept; a batch
// is cut at a size, the rest follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korbi {

inline constexpr const char* kLogEvent = "log://log";
// To a window that lost events past its cap, once it has caught up:
// {"events": how many, "dataBytes": device bytes among them}.
inline constexpr const char* kEventsDroppedEvent = "korbi://events-dropped";
// The name a page gives to listen() to say it listens to nothing (yet):
// no event is named so.
inline constexpr const char* kEveryListener = "*";

class EventQueue {
 public:
  struct Limits {
    std::size_t max_log_events = 1000;          // per window and batch
    std::size_t max_in_flight = 2;              // batches handed to a page and not yet done
    std::size_t high_bytes = 8u << 20;          // a window is behind above this much queued text
    std::size_t low_bytes = 2u << 20;           // and no longer below this
    std::size_t max_window_bytes = 64u << 20;   // a window's queue never holds more
    std::size_t batch_bytes = 1u << 20;         // a batch is cut after this much text
    std::size_t max_joined_bytes = 256u << 10;  // data events are joined up to this many bytes
  };
  struct Event {
    std::string name;
    std::shared_ptr<const std::string> payload;  // JSON text (events without bytes)
    bool data = false;                           // device data: `bytes`, in `field`
    std::vector<uint8_t> bytes;
    std::string field;  // "" sends the bytes as an array, else as {field: [...]}
    // The payload as JSON text.
    std::string payload_text() const;
    std::size_t size() const { return data ? bytes.size() * 4 + field.size() + 4 : payload->size(); }
  };
  struct Batch {
    std::string window;
    std::vector<Event> events;     // in the order they were pushed
    std::size_t dropped_logs = 0;  // log records dropped since the last batch
    // Events the window lost past its cap, told in this batch
    // (kEventsDroppedEvent), and the device bytes among them.
    std::size_t lost_events = 0;
    std::size_t lost_data_bytes = 0;
    // [["name", payload], ...] as JSON text.
    std::string script_argument() const;
  };

  // `wake` asks the main loop to take batches; it is called once until the
  // next take(), from the thread that makes a batch ready.
  explicit EventQueue(std::function<void()> wake) : EventQueue(std::move(wake), Limits{}) {}
  EventQueue(std::function<void()> wake, Limits limits) : wake_(std::move(wake)), limits_(limits) {}

  // Windows: events are kept for a window from its opening to its closing.
  void open_window(const std::string& label);
  void close_window(const std::string& label);

  // The page of window `label` listens to events named `name` (on), or no
  // longer does. `name` kEveryListener with `on` false: the page listens to
  // nothing, as a page does when it starts; from then on the window gets
  // only the events its page listens to. Events already queued stay.
  void listen(const std::string& label, const std::string& name, bool on);
  // Whether the page of window `label` has said it listens to `name` (a
  // window whose page has said nothing yet gets every event, but listens to
  // none of them).
  bool listened(const std::string& label, const std::string& name) const;

  // An event for window `target`, or for every open window ("").
  void push(const std::string& target, const std::string& name, std::string payload);
  void push_data(const std::string& target, const std::string& name, std::vector<uint8_t> bytes,
                 const std::string& field);

  // A batch from every window that has events and room for one more call in
  // flight; each batch counts as in flight until delivered() is told.
  std::vector<Batch> take();
  // The page of `window` is done with one batch.
  void delivered(const std::string& window);

  // Whether readers of the device whose events are named `name` should
  // wait: some window listens to them and every window that does is behind.
  bool congested(const std::string& name) const;
  // Text queued for every window, and for one, for tests and figures.
  std::size_t queued_bytes() const;
  std::size_t queued_bytes(const std::string& window) const;

 private:
  struct Window {
    std::deque<Event> events;
    std::size_t bytes = 0;
    std::size_t log_events = 0;
    std::size_t dropped_logs = 0;
    std::size_t in_flight = 0;
    bool behind = false;        // past high_bytes, not yet back below low_bytes
    bool every_event = true;    // its page has not said what it listens to
    std::set<std::string, std::less<>> listening;
    bool overrun = false;       // past max_window_bytes: events are dropped
    std::size_t lost_events = 0;
    std::size_t lost_data_bytes = 0;
    // What each kEventsDroppedEvent queued tells: {events, data bytes}.
    std::deque<std::pair<std::size_t, std::size_t>> notices;
  };
  static bool listens(const Window& w, const std::string& name);
  void push_locked(Window& w, Event event);
  void settle_locked(Window& w);
  bool ready_locked() const;
  void request_wake(std::unique_lock<std::mutex>& lk);

  std::function<void()> wake_;
  Limits limits_;
  mutable std::mutex mu_;
  std::map<std::string, Window> windows_;
  std::size_t bytes_ = 0;
  bool wake_pending_ = false;
};

}  // namespace korbi
