// A headless application handle for unit tests of services: records every
// event, keeps windows in a map, and owns a real runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "korbi/core.hpp"

namespace korbi::testing {

struct RecordedEvent {
  std::string target;  // "" for every window
  std::string name;
  Json payload;
};

class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override { push({"", event, payload}); }
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    push({label, event, payload});
  }
  std::vector<RecordedEvent> snapshot() {
    std::lock_guard lk(mu_);
    return {events_.begin(), events_.end()};
  }
  // Waits until an event matching `pred` has been recorded; returns it.
  template <class Pred>
  std::optional<RecordedEvent> wait_for(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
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
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  void push(RecordedEvent e) {
    {
      std::lock_guard lk(mu_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<RecordedEvent> events_;
};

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
    if (specs.count(spec.label)) return "a window with label `" + spec.label + "` already exists";
    specs[spec.label] = spec;
    log.push_back("build " + spec.label);
    return std::nullopt;
  }
  Status show(const std::string& l) override { return op("show", l); }
  Status focus(const std::string& l) override { return op("focus", l); }
  Status close(const std::string& l) override {
    auto s = op("close", l);
    std::lock_guard lk(mu);
    specs.erase(l);
    return s;
  }
  Status center(const std::string& l) override { return op("center", l); }
  Status open_devtools(const std::string& l) override {
    auto s = op("devtools", l);
    if (!s) devtools.insert(l);
    return s;
  }
  Status close_devtools(const std::string& l) override {
    auto s = op("close-devtools", l);
    if (!s) devtools.erase(l);
    return s;
  }
  bool devtools_open(const std::string& l) override {
    std::lock_guard lk(mu);
    return devtools.count(l) != 0;
  }
  std::optional<Monitor> primary_monitor() override { return primary; }
  std::vector<Monitor> available_monitors() override { return monitors; }

  std::mutex mu;
  std::map<std::string, WindowSpec> specs;
  std::vector<std::string> log;
  std::set<std::string> devtools;
  std::optional<Monitor> primary;
  std::vector<Monitor> monitors;

 private:
  Status op(const char* what, const std::string& l) {
    std::lock_guard lk(mu);
    if (!specs.count(l)) return "window not found";
    log.push_back(std::string(what) + " " + l);
    return std::nullopt;
  }
};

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
  Runtime runtime_{4};
};

}  // namespace korbi::testing
