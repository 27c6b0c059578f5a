// A headless application handle for unit tests of services: records every
// event, keeps windows in a map, and owns a real runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "korbi/close_guard.hpp"
#include "korbi/shell.hpp"

namespace korbi::testing {

struct RecordedEvent {
  std::string target;  // "" for every window
  std::string name;
  Json payload;
};

// Both emit paths run check_event_name first, so an invalid name throws its InvalidInput Failure
// to the emitter and is never recorded; each recorded event wakes every waiter.
class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    check_event_name(event);
    push({"", event, payload});
  }
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    check_event_name(event);
    push({label, event, payload});
  }
  // What the pages said they listen to, in the order it was told:
  // "window +event" or "window -event".
  void listen(const std::string& window, const std::string& event, bool on) override {
    std::lock_guard lk(mu_);
    listens_.push_back(window + (on ? " +" : " -") + event);
  }
  std::vector<std::string> listens() {
    std::lock_guard lk(mu_);
    return listens_;
  }
  // Copies the events so a test can inspect them while services keep emitting.
  std::vector<RecordedEvent> snapshot() {
    std::lock_guard lk(mu_);
    return {events_.begin(), events_.end()};
  }
  // Waits until an event matching `pred` has been recorded; returns it.
  template <class Pred>
  std::optional<RecordedEvent> wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The predicate scans every recorded event, including those from before this call, so an
    // earlier match returns at once; call clear() first to wait only for new ones. It runs while
    // mu_ is held, so it must not call other members of this object. Returns nullopt when the
    // limit passes.
    std::unique_lock lk(mu_);
    std::optional<RecordedEvent> found;
    cv_.wait_for(lk, limit, [&] {
      for (auto& e : events_)
        if (pred(e)) {
          found = e;
          return true;
        }
      return false;
    });
    return found;
  }
  void clear() {
    // Only the events go; the recorded listens stay.
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  void push(RecordedEvent e) {
    {
      std::lock_guard lk(mu_);
      events_.push_back(std::move(e));
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<RecordedEvent> events_;
  std::vector<std::string> listens_;
};

// Keeps windows as plain specs in a map. The fields are public so tests can preset monitors and
// read the log; each member takes mu, so a test touching them while services run should hold it
// too.
class FakeWindows : public Windows {
 public:
  bool exists(const std::string& label) override {
    std::lock_guard lk(mu);
    return specs.count(label) != 0;
  }
  std::vector<std::string> labels() override {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& [k, v] : specs) out.push_back(k);
    return out;
  }
  Status build(const WindowSpec& spec) override {
    std::lock_guard lk(mu);
    // A second build with the same label is refused and leaves the first spec as it was.
    if (specs.count(spec.label)) return refused("a window with label `" + spec.label + "` already exists");
    specs[spec.label] = spec;
    log.push_back("build " + spec.label);
    return {};
  }
  Status show(const std::string& l) override { return op("show", l); }
  Status focus(const std::string& l) override { return op("focus", l); }
  Status close(const std::string& l) override {
    // op checks and logs; the erase below runs even when op refused, where it changes nothing.
    auto s = op("close", l);
    std::lock_guard lk(mu);
    specs.erase(l);
    return s;
  }
  Status center(const std::string& l) override { return op("center", l); }
  // Close requests: the bookkeeping of the real shell; a test asks for a
  // close with request_close and the window goes when the answer says so.
  Status guard_close(const std::string& target, const std::string& holder, bool on) override {
    std::lock_guard lk(mu);
    if (on && !specs.count(target)) return refused("window not found: " + target);
    // Lifting a guard can leave a pending close request with no holder. CloseGuard returns those
    // targets, and they are closed here as if the request had been granted. Lifting a guard on an
    // unknown window is not refused.
    for (const auto& l : close_guard.guard(target, holder, on)) specs.erase(l);
    log.push_back(std::string(on ? "guard-close " : "unguard-close ") + target + " by " + holder);
    return {};
  }
  bool answer_close(const std::string& target, uint64_t id, bool close) override {
    std::lock_guard lk(mu);
    // False means the id is stale or no request is pending; the window then stays.
    auto outcome = close_guard.answer(target, id, close);
    if (outcome == CloseGuard::Outcome::Close) specs.erase(target);
    return outcome != CloseGuard::Outcome::Unknown;
  }
  // Test-only entry: an unguarded window goes at once. A guarded one gets a pending request id,
  // and a second request before the answer returns that same id.
  CloseGuard::Decision request_close(const std::string& target) {
    std::lock_guard lk(mu);
    auto d = close_guard.request(target);
    if (d.close_now) specs.erase(target);
    return d;
  }
  Status open_devtools(const std::string& l) override {
    auto s = op("devtools", l);
    std::lock_guard lk(mu);
    // A refused op leaves the devtools set unchanged.
    if (s.ok()) devtools.insert(l);
    return s;
  }
  Status close_devtools(const std::string& l) override {
    auto s = op("close-devtools", l);
    std::lock_guard lk(mu);
    if (s.ok()) devtools.erase(l);
    return s;
  }
  bool devtools_open(const std::string& l) override {
    std::lock_guard lk(mu);
    return devtools.count(l) != 0;
  }
  std::optional<Monitor> primary_monitor() override {
    std::lock_guard lk(mu);
    return primary;
  }
  std::vector<Monitor> available_monitors() override {
    std::lock_guard lk(mu);
    return monitors;
  }

  // The window service's operations on a window kept in memory: sizes are
  // the requested ones, at scale 1, at the origin of the first monitor.
  Json window_op(const std::string& label, const std::string& op, const Json& args) override {
    std::lock_guard lk(mu);
    auto it = specs.find(label);
    if (it == specs.end()) throw Failure(ErrorKind::NotFound, "window not found: " + label);
    WindowSpec& spec = it->second;
    State& st = states[label];
    // Queries are logged too, so the log shows every call the service made.
    log.push_back(op + " " + label);
    auto size = [](double w, double h) {
      return Json{{"width", static_cast<uint32_t>(w)}, {"height", static_cast<uint32_t>(h)}};
    };
    // Maximizing depends on spec.maximizable. On a window that is not maximizable, maximize and
    // toggle leave maximized false; on one that is, toggling from true gives false and from false
    // gives true.
    if (op == "minimize") st.minimized = true;
    else if (op == "maximize") st.maximized = spec.maximizable;
    else if (op == "unmaximize") st.maximized = false;
    else if (op == "toggle_maximize" || op == "internal_toggle_maximize") st.maximized = !st.maximized && spec.maximizable;
    else if (op == "is_maximized") return st.maximized;
    else if (op == "is_minimized") return st.minimized;
    else if (op == "is_visible") return spec.visible;
    else if (op == "is_focused") return st.focused;
    else if (op == "is_fullscreen") return spec.fullscreen;
    else if (op == "is_decorated") return spec.decorations;
    else if (op == "is_maximizable") return spec.maximizable;
    else if (op == "is_minimizable" || op == "is_closable" || op == "is_enabled" || op == "is_resizable") return true;
    else if (op == "is_always_on_top") return false;
    else if (op == "title") return spec.title;
    else if (op == "set_title") {
      // A missing or non-string title is ignored without a refusal.
      if (args.is_object() && args.contains("title") && args["title"].is_string()) spec.title = args["title"].get<std::string>();
    } else if (op == "close" || op == "destroy") {
      // Closing through the window service removes the window and its flags, so later operations
      // on the label fail with NotFound.
      specs.erase(it);
      states.erase(label);
    } else if (op == "hide") spec.visible = false;
    else if (op == "show") spec.visible = true;
    else if (op == "set_focus") {
      // Focus is exclusive: every window with flags loses it before this one gains it.
      for (auto& [l, s] : states) s.focused = false;
      states[label].focused = true;
    } else if (op == "start_dragging") {
    } else if (op == "current_monitor") {
      // The primary monitor wins, then the first available one; with neither, the answer is null.
      if (primary) return monitor_json(*primary);
      return monitors.empty() ? Json() : monitor_json(monitors.front());
    } else if (op == "cursor_position" || op == "inner_position" || op == "outer_position") {
      // Cursor and window positions all report the chosen monitor's origin, or a default Monitor's
      // when there is none.
      Monitor m = primary ? *primary : monitors.empty() ? Monitor{} : monitors.front();
      return Json{{"x", m.x}, {"y", m.y}};
    } else if (op == "inner_size" || op == "outer_size") return size(spec.width, spec.height);
    else if (op == "scale_factor") return 1.0;
    else if (op == "theme") return "light";
    else throw Failure(ErrorKind::InvalidInput, "unknown window operation: " + op);
    return Json();
  }

  // Window state the spec does not hold, kept by label in states and created with all flags false
  // on first use.
  struct State {
    bool maximized = false, minimized = false, focused = false;
  };

  std::mutex mu;
  std::map<std::string, WindowSpec> specs;
  std::map<std::string, State> states;
  std::vector<std::string> log;
  std::set<std::string> devtools;
  CloseGuard close_guard;
  std::optional<Monitor> primary;
  std::vector<Monitor> monitors;

 private:
  // Shared by the simple operations: refuses an unknown label, otherwise only logs what was asked.
  Status op(const char* what, const std::string& l) {
    std::lock_guard lk(mu);
    if (!specs.count(l)) return refused("window not found");
    log.push_back(std::string(what) + " " + l);
    return {};
  }
};

// exit and restart only record what was asked, so a test can check them without the process
// ending.
class FakeApp : public App {
 public:
  explicit FakeApp(std::filesystem::path exe = std::filesystem::current_path() / "velantor")
      : exe_(std::move(exe)) {}
  EventSink& events() override { return events_; }
  Runtime& runtime() override { return runtime_; }
  Windows& windows() override { return windows_; }
  std::filesystem::path exe_path() override { return exe_; }
  void exit(int code) override { exit_code = code; }
  void restart() override { restarted = true; }
  std::string runtime_name() const override { return "headless"; }

  RecordingEvents& recorded() { return events_; }
  FakeWindows& fake_windows() { return windows_; }
  std::optional<int> exit_code;
  bool restarted = false;

 private:
  std::filesystem::path exe_;
  RecordingEvents events_;
  FakeWindows windows_;
  // Declared last, so it is destroyed first: its stop() ends the worker threads while events_ and
  // windows_, which running tasks may reach, still exist.
  Runtime runtime_{4};
};

}  // namespace korbi::testing
