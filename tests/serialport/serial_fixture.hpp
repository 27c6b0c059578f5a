// Shared test fixture: a serial service over pseudo-terminal pairs, with its
// progress lines and events recorded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korbi/testing/fake_app.hpp"
#include "plugin.hpp"
#include "velantor/serialport.hpp"

namespace serial_test {

using korbi::Json;
using namespace std::chrono_literals;

// The service's progress lines, in order.
class Lines {
 public:
  void push(const std::string& line) {
    {
      std::lock_guard lk(mu_);
      lines_.push_back(line);
    }
    cv_.notify_all();
  }
  std::vector<std::string> all() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }
  // Waits until `line` has been written `times` times.
  bool wait_for(const std::string& line, size_t times = 1, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      size_t n = 0;
      for (auto& l : lines_) n += l == line;
      return n >= times;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A pseudo-terminal pair: the service opens `path` (the terminal side), the
// test plays the device on `master`.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;

  Pty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path = name;
  }
  ~Pty() {
    close_master();
    if (slave >= 0) ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void close_master() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  // Plays the device sending `bytes`; gives up when nobody takes them for
  // a long while (so a failing test cannot hang).
  bool send(const std::vector<uint8_t>& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      pollfd p{master, POLLOUT, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool send(const std::string& text) const { return send(std::vector<uint8_t>(text.begin(), text.end())); }
  // Reads what the service wrote until `count` bytes arrived or the limit ran out.
  std::vector<uint8_t> receive(size_t count, std::chrono::milliseconds limit = 10s) const {
    std::vector<uint8_t> out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      uint8_t buf[4096];
      ssize_t n = ::read(master, buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  termios line() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
};

// `lines` without the ones equal to `thread_line`: a read thread prints its
// stop line as soon as it wakes, so it may come before or after the command's
// own lines.
inline std::vector<std::string> without(std::vector<std::string> lines, const std::string& thread_line) {
  std::erase(lines, thread_line);
  return lines;
}

struct Answer {
  bool ok = false;
  Json value;
};

inline std::vector<uint8_t> to_bytes(const Json& array) {
  std::vector<uint8_t> out;
  for (auto& v : array) out.push_back(v.get<uint8_t>());
  return out;
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { make_service({}); }

  void make_service(velantor::serial::ThreadStarter starter) {
    plugin.reset();
    velantor::serial::Config config;
    config.print = [l = lines](const std::string& line) { l->push(line); };
    config.start_thread = std::move(starter);
    plugin = velantor::serial::make_plugin(std::move(config));
    plugin->setup(app);
  }

  Answer call(const std::string& cmd, Json args = Json::object()) {
    auto done = std::make_shared<std::promise<Answer>>();
    auto answer = done->get_future();
    korbi::Invoke inv;
    inv.cmd = "plugin:serialport|" + cmd;
    inv.args = std::move(args);
    inv.reply = korbi::Reply([done](bool ok, Json v) { done->set_value(Answer{ok, std::move(v)}); });
    plugin->invoke(cmd, std::move(inv));
    if (answer.wait_for(30s) != std::future_status::ready) return Answer{false, "no answer"};
    return answer.get();
  }

  void open(const std::string& path, Json extra = Json::object()) {
    Json args = {{"path", path}, {"baudRate", 115200}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    Answer a = call("open", args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    ASSERT_TRUE(a.value.is_null());
  }
  void start_reading(const std::string& path, Json timeout = nullptr) {
    Json args = {{"path", path}};
    if (!timeout.is_null()) args["timeout"] = timeout;
    Answer a = call("read", args);
    ASSERT_TRUE(a.ok) << a.value.dump();
  }

  static std::string read_event(const std::string& path) {
    return "plugin-serialport-read-" + velantor::serialport_event_id(path);
  }
  static std::string error_event(const std::string& path) {
    return "plugin-serialport-error-" + velantor::serialport_event_id(path);
  }

  std::vector<korbi::testing::RecordedEvent> events_named(const std::string& name) {
    std::vector<korbi::testing::RecordedEvent> out;
    for (auto& e : app.recorded().snapshot())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // All bytes the read events of `path` carried so far, in order.
  std::vector<uint8_t> received(const std::string& path) {
    std::vector<uint8_t> out;
    for (auto& e : events_named(read_event(path))) {
      auto b = to_bytes(e.payload);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  // Waits until the read events of `path` carried at least `count` bytes.
  std::vector<uint8_t> wait_received(const std::string& path, size_t count, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto got = received(path);
      if (got.size() >= count || std::chrono::steady_clock::now() > deadline) return got;
      wait_for_new_event(50ms);
    }
  }
  // Returns when an event arrives (of any name) or after `limit`.
  void wait_for_new_event(std::chrono::milliseconds limit) {
    size_t seen = app.recorded().snapshot().size();
    // The predicate sees every recorded event on each check; it holds once it
    // has been shown more events than were there before.
    app.recorded().wait_for(
        [&](const auto&) {
          return app_events_seen_++ >= seen;
        },
        limit);
    app_events_seen_ = 0;
  }

  size_t app_events_seen_ = 0;
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  korbi::testing::FakeApp app;
  std::unique_ptr<korbi::Plugin> plugin;  // goes before the app
};

}  // namespace serial_test
