// bench_serialport: drives the serial service in-process over a
// pseudo-terminal pair and prints
//  1. latency from a byte written on the device side to the read event
//     leaving the service (p50, p99), and
//  2. throughput of a continuous stream, checked for loss and order,
// each next to the same figure for a raw read() loop on the same terminal
// (the floor). The two sides take turns in rounds, so both see the same load.
//
// Usage: bench_serialport [latency samples per side] [stream MiB per side]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korbi/core.hpp"
#include "korbi/testing/fake_app.hpp"
#include "velantor/serialport.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using korbi::Json;

// Each figure is split into this many rounds, alternating the service and the raw side, so load
// changes over time reach both sides alike.
constexpr size_t kRounds = 8;

// Counts the bytes one side delivered, checks them against the expected
// stream and remembers when the last delivery happened.
class Arrivals {
 public:
  // Advances position_ over each byte. When an expected stream is set, a byte is wrong if it
  // differs from the expected byte at that position or lies past its end. Matching is by position,
  // so one lost byte makes every later byte wrong too. It then records `when` and wakes waiters.
  template <class Bytes>
  void deliver(const Bytes& bytes, clock_type::time_point when) {
    std::lock_guard lk(mu_);
    for (auto v : bytes) {
      uint8_t b = static_cast<uint8_t>(v);
      if (expected_ && (position_ >= expected_->size() || (*expected_)[position_] != b)) ++wrong_;
      ++position_;
    }
    last_ = when;
    cv_.notify_all();
  }
  // Called at the start of every round. nullptr turns checking off, as in latency rounds, where
  // only arrival matters. The vector is only pointed to, so it must outlive the round.
  void reset(const std::vector<uint8_t>* expected) {
    std::lock_guard lk(mu_);
    expected_ = expected;
    position_ = 0;
    wrong_ = 0;
  }
  // Returns the time of the latest delivery once at least count bytes have arrived, or nullopt
  // after limit. If more bytes arrive before the waiter wakes, that later time is returned.
  std::optional<clock_type::time_point> wait_bytes(size_t count, std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return position_ >= count; })) return std::nullopt;
    return last_;
  }
  size_t position() {
    std::lock_guard lk(mu_);
    return position_;
  }
  size_t wrong() {
    std::lock_guard lk(mu_);
    return wrong_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const std::vector<uint8_t>* expected_ = nullptr;
  size_t position_ = 0;
  size_t wrong_ = 0;
  clock_type::time_point last_{};
};

class BenchEvents : public korbi::EventSink {
 public:
  explicit BenchEvents(Arrivals& arrivals) : arrivals_(arrivals) {}
  void emit(const std::string& event, const Json& payload) override {
    auto now = clock_type::now();  // the event leaves the service
    // Any event without the read prefix counts as an error and delivers nothing. main adds these
    // errors to the service's wrong count.
    if (event.rfind("plugin-serialport-read-", 0) != 0) {
      ++errors;
      return;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(payload.size());
    // The payload is a JSON array of byte values, converted back one by one.
    for (auto& v : payload) bytes.push_back(v.get<uint8_t>());
    arrivals_.deliver(bytes, now);
  }
  // Events aimed at one window are handled like broadcasts, and the window label is ignored.
  void emit_to(const std::string&, const std::string& event, const Json& payload) override { emit(event, payload); }
  std::atomic<size_t> errors{0};

 private:
  Arrivals& arrivals_;
};

class BenchApp : public korbi::App {
 public:
  explicit BenchApp(Arrivals& arrivals) : events_(arrivals) {}
  korbi::EventSink& events() override { return events_; }
  korbi::Runtime& runtime() override { return runtime_; }
  korbi::Windows& windows() override { return windows_; }
  std::filesystem::path exe_path() override { return "/proc/self/exe"; }
  void exit(int) override {}
  void restart() override {}
  std::string runtime_name() const override { return "bench"; }
  BenchEvents& bench_events() { return events_; }

 private:
  BenchEvents events_;
  korbi::testing::FakeWindows windows_;
  korbi::Runtime runtime_{2};
};

// Loops until every byte is out and retries on EINTR. Any other failure, or a write of zero bytes,
// ends the process with status 2.
void write_all(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("write");
      std::exit(2);
    }
    done += static_cast<size_t>(n);
  }
}

// One side under measurement: it reads the terminal between start and stop.
class Side {
 public:
  virtual ~Side() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  Arrivals arrivals;
};

// The serial service, started with `read` (the page's default idle time)
// and stopped with `cancel_read`.
class ServiceSide : public Side {
 public:
  // Opening through the service at 115200 baud is what sets the terminal up before RawSide opens
  // it. If it fails, the process exits with status 2. The plugin's line callback feeds on_line.
  explicit ServiceSide(std::string path) : path_(std::move(path)), app_(arrivals) {
    plugin_ = velantor::make_serialport_plugin({[this](const std::string& line) { on_line(line); }});
    plugin_->setup(app_);
    if (!call("open", {{"path", path_}, {"baudRate", 115200}}).first) {
      std::fprintf(stderr, "cannot open %s through the service\n", path_.c_str());
      std::exit(2);
    }
  }
  ~ServiceSide() override { plugin_->drop(); }
  void start() override { call("read", {{"path", path_}}); }
  // The answer to cancel_read is not enough to return. stop also waits until on_line has counted a
  // line starting with "Stop reading data", then takes one count, so a stop line from one round is
  // never taken for the next.
  void stop() override {
    call("cancel_read", {{"path", path_}});
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stops_ > 0; });
    --stops_;
  }
  size_t errors() { return app_.bench_events().errors; }

 private:
  // out is captured by reference and read right after invoke, so this relies on the reply coming
  // during invoke.
  std::pair<bool, Json> call(const std::string& cmd, Json args) {
    std::pair<bool, Json> out;
    korbi::Invoke inv;
    inv.cmd = "plugin:serialport|" + cmd;
    inv.args = std::move(args);
    inv.reply = korbi::Reply([&](bool ok, Json v) { out = {ok, std::move(v)}; });
    plugin_->invoke(cmd, std::move(inv));  // answers before it returns
    return out;
  }
  void on_line(const std::string& line) {
    if (line.rfind("Stop reading data", 0) != 0) return;
    std::lock_guard lk(mu_);
    ++stops_;
    cv_.notify_all();
  }
  std::string path_;
  BenchApp app_;
  std::unique_ptr<korbi::Plugin> plugin_;
  std::mutex mu_;
  std::condition_variable cv_;
  int stops_ = 0;
};

// The floor: a thread that waits in poll() and read()s whatever is there.
class RawSide : public Side {
 public:
  // Opens the same terminal path a second time, independent of the service's handle. O_NOCTTY
  // keeps it from becoming a controlling terminal.
  explicit RawSide(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      std::perror("open");
      std::exit(2);
    }
  }
  ~RawSide() override { ::close(fd_); }
  // stop_ is reset and a new thread is made on every start, so the side can run once per round.
  // stop joins that thread.
  void start() override {
    stop_ = false;
    thread_ = std::thread([this] {
      std::vector<uint8_t> buf(65536);
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms poll timeout bounds how long stop waits for the thread to see stop_. Timeouts
        // and errors simply loop.
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(fd_, buf.data(), buf.size());
        // The time is taken right after read returns, like the service side's stamp when its event
        // is emitted.
        auto now = clock_type::now();
        if (n > 0) arrivals.deliver(std::vector<uint8_t>(buf.begin(), buf.begin() + n), now);
      }
    });
  }
  void stop() override {
    stop_ = true;
    thread_.join();
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Makes deterministic pseudo-random bytes from a fixed seed. Each step shifts and xors a 64-bit
// state and keeps its low byte, so reordered or repeated bytes show as mismatches, where a
// constant pattern would hide them.
std::vector<uint8_t> make_stream(size_t n) {
  std::vector<uint8_t> out(n);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

struct Percentiles {
  double p50, p99, max;
};

// Sorts its own copy and picks index q*n, truncated and clamped to the last element. With 250
// samples, p50 is index 125 and p99 is index 247.
Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.99), v.back()};
}

// `count` one-byte samples: write a byte, wait for its delivery.
void latency_round(Side& side, int master, size_t count, std::vector<double>& out) {
  // Checking is off and the position restarts at zero, so sample i waits until position i+1 is
  // reached.
  side.arrivals.reset(nullptr);
  side.start();
  for (size_t i = 0; i < count; ++i) {
    // Let the reader settle into its idle wait between samples.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + (i % 7) * 150));
    uint8_t b = static_cast<uint8_t>(i);
    // t0 is taken just before the write, and t1 is the delivery stamp, so this thread's own
    // wake-up after the wait is not counted.
    auto t0 = clock_type::now();
    write_all(master, &b, 1);
    // Each byte gets 10 s. A byte that never arrives ends the run with status 2.
    auto t1 = side.arrivals.wait_bytes(i + 1, std::chrono::seconds(10));
    if (!t1) {
      std::fprintf(stderr, "latency sample %zu never arrived\n", i);
      std::exit(2);
    }
    out.push_back(std::chrono::duration<double, std::micro>(*t1 - t0).count());
  }
  side.stop();
}

struct Stream {
  double seconds = 0;
  size_t bytes = 0, lost = 0, wrong = 0;
};

// A separate thread writes 4096-byte pieces while this thread waits for the whole stream. Elapsed
// time runs from t0 to the last delivery, or to now on timeout. A shortfall counts as lost. Bytes
// beyond the stream count as wrong, together with the mismatches.
void stream_round(Side& side, int master, const std::vector<uint8_t>& data, Stream& out) {
  side.arrivals.reset(&data);
  side.start();
  auto t0 = clock_type::now();
  std::thread writer([&] {
    for (size_t off = 0; off < data.size(); off += 4096)
      write_all(master, data.data() + off, std::min<size_t>(4096, data.size() - off));
  });
  // Even after a 120 s timeout, the writer is joined and the side stopped, and the shortfall is
  // counted as lost.
  auto t1 = side.arrivals.wait_bytes(data.size(), std::chrono::seconds(120));
  writer.join();
  side.stop();
  size_t got = side.arrivals.position();
  out.bytes += data.size();
  out.seconds += std::chrono::duration<double>((t1 ? *t1 : clock_type::now()) - t0).count();
  out.lost += got < data.size() ? data.size() - got : 0;
  out.wrong += side.arrivals.wrong() + (got > data.size() ? got - data.size() : 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults are 2000 samples and 16 MiB. strtoul gives 0 for a non-number, which is then raised
  // to kRounds and to 1.
  size_t samples = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16;
  samples = std::max(samples, kRounds);
  mib = std::max<size_t>(mib, 1);

  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 2;
  }
  const std::string path = name;
  std::printf("serial service benchmark on %s: %zu latency samples and %zu MiB per side, %zu rounds\n",
              path.c_str(), samples, mib, kRounds);

  ServiceSide service(path);  // sets the terminal up (raw, 115200)
  RawSide raw(path);
  std::vector<double> svc_lat, raw_lat;
  for (size_t r = 0; r < kRounds; ++r) {
    // Each round takes samples / kRounds samples, for example 2000 / 8 = 250. The remainder is
    // dropped, so 2003 samples still take 2000.
    latency_round(service, master, samples / kRounds, svc_lat);
    latency_round(raw, master, samples / kRounds, raw_lat);
  }
  // Every round streams the same bytes. At the default 16 MiB, that is 16 << 20 / 8 = 2 097 152
  // bytes per round per side.
  const auto data = make_stream((mib << 20) / kRounds);
  Stream svc_stream, raw_stream;
  for (size_t r = 0; r < kRounds; ++r) {
    stream_round(service, master, data, svc_stream);
    stream_round(raw, master, data, raw_stream);
  }
  // Events the service emitted without the read prefix count as wrong.
  svc_stream.wrong += service.errors();

  auto s = percentiles(svc_lat), f = percentiles(raw_lat);
  // MB/s here means 1e6 bytes per second over the summed round times.
  double svc_mbs = static_cast<double>(svc_stream.bytes) / 1e6 / svc_stream.seconds;
  double raw_mbs = static_cast<double>(raw_stream.bytes) / 1e6 / raw_stream.seconds;

  std::printf("\nlatency, byte written -> read event (us)   p50        p99        max\n");
  std::printf("  service (read, default idle 10 ms)   %9.1f  %9.1f  %9.1f\n", s.p50, s.p99, s.max);
  std::printf("  raw read() loop (floor)              %9.1f  %9.1f  %9.1f\n", f.p50, f.p99, f.max);
  std::printf("  ratio service/floor                  %9.2f  %9.2f\n", s.p50 / f.p50, s.p99 / f.p99);
  std::printf("  p99 above floor                      %9.1f us\n", s.p99 - f.p99);

  std::printf("\nthroughput, continuous stream             MB/s     lost  wrong/reordered\n");
  std::printf("  service                            %9.2f  %7zu  %7zu\n", svc_mbs, svc_stream.lost, svc_stream.wrong);
  std::printf("  raw read() loop (floor)            %9.2f  %7zu  %7zu\n", raw_mbs, raw_stream.lost, raw_stream.wrong);
  std::printf("  ratio service/floor                %9.2f\n", svc_mbs / raw_mbs);

  // The exit status is 0 only when both goals are met. The latency goal is 2000 us of p99 above
  // the raw floor.
  bool latency_ok = s.p99 - f.p99 <= 2000.0;
  bool stream_ok = svc_mbs >= 1.0 && svc_stream.lost == 0 && svc_stream.wrong == 0;
  std::printf("\ngoal p99 within 2 ms of the floor: %s\n", latency_ok ? "met" : "MISSED");
  std::printf("goal >= 1 MB/s with nothing lost or reordered: %s\n", stream_ok ? "met" : "MISSED");
  ::close(slave);
  ::close(master);
  return latency_ok && stream_ok ? 0 : 1;
}
