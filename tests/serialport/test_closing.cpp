// close, force_close, close_all and the drop at exit.
#include <algorithm>
#include <thread>

#include "serial_fixture.hpp"

namespace serial_test {
namespace {

using Strings = std::vector<std::string>;

TEST_F(SerialTest, ClosingAPathThatIsNotOpenSucceedsSilently) {
  Pty pty;
  for (const char* cmd : {"close", "force_close"}) {
    Answer a = call(cmd, {{"path", pty.path}});
    EXPECT_TRUE(a.ok) << cmd;
    EXPECT_TRUE(a.value.is_null());
  }
  open(pty.path);
  ASSERT_TRUE(call("close", {{"path", pty.path}}).ok);
  ASSERT_TRUE(call("close", {{"path", pty.path}}).ok);
  EXPECT_EQ(lines->all(), (Strings{"Open serial port: " + pty.path, "Close serial port: " + pty.path}));
}

TEST_F(SerialTest, CloseStopsTheReaderReleasesThePortAndForgetsThePath) {
  Pty pty;
  open(pty.path);
  start_reading(pty.path);
  lines->clear();
  Answer a = call("close", {{"path", pty.path}});
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  const std::string stop_line = "Stop reading data from serial port: " + pty.path;
  ASSERT_TRUE(lines->wait_for(stop_line));
  auto all = lines->all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(without(all, stop_line), (Strings{"Sent stop signal to read thread.", "Close serial port: " + pty.path}));
  for (const char* cmd : {"read", "cancel_read"})
    EXPECT_EQ(call(cmd, {{"path", pty.path}}).value, Json("Serial Port not found!")) << cmd;
  // Once the reader has gone the device is free again.
  open(pty.path);
  start_reading(pty.path);
  ASSERT_TRUE(pty.send("again"));
  EXPECT_EQ(wait_received(pty.path, 5).size(), 5u);
}

// A read thread that is slow to let go (here: slow to start, as on a busy
// machine) must not make close answer before the device is free again.
TEST_F(SerialTest, EveryCloseAnswersOnlyOnceThePortIsReleased) {
  make_service([](std::function<void()> body) {
    std::thread([body = std::move(body)] {
      std::this_thread::sleep_for(150ms);
      body();
    }).detach();
  });
  Pty a, b;
  struct Case {
    const char* cmd;
    bool all;
  };
  for (Case c : {Case{"close", false}, Case{"force_close", false}, Case{"close_all", true}}) {
    for (int round = 0; round < 3; ++round) {
      for (auto* p : {&a, &b}) {
        open(p->path);
        start_reading(p->path);
      }
      if (c.all) {
        ASSERT_TRUE(call(c.cmd).ok);
      } else {
        for (auto* p : {&a, &b}) ASSERT_TRUE(call(c.cmd, {{"path", p->path}}).ok) << c.cmd;
      }
      for (auto* p : {&a, &b}) {
        Answer again = call("open", {{"path", p->path}, {"baudRate", 115200}});
        ASSERT_TRUE(again.ok) << c.cmd << " round " << round << ": " << again.value.dump();
        ASSERT_TRUE(call("close", {{"path", p->path}}).ok);
      }
    }
  }
}

TEST_F(SerialTest, ForceCloseSaysNothingItself) {
  Pty a, b;
  open(a.path);
  open(b.path);
  start_reading(a.path);
  lines->clear();
  EXPECT_TRUE(call("force_close", {{"path", a.path}}).ok);
  EXPECT_TRUE(call("force_close", {{"path", b.path}}).ok);
  ASSERT_TRUE(lines->wait_for("Stop reading data from serial port: " + a.path));
  EXPECT_EQ(lines->all(), Strings{"Stop reading data from serial port: " + a.path});
  EXPECT_EQ(call("write", {{"path", a.path}, {"value", "x"}}).value, Json("Serial Port not found!"));
  EXPECT_EQ(call("write", {{"path", b.path}, {"value", "x"}}).value, Json("Serial Port not found!"));
}

TEST_F(SerialTest, CloseAllStopsEveryReaderAndClosesEveryPort) {
  EXPECT_TRUE(call("close_all").ok);
  EXPECT_EQ(lines->all(), Strings{"Close all serial ports"});

  Pty a, b, c;
  for (auto* p : {&a, &b, &c}) open(p->path);
  start_reading(a.path);
  start_reading(c.path);
  lines->clear();
  Answer all = call("close_all");
  ASSERT_TRUE(all.ok);
  EXPECT_TRUE(all.value.is_null());
  ASSERT_TRUE(lines->wait_for("Stop reading data from serial port: " + a.path));
  ASSERT_TRUE(lines->wait_for("Stop reading data from serial port: " + c.path));
  auto got = lines->all();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(without(without(got, "Stop reading data from serial port: " + a.path),
                    "Stop reading data from serial port: " + c.path),
            (Strings{"Sent stop signal to read thread.", "Sent stop signal to read thread.", "Close all serial ports"}));
  for (auto* p : {&a, &b, &c})
    EXPECT_EQ(call("write", {{"path", p->path}, {"value", "x"}}).value, Json("Serial Port not found!"));
}

TEST_F(SerialTest, DropWithNoOpenPortWritesTwoLines) {
  plugin->drop();
  EXPECT_EQ(lines->all(), (Strings{"Dropping serialport plugin", "Close all serial ports"}));
}

TEST_F(SerialTest, DropStopsTheReadersAndClosesThePorts) {
  Pty a, b;
  open(a.path);
  open(b.path);
  start_reading(b.path);
  lines->clear();
  plugin->drop();
  // The drop waits for the readers, so the thread's own line is already there.
  const std::string stop_line = "Stop reading data from serial port: " + b.path;
  auto all = lines->all();
  EXPECT_EQ(std::count(all.begin(), all.end(), stop_line), 1);
  EXPECT_EQ(without(all, stop_line),
            (Strings{"Dropping serialport plugin", "Sent stop signal to read thread.", "Close all serial ports"}));
  // Both devices are free: a new service opens them.
  make_service({});
  open(a.path);
  open(b.path);
}

TEST_F(SerialTest, AServiceDestroyedWithoutDropStillEndsItsReaders) {
  Pty pty;
  open(pty.path);
  start_reading(pty.path);
  plugin.reset();
  // The entries went without a stop message: the reader sees its channel close.
  EXPECT_EQ(lines->all().back(), "Disconnect from serial port " + pty.path);
}

}  // namespace
}  // namespace serial_test

namespace serial_test {
namespace {

// A line whose queue empties at `chars_per_ms` (0: nobody takes anything),
// on a clock that moves only when the closing code sleeps.
struct FakeLine {
  double queued;
  double chars_per_ms;
  std::chrono::steady_clock::time_point t{};
  std::chrono::milliseconds slept{0};
  velantor::serial::OutputClock clock() {
    velantor::serial::OutputClock io;
    io.queued = [this] { return static_cast<size_t>(queued); };
    io.sleep = [this](std::chrono::milliseconds d) {
      t += d;
      slept += d;
      queued = std::max(0.0, queued - chars_per_ms * static_cast<double>(d.count()));
    };
    io.now = [this] { return t; };
    return io;
  }
};

TEST(ClosingOutput, QueuedBytesGetTheTimeTheLineNeedsAndNoMore) {
  velantor::serial::LineSettings at9600;  // 8 data bits, no parity, 2 stop bits: 11 bits a character
  at9600.baud_rate = 9600;
  const double chars_per_ms = 9600.0 / 11 / 1000;
  struct Case {
    const char* what;
    double queued, rate;
    size_t min_lost, max_lost;
    int min_ms, max_ms;
  } cases[] = {
      // 4000 bytes at 9600 baud need about 4.6 s: they all leave (half a
      // second used to be all they got).
      {"a slow line drains fully", 4000, chars_per_ms, 0, 0, 4400, 4800},
      {"nothing queued", 0, 0, 0, 0, 0, 0},
      // Nobody reads the line: given up after half a second, and said how much.
      {"a line nobody reads", 4000, 0, 4000, 4000, 500, 520},
      // A line that trickles is not waited for forever.
      {"a trickle", 4000, chars_per_ms / 100, 3000, 4000, 9000, 10200},
  };
  for (auto& c : cases) {
    FakeLine line{c.queued, c.rate};
    const size_t lost = velantor::serial::wait_for_output(at9600, line.clock());
    EXPECT_GE(lost, c.min_lost) << c.what;
    EXPECT_LE(lost, c.max_lost) << c.what;
    EXPECT_GE(line.slept.count(), c.min_ms) << c.what;
    EXPECT_LE(line.slept.count(), c.max_ms) << c.what;
  }
}

}  // namespace
}  // namespace serial_test
