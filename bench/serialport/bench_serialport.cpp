// bench_serialport: drives the serial service in-process over a
// pseudo-terminal pair and prints
//  1. latency from a byte written on the device side to the read event
//     leaving the service (p50, p99), and
//  2. throughput of a continuous stream, checked for loss and order,
// each next to the same figure for a raw read() loop on the same terminal.
//
// Usage: bench_serialport [latency samples] [stream MiB]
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
#include <string>
#include <thread>
#include <vector>

#include "korbi/core.hpp"
#include "korbi/testing/fake_app.hpp"
#include "velantor/serialport.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using korbi::Json;

// Receives the service's events: stamps each read event as it leaves the
// service and checks the bytes against the expected stream.
class BenchEvents : public korbi::EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    auto now = clock_type::now();
    if (event.rfind("plugin-serialport-read-", 0) != 0) {
      std::lock_guard lk(mu_);
      ++errors_;
      return;
    }
    std::lock_guard lk(mu_);
    for (auto& v : payload) {
      uint8_t b = v.get<uint8_t>();
      if (expected_ != nullptr) {
        if (position_ >= expected_->size() || (*expected_)[position_] != b) ++mismatches_;
      }
      ++position_;
    }
    last_event_ = now;
    cv_.notify_all();
  }
  void emit_to(const std::string&, const std::string& event, const Json& payload) override { emit(event, payload); }

  void expect(const std::vector<uint8_t>* stream) {
    std::lock_guard lk(mu_);
    expected_ = stream;
    position_ = 0;
    mismatches_ = 0;
  }
  // Waits until `count` bytes arrived in total; returns the time of the event
  // that completed them.
  std::optional<clock_type::time_point> wait_bytes(size_t count, std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return position_ >= count; })) return std::nullopt;
    return last_event_;
  }
  size_t mismatches() {
    std::lock_guard lk(mu_);
    return mismatches_;
  }
  size_t position() {
    std::lock_guard lk(mu_);
    return position_;
  }
  size_t errors() {
    std::lock_guard lk(mu_);
    return errors_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const std::vector<uint8_t>* expected_ = nullptr;
  size_t position_ = 0;
  size_t mismatches_ = 0;
  size_t errors_ = 0;
  clock_type::time_point last_event_{};
};

class BenchApp : public korbi::App {
 public:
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

struct Answer {
  bool ok;
  Json value;
};

Answer call(korbi::Plugin& plugin, const std::string& cmd, Json args) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Answer> answer;
  korbi::Invoke inv;
  inv.cmd = "plugin:serialport|" + cmd;
  inv.args = std::move(args);
  inv.reply = korbi::Reply([&](bool ok, Json v) {
    std::lock_guard lk(mu);
    answer = Answer{ok, std::move(v)};
    cv.notify_all();
  });
  plugin.invoke(cmd, std::move(inv));
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return answer.has_value(); });
  return *answer;
}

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

double micros(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
  double p50, p99, max;
};

Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.99), v.back()};
}

struct Figures {
  Percentiles latency;
  double mb_per_s;
  size_t lost;
  size_t wrong;
};

// The service: open, read with the page's default idle time, measure.
Figures measure_service(const std::string& path, int master, size_t samples, const std::vector<uint8_t>& stream) {
  BenchApp app;
  auto plugin = velantor::make_serialport_plugin({[](const std::string&) {}});
  plugin->setup(app);
  if (!call(*plugin, "open", {{"path", path}, {"baudRate", 115200}}).ok ||
      !call(*plugin, "read", {{"path", path}}).ok) {
    std::fprintf(stderr, "cannot open %s through the service\n", path.c_str());
    std::exit(2);
  }
  auto& ev = app.bench_events();
  Figures f{};

  std::vector<double> lat;
  lat.reserve(samples);
  for (size_t i = 0; i < samples; ++i) {
    // Let the reader settle into its idle wait between samples.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + (i % 7) * 150));
    uint8_t b = static_cast<uint8_t>(i);
    auto t0 = clock_type::now();
    write_all(master, &b, 1);
    auto t1 = ev.wait_bytes(i + 1, std::chrono::seconds(10));
    if (!t1) {
      std::fprintf(stderr, "latency sample %zu never arrived\n", i);
      std::exit(2);
    }
    lat.push_back(micros(*t1 - t0));
  }
  f.latency = percentiles(lat);

  ev.expect(&stream);
  auto t0 = clock_type::now();
  std::thread writer([&] {
    for (size_t off = 0; off < stream.size(); off += 4096)
      write_all(master, stream.data() + off, std::min<size_t>(4096, stream.size() - off));
  });
  auto t1 = ev.wait_bytes(stream.size(), std::chrono::seconds(120));
  writer.join();
  size_t got = ev.position();
  f.lost = got < stream.size() ? stream.size() - got : 0;
  f.wrong = ev.mismatches() + ev.errors() + (got > stream.size() ? got - stream.size() : 0);
  f.mb_per_s = t1 ? static_cast<double>(stream.size()) / 1e6 / std::chrono::duration<double>(*t1 - t0).count() : 0;
  plugin->drop();
  return f;
}

// The floor: a thread in a blocking read() on the same terminal.
Figures measure_raw(const std::string& path, int master, size_t samples, const std::vector<uint8_t>& stream) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &t);

  std::mutex mu;
  std::condition_variable cv;
  size_t position = 0, wrong = 0;
  clock_type::time_point last{};
  const std::vector<uint8_t>* expected = nullptr;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::vector<uint8_t> buf(65536);
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(fd, buf.data(), buf.size());
      auto now = clock_type::now();
      if (n <= 0) continue;
      std::lock_guard lk(mu);
      for (ssize_t i = 0; i < n; ++i) {
        if (expected && (position >= expected->size() || (*expected)[position] != buf[static_cast<size_t>(i)])) ++wrong;
        ++position;
      }
      last = now;
      cv.notify_all();
    }
  });
  auto wait_bytes = [&](size_t count) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(120), [&] { return position >= count; });
    return last;
  };

  Figures f{};
  std::vector<double> lat;
  for (size_t i = 0; i < samples; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(200 + (i % 7) * 150));
    uint8_t b = static_cast<uint8_t>(i);
    auto t0 = clock_type::now();
    write_all(master, &b, 1);
    lat.push_back(micros(wait_bytes(i + 1) - t0));
  }
  f.latency = percentiles(lat);
  {
    std::lock_guard lk(mu);
    expected = &stream;
    position = 0;
  }
  auto t0 = clock_type::now();
  std::thread writer([&] {
    for (size_t off = 0; off < stream.size(); off += 4096)
      write_all(master, stream.data() + off, std::min<size_t>(4096, stream.size() - off));
  });
  auto t1 = wait_bytes(stream.size());
  writer.join();
  stop = true;
  reader.join();
  f.lost = position < stream.size() ? stream.size() - position : 0;
  f.wrong = wrong;
  f.mb_per_s = static_cast<double>(stream.size()) / 1e6 / std::chrono::duration<double>(t1 - t0).count();
  ::close(fd);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t samples = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16;
  if (samples < 1) samples = 1;
  const auto stream = make_stream(mib << 20);

  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 2;
  }
  const std::string path = name;
  std::printf("serial service benchmark on %s: %zu latency samples, %zu MiB stream\n", path.c_str(), samples, mib);

  Figures svc = measure_service(path, master, samples, stream);
  Figures raw = measure_raw(path, master, samples, stream);

  std::printf("\nlatency, byte written -> read event (us)   p50        p99        max\n");
  std::printf("  service (read, default idle 10 ms)   %9.1f  %9.1f  %9.1f\n", svc.latency.p50, svc.latency.p99,
              svc.latency.max);
  std::printf("  raw read() loop (floor)              %9.1f  %9.1f  %9.1f\n", raw.latency.p50, raw.latency.p99,
              raw.latency.max);
  std::printf("  ratio service/floor                  %9.2f  %9.2f\n", svc.latency.p50 / raw.latency.p50,
              svc.latency.p99 / raw.latency.p99);
  std::printf("  p99 above floor                      %9.1f us\n", svc.latency.p99 - raw.latency.p99);

  std::printf("\nthroughput, %zu MiB continuous stream     MB/s     lost  wrong/reordered\n", mib);
  std::printf("  service                            %9.2f  %7zu  %7zu\n", svc.mb_per_s, svc.lost, svc.wrong);
  std::printf("  raw read() loop (floor)            %9.2f  %7zu  %7zu\n", raw.mb_per_s, raw.lost, raw.wrong);
  std::printf("  ratio service/floor                %9.2f\n", svc.mb_per_s / raw.mb_per_s);

  bool latency_ok = svc.latency.p99 - raw.latency.p99 <= 2000.0;
  bool stream_ok = svc.mb_per_s >= 1.0 && svc.lost == 0 && svc.wrong == 0;
  std::printf("\ngoal p99 within 2 ms of the floor: %s\n", latency_ok ? "met" : "MISSED");
  std::printf("goal >= 1 MB/s with nothing lost or reordered: %s\n", stream_ok ? "met" : "MISSED");
  ::close(slave);
  ::close(master);
  return latency_ok && stream_ok ? 0 : 1;
}
