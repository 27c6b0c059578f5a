// How much one service's blocking work costs the others. A loopback peer
// sends a time-stamped chunk every 20 ms to the TCP client service, and a
// plain command (plugin:os|platform) is sent every 20 ms; both are timed
// first on an idle host, then while serial writes of 300 000 bytes to a
// pseudo-terminal nobody reads keep six commands of the serial service
// waiting on the line (each waits up to its one-second time limit).
// Usage: bench_isolation [seconds per phase]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korbi/shell.hpp"
#include "korbi/testing/fake_app.hpp"
#include "velantor/serialport.hpp"
#include "velantor/socket.hpp"

namespace {

using korbi::Json;
using Clock = std::chrono::steady_clock;

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Data events carry the peer's send time in their first eight bytes.
class LatencySink : public korbi::EventSink {
 public:
  // Rebuilds the send time from the first eight bytes of the event's data, least significant byte
  // first, matching how Ticker writes them. For example, bytes 02 01 00 00 00 00 00 00 give 2 | 1
  // << 8 = 258 ns. The latency is the receive time minus that stamp, stored in microseconds. Other
  // events and payloads shorter than eight bytes are ignored. Only the first eight bytes of each
  // event are read, so an event that carries several chunks yields one sample.
  void emit(const std::string& event, const Json& payload) override {
    if (event != "socket://data") return;
    // The receive time is read before the payload is parsed or the lock is taken, so neither adds
    // to the sample.
    const int64_t at = now_ns();
    const auto& arr = payload.at("data").get_ref<const Json::array_t&>();
    if (arr.size() < 8) return;
    int64_t sent = 0;
    for (int i = 0; i < 8; ++i) sent |= static_cast<int64_t>(arr[i].get<unsigned>()) << (8 * i);
    std::lock_guard lk(mu_);
    if (recording_) us_.push_back(static_cast<double>(at - sent) / 1000.0);
  }
  void emit_to(const std::string&, const std::string&, const Json&) override {}
  // Turning recording on clears earlier samples, so each phase starts empty. Samples that arrive
  // while recording is off are dropped.
  void record(bool on) {
    std::lock_guard lk(mu_);
    recording_ = on;
    if (on) us_.clear();
  }
  // Returns a copy taken under the lock, so the caller can sort it while events keep arriving.
  std::vector<double> taken() {
    std::lock_guard lk(mu_);
    return us_;
  }

 private:
  std::mutex mu_;
  bool recording_ = false;
  std::vector<double> us_;
};

class BenchApp : public korbi::testing::FakeApp {
 public:
  korbi::EventSink& events() override { return sink; }
  LatencySink sink;
};

struct Answer {
  bool ok;
  Json value;
};

// Dispatches a command and returns a future that the reply fills. The promise is held by a
// shared_ptr captured in the reply, so it outlives this function. The caller decides whether to
// wait.
std::future<Answer> send(korbi::Dispatcher& d, const std::string& cmd, Json args = Json::object()) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto f = done->get_future();
  korbi::Invoke inv;
  inv.cmd = cmd;
  inv.args = std::move(args);
  inv.reply = korbi::Reply([done](bool ok, Json v) { done->set_value({ok, std::move(v)}); });
  d.dispatch(std::move(inv));
  return f;
}

// A loopback peer that sends a time-stamped 64-byte chunk every 20 ms to
// whoever connects.
class Ticker {
 public:
  // Binds loopback with sin_port left at zero by a{}, so the kernel picks a free port, which
  // getsockname then reads back. The thread accepts one connection only. It then sends a chunk
  // every 20 ms until stop_ is set or a send fails.
  Ticker() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // TCP_NODELAY sends each small chunk at once instead of holding it to merge with the next,
      // which would inflate the measured latency.
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      while (!stop_.load()) {
        uint8_t chunk[64] = {};
        const int64_t t = now_ns();
        for (int i = 0; i < 8; ++i) chunk[i] = static_cast<uint8_t>(t >> (8 * i));
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and that
        // return ends the loop.
        if (::send(c, chunk, sizeof chunk, MSG_NOSIGNAL) <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(c);
    });
  }
  // stop_ ends the send loop. Shutting down and closing the listening socket lets a thread still
  // blocked in accept4 return with an error, so join can complete even when no client connected.
  ~Ticker() {
    stop_.store(true);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Stats {
  double p50, p99, max;
  size_t n;
};

// Picks the element at index q*(n-1), truncated. With 200 samples, p50 is index 99 and p99 is
// index 197. Empty input gives all zeros.
Stats stats(std::vector<double> us) {
  if (us.empty()) return {0, 0, 0, 0};
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
  return {at(0.50), at(0.99), us.back(), us.size()};
}

void print(const char* what, const char* phase, const Stats& s) {
  std::printf("%-34s %-28s p50 %9.0f us  p99 %9.0f us  max %9.0f us  (n=%zu)\n", what, phase, s.p50, s.p99, s.max,
              s.n);
}

// Times plugin:os|platform every 20 ms for `span`.
std::vector<double> command_latencies(korbi::Dispatcher& d, std::chrono::seconds span) {
  std::vector<double> us;
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    // Waits for the answer before timing, so each sample covers the whole trip through the
    // dispatcher.
    send(d, "plugin:os|platform").wait();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  // Seconds per phase default to 4. A non-numeric or non-positive argument makes atoi give 0 or
  // less, which is raised to 1.
  const auto span = std::chrono::seconds(argc > 1 ? std::max(1, std::atoi(argv[1])) : 4);

  BenchApp app;
  korbi::Dispatcher d(app);
  // The serial plugin gets a callback that ignores the strings passed to it.
  d.add(velantor::make_serialport_plugin(velantor::SerialportOptions{[](const std::string&) {}}));
  d.add(velantor::make_socket_plugin());
  d.add(korbi::make_os_service());
  d.setup_all();

  Ticker ticker;
  // The Ticker starts streaming as soon as it accepts. Events that arrive before recording starts
  // are dropped by the sink.
  send(d, "plugin:socket|create_tcp_client", {{"payload", {{"host", "127.0.0.1"}, {"port", ticker.port()}}}}).wait();
  if (!send(d, "plugin:socket|connect_tcp_client").get().ok) {
    std::fprintf(stderr, "bench_isolation: the TCP client did not connect\n");
    return 1;
  }

  // A terminal whose far side nobody reads.
  int master = -1, slave = -1;
  char name[256] = {};
  // Only the terminal's name is handed to the service. Nothing reads master, so writes fill the
  // terminal's buffer and then wait.
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  if (!send(d, "plugin:serialport|open", {{"path", name}, {"baudRate", 9600}}).get().ok) {
    std::fprintf(stderr, "bench_isolation: the terminal did not open\n");
    return 1;
  }

  std::printf("bench_isolation: %lld s per phase, TCP chunks and commands every 20 ms\n",
              static_cast<long long>(span.count()));
  // The idle phase runs first and gives the baseline for the loaded phase.
  for (bool loaded : {false, true}) {
    const char* phase = loaded ? "while serial writes block" : "idle";
    std::atomic<bool> stop{false};
    std::thread writer;
    if (loaded) {
      writer = std::thread([&] {
        // Built once and reused for every write.
        const Json big(std::vector<uint8_t>(300000, 0x55));
        std::vector<std::future<Answer>> inflight;
        // Keeps six writes outstanding. The writer waits for the oldest answer, drops it and
        // refills to six, so the serial service always has six commands waiting on the line.
        while (!stop.load()) {
          while (inflight.size() < 6) inflight.push_back(send(d, "plugin:serialport|write_binary", {{"path", name}, {"value", big}}));
          inflight.front().wait();
          inflight.erase(inflight.begin());
        }
        for (auto& f : inflight) f.wait();
      });
      // Gives the writes time to start waiting before measurement begins.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    app.sink.record(true);
    auto commands = command_latencies(d, span);
    // Recording stops before the writer is told to stop, so loaded figures cover only time with
    // writes outstanding.
    app.sink.record(false);
    stop.store(true);
    // join returns only after the writer has waited for all its outstanding writes to answer.
    if (writer.joinable()) writer.join();
    print("TCP data event latency", phase, stats(app.sink.taken()));
    print("plugin:os|platform answer latency", phase, stats(commands));
  }

  send(d, "plugin:serialport|close_all").wait();
  send(d, "plugin:socket|destroy_tcp_client").wait();
  d.drop_all();
  ::close(master);
  ::close(slave);
  return 0;
}
