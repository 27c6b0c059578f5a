// Helpers of the TCP client service tests: log capture, calling commands,
// and plain loopback peers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korbi/core.hpp"
#include "korbi/log.hpp"

namespace sockettest {

using korbi::Json;
using namespace std::chrono_literals;

// ---- logs ------------------------------------------------------------------------

struct LogLine {
  korbi::log::Level level;
  std::string target;
  std::string message;
};

// The constructor resets the log and then attaches a sink that appends every record under `mu_`,
// so lines logged from other threads land here. The destructor resets again, so a capture covers
// one test's lifetime and no sink outlives `this`.
class LogCapture {
 public:
  LogCapture() {
    korbi::log::reset_for_tests();
    korbi::log::attach([this](const korbi::log::Record& r) {
      std::lock_guard lk(mu_);
      lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
    });
    // Trace is passed as the maximum level so that trace-level records are also let through to the
    // sink.
    korbi::log::set_max_level(korbi::log::Level::Trace);
  }
  ~LogCapture() { korbi::log::reset_for_tests(); }
  // Returns a copy taken under the lock, so `count`, `has_prefix` and `wait_for` scan it without
  // blocking the sink.
  std::vector<LogLine> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    lines_.clear();
  }
  // Lines whose message equals `message` exactly.
  int count(const std::string& message) {
    int n = 0;
    for (auto& l : lines())
      if (l.message == message) ++n;
    return n;
  }
  bool has_prefix(const std::string& prefix) {
    for (auto& l : lines())
      if (l.message.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Waits until a line with this exact message exists.
  bool wait_for(const std::string& message, std::chrono::milliseconds limit = 10s) {
    // Polls every 5 ms against a steady clock. A matching line logged before the call counts too,
    // unless `clear()` dropped it.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (count(message) > 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<LogLine> lines_;
};

// ---- commands --------------------------------------------------------------------

struct Answer {
  bool ok = false;
  Json value;
};

inline std::future<Answer> call_async(korbi::Plugin& plugin, const std::string& cmd, Json args = Json::object()) {
  // The promise sits in a `shared_ptr` captured by the reply, so it stays alive until the plugin
  // answers, even after this function returns. The command name is also sent to `invoke` with the
  // `plugin:socket|` prefix.
  auto done = std::make_shared<std::promise<Answer>>();
  auto future = done->get_future();
  korbi::Invoke inv;
  inv.cmd = "plugin:socket|" + cmd;
  inv.args = std::move(args);
  inv.reply = korbi::Reply([done](bool ok, Json value) { done->set_value(Answer{ok, std::move(value)}); });
  plugin.invoke(cmd, std::move(inv));
  return future;
}

inline Answer wait_answer(std::future<Answer>& f, std::chrono::seconds limit = 20s) {
  // On timeout this records a non-fatal failure and returns a default `Answer` (`ok` false), so
  // the test goes on and fails on its checks instead of hanging.
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer in time";
    return {};
  }
  return f.get();
}

inline Answer call(korbi::Plugin& plugin, const std::string& cmd, Json args = Json::object()) {
  auto f = call_async(plugin, cmd, std::move(args));
  return wait_answer(f);
}

// ---- loopback peers ---------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // The source is emptied before `reset` closes the old descriptor. A self-move therefore keeps
  // the descriptor open instead of closing it.
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

inline bool wait_fd(int fd, short events, std::chrono::milliseconds limit) {
  pollfd p{fd, events, 0};
  // The result is true when poll reports any event on `fd`. This includes hang-up or error
  // conditions that were not requested, so callers must still check what `read` or `connect`
  // gives. A timeout (0) and a failure (-1) are both false.
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// A listening socket on 127.0.0.1 with a free port.
class Listener {
 public:
  explicit Listener(int backlog = 16) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
    int one = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and `getsockname` then reads the chosen one back
    // into `port_`.
    a.sin_port = 0;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    if (::listen(fd_.get(), backlog) != 0) throw std::runtime_error("listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }
  Fd accept(std::chrono::milliseconds limit = 10s) {
    // A timeout and a failed `accept` both give an empty `Fd`.
    if (!wait_fd(fd_.get(), POLLIN, limit)) return Fd();
    return Fd(::accept(fd_.get(), nullptr, nullptr));
  }
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nobody listens.
inline uint16_t closed_port() {
  // The listener is closed when it goes out of scope on return, so the port had a listener a
  // moment ago and has none now.
  Listener l;
  return l.port();
}

// Reads until `n` bytes arrived, the peer closed, or the limit passed.
inline std::vector<uint8_t> read_n(int fd, std::size_t n, std::chrono::milliseconds limit = 10s) {
  std::vector<uint8_t> out;
  auto until = std::chrono::steady_clock::now() + limit;
  uint8_t buf[65536];
  while (out.size() < n) {
    // `left` is recomputed each round, so all waits together stay within `limit`.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_fd(fd, POLLIN, left)) break;
    // Each read is capped at the bytes still missing, so nothing past `n` is taken. For n =
    // 100000, the reads take 65536 bytes and then 34464. On timeout, end of stream or an error,
    // the result is shorter than `n`.
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// True when the peer's end of stream arrives within the limit (any bytes
// before it are skipped).
inline bool sees_eof(int fd, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  uint8_t buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_fd(fd, POLLIN, left)) return false;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r == 0) return true;
    // A reset counts as an end of stream. Other errors give false.
    if (r < 0) return errno == ECONNRESET;
  }
}

inline void write_all(int fd, const std::vector<uint8_t>& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // `MSG_NOSIGNAL` turns a write to a closed peer into an error return instead of SIGPIPE. A
    // short send is continued from `off`, and 0 or -1 throws.
    ssize_t w = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (w <= 0) throw std::runtime_error("write");
    off += static_cast<std::size_t>(w);
  }
}

inline std::vector<uint8_t> pattern(std::size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  // Produces deterministic bytes: the same seed and length give the same vector, so a receiver can
  // rebuild the expected data. Each byte is bits 16–23 of the state after each step.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

inline Json bytes_json(const std::vector<uint8_t>& v) {
  Json a = Json::array();
  // One JSON number per byte, each in 0–255.
  for (auto b : v) a.push_back(b);
  return a;
}

// A listener whose accept queue is full: a connect to it gets no answer and
// runs into its time limit. Returns false when the queue could not be filled.
struct FullBacklog {
  // A backlog of 0 keeps the accept queue as short as the kernel allows. `accept` is never called
  // here, so the queue fills up.
  Listener listener{0};
  std::vector<Fd> fillers;
  bool fill() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listener.port());
    for (int i = 0; i < 64; ++i) {
      Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      ::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      // A non-blocking connect that turns writable within 300 ms was completed by the kernel. The
      // socket is kept in `fillers` so it goes on taking a place in the queue.
      bool connected = wait_fd(c.get(), POLLOUT, 300ms);
      fillers.push_back(std::move(c));
      // This one hangs: the queue is full (checked once more, for a slow machine).
      if (!connected) return !wait_fd(fillers.back().get(), POLLOUT, 300ms);
    }
    // The queue was not full after 64 connections.
    return false;
  }
};

}  // namespace sockettest
