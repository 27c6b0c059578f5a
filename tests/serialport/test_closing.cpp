// close, force_close, close_all and the drop at exit.
#include <algorithm>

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
