// Figures of the TCP client service against a loopback echo server:
//  - round trip from emit_tcp_client to the socket://data event carrying the
//    echo, beside a plain blocking socket round trip (the floor);
//  - a 10 MB stream sent through the service and echoed back, checked for
//    order and completeness.
// Usage: bench_socket [samples] [stream bytes]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korbi/core.hpp"
#include "korbi/log.hpp"
#include "korbi/testing/fake_app.hpp"
#include "velantor/socket.hpp"

namespace {

using korbi::Json;
using Clock = std::chrono::steady_clock;

// ---- a minimal application handle ------------------------------------------------

class DataSink : public korbi::EventSink {
 public:
  // Appends each data event's byte values to one buffer and counts the events. Other events are
  // ignored. Waiters are notified after the lock is released.
  void emit(const std::string& event, const Json& payload) override {
    if (event != "socket://data") return;
    const auto& arr = payload.at("data").get_ref<const Json::array_t&>();
    {
      std::lock_guard lk(mu_);
      for (auto& b : arr) bytes_.push_back(static_cast<uint8_t>(b.get<unsigned>()));
      ++events_;
    }
    cv_.notify_all();
  }
  void emit_to(const std::string&, const std::string&, const Json&) override {}

  // True once at least n bytes have built up across events since the last take, false after the
  // limit, which defaults to 30 s.
  bool wait_bytes(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return bytes_.size() >= n; });
  }
  // Hands back the bytes, leaves the buffer empty and resets the event count, so the next wait
  // counts from zero.
  std::vector<uint8_t> take() {
    std::lock_guard lk(mu_);
    events_ = 0;
    return std::exchange(bytes_, {});
  }
  std::size_t events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint8_t> bytes_;
  std::size_t events_ = 0;
};

// The test application handle, with events going to the sink above.
class BenchApp : public korbi::testing::FakeApp {
 public:
  korbi::EventSink& events() override { return sink; }
  DataSink sink;
};

struct Answer {
  bool ok;
  Json value;
};

// Invokes the plugin directly and blocks in f.get(). f.get() returns only after the reply has set
// the promise, so the captured local is still alive when the reply fires.
Answer call(korbi::Plugin& p, const std::string& cmd, Json args = Json::object()) {
  std::promise<Answer> done;
  auto f = done.get_future();
  korbi::Invoke inv;
  inv.cmd = "plugin:socket|" + cmd;
  inv.args = std::move(args);
  inv.reply = korbi::Reply([&done](bool ok, Json v) { done.set_value({ok, std::move(v)}); });
  p.invoke(cmd, std::move(inv));
  return f.get();
}

// ---- the echo server -------------------------------------------------------------------

class EchoServer {
 public:
  // Binds loopback with port 0 so the kernel picks a free port. serve runs on its own thread and
  // starts one echo thread per accepted connection.
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The shutdown makes accept fail, which ends serve's loop. serve then joins every connection
  // thread, and each of those ends only when its peer closes or a send fails.
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    std::vector<std::thread> conns;
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      conns.emplace_back([c] {
        // TCP_NODELAY sends each echo at once, so small round trips are not held back to merge.
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[65536];
        for (;;) {
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          // Loops over partial sends until the whole read chunk is echoed. A failed send leaves
          // both loops through the goto.
          for (ssize_t off = 0; off < n;) {
            ssize_t w = ::send(c, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
            if (w <= 0) goto done;
            off += w;
          }
        }
      done:
        ::close(c);
      });
    }
    for (auto& t : conns) t.join();
  }
  int fd_;
  uint16_t port_;
  std::thread thread_;
};

// ---- figures ---------------------------------------------------------------------------

struct Stats {
  double p50, p99, max;
};

Stats stats(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  // Picks the element at index q*(n-1), truncated. With 2000 samples, p50 is index 999 and p99 is
  // index 1979.
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  return {at(0.50), at(0.99), us.back()};
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Gives the floor: a blocking client sends size bytes and reads until the full echo is back or the
// read fails.
std::vector<double> plain_round_trips(uint16_t port, int samples, std::size_t size) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<uint8_t> out(size, 0x5a), in(size);
  std::vector<double> us;
  // The first samples/10 iterations are a warm-up and are not recorded. With 2000 samples, i runs
  // from -200 to 1999.
  for (int i = -samples / 10; i < samples; ++i) {
    auto t0 = Clock::now();
    ::send(s, out.data(), out.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(s, in.data() + got, size - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (i >= 0) us.push_back(micros(Clock::now() - t0));
  }
  ::close(s);
  return us;
}

// What any command costs before it does anything: a task handed to the
// runtime and its answer handed back.
std::vector<double> runtime_hand_offs(korbi::Runtime& rt, int samples) {
  // Uses the same warm-up as the round trips. The task only sets the promise, so a sample covers
  // the spawn plus this thread waking on the future.
  std::vector<double> us;
  for (int i = -samples / 10; i < samples; ++i) {
    std::promise<void> done;
    auto f = done.get_future();
    auto t0 = Clock::now();
    rt.spawn([&done] { done.set_value(); });
    f.wait();
    if (i >= 0) us.push_back(micros(Clock::now() - t0));
  }
  return us;
}

std::vector<double> service_round_trips(korbi::Plugin& plugin, DataSink& sink, int samples, std::size_t size,
                                        std::vector<double>* answers = nullptr) {
  // Builds a payload of bytes i & 0xff, which are 0..31 for 32 bytes. It is built once and reused
  // for every sample.
  Json data = Json::array();
  for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<int>(i & 0xff));
  const Json args = {{"data", data}};
  std::vector<double> us;
  for (int i = -samples / 10; i < samples; ++i) {
    auto t0 = Clock::now();
    auto r = call(plugin, "emit_tcp_client", args);
    // The answer time, up to emit's reply, is kept apart from the full round trip. A reply that is
    // not ok, or has a code other than 0, ends the run with status 1.
    if (answers && i >= 0) answers->push_back(micros(Clock::now() - t0));
    if (!r.ok || r.value.at("code") != 0) {
      std::fprintf(stderr, "emit failed: %s\n", r.value.dump().c_str());
      std::exit(1);
    }
    if (!sink.wait_bytes(size)) {
      std::fprintf(stderr, "echo did not arrive\n");
      std::exit(1);
    }
    // t1 is taken before take(), so clearing the buffer is not timed. The clearing still happens
    // before the next sample.
    auto t1 = Clock::now();
    sink.take();
    if (i >= 0) us.push_back(micros(t1 - t0));
  }
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  // A given sample count is raised to at least 1000. The default is 2000, and every message is 32
  // bytes.
  const int samples = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 2000;
  const std::size_t stream_bytes = argc > 2 ? static_cast<std::size_t>(std::atoll(argv[2])) : 10'000'000;
  const std::size_t msg = 32;

  EchoServer echo;
  BenchApp app;
  auto plugin = velantor::make_socket_plugin();
  plugin->setup(app);

  // r is kept only so it can be printed if the connect fails.
  auto r = call(*plugin, "create_tcp_client", {{"payload", {{"host", "127.0.0.1"}, {"port", echo.port()}}}});
  auto c = call(*plugin, "connect_tcp_client");
  if (!c.ok) {
    std::fprintf(stderr, "connect failed: %s %s\n", r.value.dump().c_str(), c.value.dump().c_str());
    return 1;
  }

  double load = 0;
  // The first field of /proc/loadavg is printed as context for the figures. It is 0 if the file
  // cannot be read.
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  std::printf("bench_socket: loopback echo, %u hardware threads, load average %.2f, %d samples of %zu bytes\n",
              std::thread::hardware_concurrency(), load, samples, msg);

  auto floor = stats(plain_round_trips(echo.port(), samples, msg));
  auto hand_off = stats(runtime_hand_offs(app.runtime(), samples));
  std::vector<double> answer_us;
  auto svc = stats(service_round_trips(*plugin, app.sink, samples, msg, &answer_us));
  auto answer = stats(answer_us);
  std::printf("round trip, plain socket (floor):      p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", floor.p50,
              floor.p99, floor.max);
  std::printf("runtime hand-off (spawn -> answer):    p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", hand_off.p50,
              hand_off.p99, hand_off.max);
  std::printf("round trip, emit -> socket://data:     p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", svc.p50, svc.p99,
              svc.max);
  std::printf("  of which emit -> its answer:          p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", answer.p50,
              answer.p99, answer.max);
  std::printf("p99 above the floor: %.1f us (goal: within 1000 us) -> %s\n", svc.p99 - floor.p99,
              svc.p99 - floor.p99 <= 1000.0 ? "met" : "NOT MET");

  // The same with a logger attached at info level (the application's default
  // is 4, debug): every data event writes one line.
  std::atomic<std::size_t> lines{0};
  // The handler only bumps a counter, so the extra cost measured is making the records, not
  // writing them out. Logging is set back to Off once the run ends.
  korbi::log::attach([&](const korbi::log::Record&) { ++lines; });
  korbi::log::set_max_level(korbi::log::Level::Debug);
  auto logged = stats(service_round_trips(*plugin, app.sink, samples, msg));
  korbi::log::set_max_level(korbi::log::Level::Off);
  std::printf("round trip, logging at debug level:    p50 %8.1f us  p99 %8.1f us  max %8.1f us  (%zu log records)\n",
              logged.p50, logged.p99, logged.max, lines.load());

  // Stream: send in the largest chunks one call takes, collect the echo.
  std::vector<uint8_t> stream(stream_bytes);
  // Deterministic pseudo-random bytes from a fixed seed. Each byte comes from bits 16..23 of the
  // state.
  uint32_t x = 12345;
  for (auto& b : stream) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  // Clears bytes left over from the round trips, so the stream is compared from its first byte.
  app.sink.take();
  const std::size_t chunk = 65536;
  auto t0 = Clock::now();
  // At the default of 10 000 000 bytes, this makes 152 full 65536-byte chunks and one chunk of 38
  // 528. Each call waits for its answer before the next chunk is sent.
  for (std::size_t off = 0; off < stream.size(); off += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - off);
    Json data = Json::array();
    auto& arr = data.get_ref<Json::array_t&>();
    arr.reserve(n);
    for (std::size_t i = 0; i < n; ++i) arr.emplace_back(stream[off + i]);
    auto a = call(*plugin, "emit_tcp_client", {{"data", std::move(data)}});
    if (!a.ok || a.value.at("code") != 0) {
      std::fprintf(stderr, "stream emit failed: %s\n", a.value.dump().c_str());
      return 1;
    }
  }
  auto sent = Clock::now();
  // secs runs from the first send until the whole echo has arrived, so it covers the sends as
  // well.
  const bool complete = app.sink.wait_bytes(stream.size(), std::chrono::seconds(120));
  auto t1 = Clock::now();
  const std::size_t events = app.sink.events();
  auto back = app.sink.take();
  // Requires the echoed bytes to equal the stream exactly, in both length and order.
  const bool same = complete && back == stream;
  const double secs = std::chrono::duration<double>(t1 - t0).count();
  std::printf("stream %zu bytes out and back through the service: %.3f s, %.1f MB/s each way "
              "(sends done after %.3f s), %zu data events, order and completeness %s\n",
              stream.size(), secs, static_cast<double>(stream.size()) / 1e6 / secs,
              std::chrono::duration<double>(sent - t0).count(), events, same ? "OK" : "FAILED");

  call(*plugin, "destroy_tcp_client");
  // The exit status is 1 if the stream echo was incomplete or out of order.
  plugin->drop();
  return same ? 0 : 1;
}
