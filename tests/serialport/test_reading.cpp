// The read thread: events with exact bytes in order, cancel, unplug, and a
// thread that cannot be started.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#include "serial_fixture.hpp"

namespace serial_test {
namespace {

namespace fs = std::filesystem;

// Builds n repeatable pseudo-random bytes. The seed is scrambled into a 32-bit start state, and
// each byte steps the state by a multiply-and-add that wraps modulo 2^32. The byte keeps bits 16
// to 23 of the state, so the same n and seed always give the same bytes to compare against.
std::vector<uint8_t> pattern(size_t n, size_t seed = 0) {
  std::vector<uint8_t> out(n);
  // For the default seed 0 the start state is 1.
  uint32_t x = static_cast<uint32_t>(seed * 2654435761u + 1);
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

TEST_F(SerialTest, ReadDeliversALargeStreamCompleteAndInOrder) {
  Pty pty;
  open(pty.path);
  start_reading(pty.path);
  const auto data = pattern(1 << 20);
  // The 1 MiB send runs on its own thread because a pty buffer is limited, so the write can block
  // until the service has read part of it. Meanwhile the test thread collects what arrives.
  std::thread writer([&] { pty.send(data); });
  // Waits up to 60 s for all 1048576 bytes, joined from the read events in arrival order.
  auto got = wait_received(pty.path, data.size(), 60s);
  writer.join();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost, added or reordered";
  // How the stream is cut into events may vary, but no read event may be empty or aimed at one
  // window.
  for (auto& e : events_named(read_event(pty.path))) {
    EXPECT_FALSE(e.payload.empty()) << "no event without bytes";
    EXPECT_TRUE(e.target.empty()) << "read events go to every window";
  }
  EXPECT_TRUE(events_named(error_event(pty.path)).empty());
  // A clean run logs only the open and start lines, and no stop or error line.
  EXPECT_EQ(lines->all(),
            (std::vector<std::string>{"Open serial port: " + pty.path, "Start reading data from serial port: " + pty.path}));
}

TEST_F(SerialTest, EachChunkArrivesAsItsOwnEventWithExactlyItsBytes) {
  Pty pty;
  open(pty.path);
  start_reading(pty.path);
  std::vector<uint8_t> expected;
  for (const std::vector<uint8_t>& chunk :
       {std::vector<uint8_t>{'*', 'O', 'K', '#', 0}, std::vector<uint8_t>{255, 0, 13, 10}, std::vector<uint8_t>{0x13, 0x11, 3, 4}}) {
    ASSERT_TRUE(pty.send(chunk));
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    // Each chunk is awaited before the next is sent, so the reader cannot merge chunks and three
    // sends give exactly three events.
    ASSERT_EQ(wait_received(pty.path, expected.size()), expected);
  }
  auto events = events_named(read_event(pty.path));
  ASSERT_EQ(events.size(), 3u);
  // Payloads are arrays of byte values: '*', 'O', 'K' and '#' are 42, 79, 75 and 35, and the zero
  // byte is kept.
  EXPECT_EQ(events[0].payload.dump(), "[42,79,75,35,0]");
  EXPECT_EQ(events[1].payload.dump(), "[255,0,13,10]");
  // 0x13 and 0x11 show as 19 and 17 and pass through as plain data.
  EXPECT_EQ(events[2].payload.dump(), "[19,17,3,4]");
}

TEST_F(SerialTest, ALongIdleTimeDelaysNeitherBytesNorTheStop) {
  // The thread waits on the port, not on a clock: with an idle time of a
  // minute the bytes and the stop still come at once (within the limits).
  Pty pty;
  open(pty.path);
  start_reading(pty.path, 60000);
  ASSERT_TRUE(pty.send("ping"));
  EXPECT_EQ(wait_received(pty.path, 4, 10s).size(), 4u);
  ASSERT_TRUE(call("cancel_read", {{"path", pty.path}}).ok);
  EXPECT_TRUE(lines->wait_for("Stop reading data from serial port: " + pty.path, 1, 10s));
}

TEST_F(SerialTest, IdleTimeZeroStillDelivers) {
  Pty pty;
  open(pty.path);
  start_reading(pty.path, 0);
  ASSERT_TRUE(pty.send("zero"));
  // An idle time of 0 still lets the reader deliver the bytes.
  EXPECT_EQ(wait_received(pty.path, 4), (std::vector<uint8_t>{'z', 'e', 'r', 'o'}));
}

TEST_F(SerialTest, ReadNeedsAnOpenPortAndStartsOneThreadOnly) {
  Pty pty;
  // Before open, read answers with the not-found text as its value.
  EXPECT_EQ(call("read", {{"path", pty.path}}).value, Json("Serial Port not found!"));
  open(pty.path);
  start_reading(pty.path);
  // A second start with a different idle time only logs "Already reading", as the exact log below
  // shows.
  start_reading(pty.path, 0);
  EXPECT_EQ(lines->all(), (std::vector<std::string>{"Open serial port: " + pty.path,
                                                      "Start reading data from serial port: " + pty.path,
                                                      "Already reading data from serial port: " + pty.path}));
  // One cancel stops the one reader: nothing reads the port afterwards.
  ASSERT_TRUE(call("cancel_read", {{"path", pty.path}}).ok);
  ASSERT_TRUE(lines->wait_for("Stop reading data from serial port: " + pty.path));
  ASSERT_TRUE(pty.send("unread"));
  // Gives any remaining reader 300 ms to produce an event.
  wait_for_new_event(300ms);
  EXPECT_TRUE(received(pty.path).empty());
}

TEST_F(SerialTest, CancelReadStopsTheReaderAndAFreshReadLosesNothing) {
  Pty pty;
  EXPECT_EQ(call("cancel_read", {{"path", pty.path}}).value, Json("Serial Port not found!"));
  open(pty.path);
  // Drops the open line so the log check below starts with the first cancel.
  lines->clear();
  // Without a reader it only says so.
  ASSERT_TRUE(call("cancel_read", {{"path", pty.path}}).ok);
  EXPECT_EQ(lines->all(), std::vector<std::string>{"Cancel " + pty.path + " serial port reading"});

  start_reading(pty.path);
  ASSERT_TRUE(pty.send("one"));
  ASSERT_EQ(wait_received(pty.path, 3).size(), 3u);
  Answer a = call("cancel_read", {{"path", pty.path}});
  ASSERT_TRUE(a.ok);
  // A successful cancel answers with a null value.
  EXPECT_TRUE(a.value.is_null());
  ASSERT_TRUE(lines->wait_for("Stop reading data from serial port: " + pty.path));
  // Bytes that come while nobody reads wait in the driver for the next reader.
  ASSERT_TRUE(pty.send("two"));
  start_reading(pty.path);
  // The new reader delivers the three bytes sent while stopped after the first three: six bytes in
  // send order.
  EXPECT_EQ(wait_received(pty.path, 6), (std::vector<uint8_t>{'o', 'n', 'e', 't', 'w', 'o'}));
  const std::string stop_line = "Stop reading data from serial port: " + pty.path;
  auto all = lines->all();
  // The reader thread prints the stop line, so its place among the other lines can vary. It is
  // counted once and then removed before the order of the rest is checked.
  EXPECT_EQ(std::count(all.begin(), all.end(), stop_line), 1);
  EXPECT_EQ(without(all, stop_line), (std::vector<std::string>{"Cancel " + pty.path + " serial port reading",
                                                                "Start reading data from serial port: " + pty.path,
                                                                "Cancel " + pty.path + " serial port reading",
                                                                "Start reading data from serial port: " + pty.path}));
}

TEST_F(SerialTest, EventNamesUseThePortEventIdOfThePathAsGiven) {
  Pty pty;
  char tmpl[] = "/tmp/velantor-serial-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  fs::path link = dir / "tty.usb-1:a_b";
  fs::create_symlink(pty.path, link);
  const std::string path = link.string();
  const std::string id = velantor::serialport_event_id(path);
  // The last 14 characters are "_tty_usb_1_a_b": the slash before the link name and each '.', '-'
  // and ':' in it become '_'. Only the tail is checked because the temporary directory name
  // varies.
  EXPECT_EQ(id.substr(id.size() - 14), "_tty_usb_1_a_b");
  open(path);
  start_reading(path);
  ASSERT_TRUE(pty.send("x"));
  // Events are named after the path given to open, which is the link and not the pty it points to.
  auto data = app.recorded().wait_for([&](auto& e) { return e.name == "plugin-serialport-read-" + id; });
  ASSERT_TRUE(data);
  EXPECT_EQ(data->payload.dump(), "[120]");
  pty.close_master();
  auto error = app.recorded().wait_for([&](auto& e) { return e.name == "plugin-serialport-error-" + id; });
  ASSERT_TRUE(error);
  // The disconnect error has code 1 and names the link path.
  EXPECT_EQ(error->payload.dump(), R"({"code":1,"message":"Device disconnected: )" + path + R"("})");
  ASSERT_TRUE(call("close", {{"path", path}}).ok);
  fs::remove_all(dir);
}

TEST_F(SerialTest, AnUnpluggedDeviceIsReportedAsDisconnectedUntilThePageCloses) {
  Pty pty;
  open(pty.path);
  // The idle time of 5 ms makes the repeated error come quickly.
  start_reading(pty.path, 5);
  ASSERT_TRUE(pty.send("bye"));
  ASSERT_EQ(wait_received(pty.path, 3).size(), 3u);
  pty.close_master();  // the adapter goes away
  const std::string message = "Device disconnected: " + pty.path;
  ASSERT_TRUE(lines->wait_for(message, 3)) << "the error repeats every idle time";
  auto errors = events_named(error_event(pty.path));
  ASSERT_GE(errors.size(), 2u);
  for (auto& e : errors) EXPECT_EQ(e.payload, (Json{{"code", 1}, {"message", message}}));
  // Only the three bytes sent before the unplug ever arrive.
  EXPECT_EQ(received(pty.path).size(), 3u) << "no bytes are made up";
  Answer closed = call("close", {{"path", pty.path}});
  ASSERT_TRUE(closed.ok);
  EXPECT_TRUE(lines->wait_for("Stop reading data from serial port: " + pty.path));
}

TEST_F(SerialTest, AReadWhoseThreadCannotStartFailsAndCanBeRetried) {
  // refusals starts at 1. fetch_sub returns the value before the decrement, so the first spawn
  // sees 1 and throws EAGAIN. Every later spawn sees 0 or less and runs the body on a detached
  // thread.
  auto refusals = std::make_shared<std::atomic<int>>(1);
  make_service([refusals](std::function<void()> body) {
    if (refusals->fetch_sub(1) > 0) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    std::thread(std::move(body)).detach();
  });
  Pty pty;
  open(pty.path);
  Answer a = call("read", {{"path", pty.path}});
  EXPECT_FALSE(a.ok);
  // The read rejects with the path and the system's text for EAGAIN.
  EXPECT_EQ(a.value, Json("Reading from " + pty.path + " failed: Resource temporarily unavailable"));
  // The port is not left marked as being read: the next read starts a thread.
  start_reading(pty.path);
  // Both reads logged the start line; the failed read logged it before its thread was refused.
  EXPECT_EQ(lines->all(), (std::vector<std::string>{"Open serial port: " + pty.path,
                                                      "Start reading data from serial port: " + pty.path,
                                                      "Start reading data from serial port: " + pty.path}));
  ASSERT_TRUE(pty.send("again"));
  EXPECT_EQ(wait_received(pty.path, 5).size(), 5u);
}

TEST_F(SerialTest, ReadingGoesOnWhileWriting) {
  Pty pty;
  open(pty.path);
  start_reading(pty.path);
  // An echoing device: every byte the service writes comes straight back.
  std::atomic<bool> stop{false};
  // Polls with a 20 ms timeout so the stop flag is checked again while idle. It then sends back
  // whatever the service wrote to the master.
  std::thread echo([&] {
    while (!stop) {
      pollfd p{pty.master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[4096];
      ssize_t n = ::read(pty.master, buf, sizeof buf);
      if (n > 0) pty.send(std::vector<uint8_t>(buf, buf + n));
    }
  });
  std::vector<uint8_t> sent;
  // Makes 50 writes of 100 bytes each with different seeds, 5000 bytes in all.
  for (int i = 0; i < 50; ++i) {
    auto chunk = pattern(100, static_cast<size_t>(i));
    ASSERT_EQ(call("write_binary", {{"path", pty.path}, {"value", chunk}}).value, 100);
    sent.insert(sent.end(), chunk.begin(), chunk.end());
  }
  // All 5000 echoed bytes must come back through the reader in write order.
  auto got = wait_received(pty.path, sent.size());
  stop = true;
  echo.join();
  EXPECT_TRUE(got == sent);
}

}  // namespace
}  // namespace serial_test
