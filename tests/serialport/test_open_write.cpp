// Opening ports (line settings, refusals, exclusivity) and writing to them.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "serial_fixture.hpp"
#include "termios_config.hpp"

namespace serial_test {
namespace {

namespace fs = std::filesystem;

// A fresh directory made by mkdtemp, which is removed with all its contents when the object is
// destroyed.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/velantor-serial-XXXXXX";
    // mkdtemp rewrites the six X's in place, so the template must be a writable array, not a
    // pointer to a literal.
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
  }
};

// Given only path and baudRate, open must apply these defaults: 8 data bits, no parity, two stop
// bits, no flow control of either kind, and raw mode with no canonical input or echo.
TEST_F(SerialTest, OpenWithOnlyPathAndBaudRateUsesTheDefaults) {
  Pty pty;
  open(pty.path);
  termios t = pty.line();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u) << "two stop bits unless told otherwise";
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw mode";
  // A successful open prints exactly one progress line.
  EXPECT_EQ(lines->all(), std::vector<std::string>{"Open serial port: " + pty.path});
}

// A pseudo-terminal keeps speed, stop bits and flow control but forces 8
// data bits without parity, so those two are checked on the termios record.
TEST_F(SerialTest, OpenAppliesTheLineSettings) {
  // Each mask picks the flags a case checks, and the value beside it is what those masked bits
  // must equal, so zero means they must be clear. For example, Software flow control expects IXON
  // and IXOFF set and CRTSCTS clear.
  struct Case {
    Json args;
    tcflag_t cflag_mask, cflag;
    tcflag_t iflag_mask, iflag;
    speed_t speed;
  } cases[] = {
      {{{"baudRate", 9600}, {"stopBits", "One"}}, CSTOPB, 0, 0, 0, B9600},
      {{{"baudRate", 57600}, {"stopBits", "Two"}}, CSTOPB, CSTOPB, 0, 0, B57600},
      {{{"baudRate", 115200}, {"flowControl", "Hardware"}}, CRTSCTS, CRTSCTS, IXON | IXOFF, 0, B115200},
      {{{"baudRate", 115200}, {"flowControl", "Software"}}, CRTSCTS, 0, IXON | IXOFF, IXON | IXOFF, B115200},
      {{{"baudRate", 921600}, {"flowControl", "None"}, {"dtr", true}, {"timeout", 5}}, CRTSCTS, 0, IXON | IXOFF, 0,
       B921600},
  };
  for (auto& c : cases) {
    // Each case uses a new pseudo-terminal, so one case's settings cannot be read back in the
    // next.
    Pty pty;
    Json args = c.args;
    args["path"] = pty.path;
    Answer a = call("open", args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    termios t = pty.line();
    EXPECT_EQ(t.c_cflag & c.cflag_mask, c.cflag) << c.args.dump();
    EXPECT_EQ(t.c_iflag & c.iflag_mask, c.iflag) << c.args.dump();
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.args.dump();
  }
}

// configure_termios is tested on a bare termios record, which, unlike a pseudo-terminal, keeps
// data bits and parity, so all four fields can be checked.
TEST(TermiosConfig, DataBitsParityAndStopBits) {
  using namespace velantor::serial;
  struct Case {
    DataBits data;
    Parity parity;
    StopBits stop;
    tcflag_t cflag;  // within CSIZE | PARENB | PARODD | CSTOPB
    bool inpck;
  } cases[] = {
      {DataBits::Five, Parity::None, StopBits::One, CS5, false},
      {DataBits::Six, Parity::Odd, StopBits::One, CS6 | PARENB | PARODD, true},
      {DataBits::Seven, Parity::Even, StopBits::Two, CS7 | PARENB | CSTOPB, true},
      {DataBits::Eight, Parity::None, StopBits::Two, CS8 | CSTOPB, false},
  };
  for (auto& c : cases) {
    termios t{};
    t.c_cflag = PARENB | PARODD | CS5 | CSTOPB;  // leftovers that must go
    t.c_iflag = IXANY | INPCK | ICRNL;
    t.c_lflag = ICANON | ECHO;
    LineSettings s;
    s.baud_rate = 19200;
    s.data_bits = c.data;
    s.parity = c.parity;
    s.stop_bits = c.stop;
    EXPECT_TRUE(configure_termios(t, s));
    // Only these four fields are compared. For example, Six, Odd and One must give
    // CS6|PARENB|PARODD, and the leftover CSTOPB must be gone.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.cflag);
    // Input parity checking follows the parity setting: on for Odd and Even, off for None.
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inpck);
    EXPECT_EQ(t.c_iflag & (IXANY | ICRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    // At least one of CLOCAL and CREAD must be set after configuration.
    EXPECT_NE(t.c_cflag & (CLOCAL | CREAD), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1) << "an empty non-blocking read is EAGAIN, not end of file";
    // VTIME of zero means there is no inter-byte timer on reads.
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  }
  termios t{};
  LineSettings odd_speed;
  // 250000 has no B* speed constant, so configure_termios reports false and leaves that speed to
  // the caller.
  odd_speed.baud_rate = 250000;
  EXPECT_FALSE(configure_termios(t, odd_speed)) << "no B* constant: set through termios2";
}

// Through the service such a rate still opens, and a two-byte write answering 2 shows the port is
// usable.
TEST_F(SerialTest, OpenAcceptsABaudRateWithoutAStandardConstant) {
  Pty pty;
  open(pty.path, {{"baudRate", 250000}});
  Answer a = call("write", {{"path", pty.path}, {"value", "ok"}});
  EXPECT_EQ(a.value, 2);
}

// The second open uses different settings, yet it neither reconfigures the line nor prints. Speed
// stays at 9600, and CSTOPB and PARENB stay clear from the first open.
TEST_F(SerialTest, OpeningAnOpenPathAgainChangesNothing) {
  Pty pty;
  open(pty.path, {{"baudRate", 9600}, {"stopBits", "One"}});
  open(pty.path, {{"baudRate", 115200}, {"stopBits", "Two"}, {"parity", "Even"}});
  termios t = pty.line();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB), 0u);
  EXPECT_EQ(lines->all(), std::vector<std::string>{"Open serial port: " + pty.path});
}

TEST_F(SerialTest, TheSameDeviceUnderAnotherPathTextIsBusy) {
  Pty pty;
  open(pty.path);
  // This path resolves to the same device as pty.path but is different text, so the busy refusal
  // shows that exclusivity follows the device, not the path string.
  std::string other = "/dev/pts/../pts/" + fs::path(pty.path).filename().string();
  Answer a = call("open", {{"path", other}, {"baudRate", 115200}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, Json("Access serial port " + other + " failed: Device or resource busy"));
  // Nothing was stored under the second key.
  EXPECT_EQ(call("write", {{"path", other}, {"value", "x"}}).value, Json("Serial Port not found!"));
}

// Every refusal must leave the filesystem as it was. The paths are a missing file, a regular file,
// a directory, a FIFO, /dev/null and the empty path.
TEST_F(SerialTest, OpenRefusesWhatIsNotATerminalAndTouchesNoFile) {
  TempDir dir;
  fs::path regular = dir.path / "settings.txt";
  { std::ofstream(regular) << "keep me"; }
  // Size and modification time are recorded here so any change by a failed open can be detected
  // afterwards.
  struct stat before {};
  ::stat(regular.c_str(), &before);
  fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path missing = dir.path / "ttyUSB9";

  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {missing.string(), "No such file or directory"},
      {regular.string(), "Not a terminal device"},
      {dir.path.string(), "Not a terminal device"},
      {fifo.string(), "Not a terminal device"},
      {"/dev/null", "Not a terminal device"},
      {"", "No such file or directory"},
  };
  for (auto& c : cases) {
    Answer a = call("open", {{"path", c.path}, {"baudRate", 9600}});
    EXPECT_FALSE(a.ok) << c.path;
    EXPECT_EQ(a.value, Json("Access serial port " + c.path + " failed: " + c.reason));
    // A failed open leaves no entry.
    EXPECT_EQ(call("read", {{"path", c.path}}).value, Json("Serial Port not found!"));
  }
  // The missing path must still be absent, so open must not create it.
  EXPECT_FALSE(fs::exists(missing)) << "open must never create a file";
  struct stat after {};
  ::stat(regular.c_str(), &after);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // The nanosecond part is compared too, so even a write that keeps the size and second would be
  // caught.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::ifstream in(regular);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep me");
  // Failed opens print no progress line.
  EXPECT_TRUE(lines->all().empty());
}

// write sends the text's UTF-8 bytes and answers with the byte count. Here text.size() counts each
// multi-byte character as several bytes.
TEST_F(SerialTest, WriteSendsTheTextsUtf8BytesAndCountsBytes) {
  Pty pty;
  open(pty.path);
  lines->clear();
  std::string text = "h\xC3\xA9llo \xE2\x86\x92 *";  // "héllo → *"
  Answer a = call("write", {{"path", pty.path}, {"value", text}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, text.size());
  EXPECT_EQ(pty.receive(text.size()), std::vector<uint8_t>(text.begin(), text.end()));
  // An empty string succeeds and answers 0.
  EXPECT_EQ(call("write", {{"path", pty.path}, {"value", ""}}).value, 0);
  EXPECT_TRUE(lines->all().empty()) << "write prints nothing";
}

// write_binary prints one line per call, including for an empty write, each carrying the byte
// count.
TEST_F(SerialTest, WriteBinarySendsTheBytesAndSaysSo) {
  Pty pty;
  open(pty.path);
  lines->clear();
  // The 256-byte case covers every byte value from 0 to 255.
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  struct Case {
    std::vector<uint8_t> bytes;
  } cases[] = {{{42, 49, 35}}, {{}}, {all}};
  std::vector<std::string> expected_lines;
  for (auto& c : cases) {
    Answer a = call("write_binary", {{"path", pty.path}, {"value", c.bytes}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, c.bytes.size());
    // For the empty case, receive returns an empty vector at once, because its loop never runs.
    EXPECT_EQ(pty.receive(c.bytes.size()), c.bytes);
    expected_lines.push_back("Write " + std::to_string(c.bytes.size()) + " bytes to serial port: " + pty.path);
  }
  EXPECT_EQ(lines->all(), expected_lines);
}

// Paths that were never opened and paths that were closed get the same not-found answer.
TEST_F(SerialTest, WritesToAPortThatIsNotOpenFail) {
  Pty pty;
  for (const char* cmd : {"write", "write_binary"}) {
    Json value = std::string(cmd) == "write" ? Json("x") : Json::array({1});
    EXPECT_EQ(call(cmd, {{"path", pty.path}, {"value", value}}).value, Json("Serial Port not found!"));
  }
  open(pty.path);
  ASSERT_TRUE(call("close", {{"path", pty.path}}).ok);
  EXPECT_EQ(call("write", {{"path", pty.path}, {"value", "x"}}).value, Json("Serial Port not found!"));
}

// With a 1500 ms timeout and nobody draining the master, the 1 MiB write (1 << 20 = 1048576 bytes)
// fills the buffers and waits while holding the lock. A listing made meanwhile must still answer.
TEST_F(SerialTest, AWriteStopsAtItsTimeLimitAndListingDoesNotWaitForIt) {
  Pty pty;
  open(pty.path, {{"timeout", 1500}});
  // Nobody drains the device side, so the write fills the buffers and waits
  // for its time limit while holding the service's lock.
  std::vector<uint8_t> big(1 << 20, 0x55);
  std::promise<Answer> wrote;
  auto write_done = wrote.get_future();
  // The write runs on the app runtime so the test thread stays free to ask for the listing.
  app.runtime().spawn([&] { wrote.set_value(call("write_binary", {{"path", pty.path}, {"value", big}})); });
  pollfd p{pty.master, POLLIN, 0};
  // Input on the master proves that bytes have reached the device side, so the write is under way
  // before the listing is requested.
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the write has started";

  Answer listing = call("available_ports");
  EXPECT_TRUE(listing.ok);
  EXPECT_TRUE(listing.value.is_array());
  // A zero wait only checks the state: the write must still be pending when the listing has
  // already answered.
  EXPECT_EQ(write_done.wait_for(0s), std::future_status::timeout) << "listing answered while the write held the lock";

  ASSERT_EQ(write_done.wait_for(30s), std::future_status::ready);
  Answer a = write_done.get();
  ASSERT_TRUE(a.ok) << a.value.dump();
  size_t count = a.value.get<size_t>();
  EXPECT_GT(count, 0u);
  // A write cut short by its time limit still succeeds and reports how many bytes went out.
  EXPECT_LT(count, big.size()) << "a short write is reported by its count";
  EXPECT_EQ(pty.receive(count).size(), count);
}

// After a non-system error inside the lock, every command that needs the lock fails, naming the
// poisoned lock. open and close_all answer with "Failed to acquire lock: ", while write and
// cancel_read answer with "Failed to acquire file lock! " and a trailing space.
TEST_F(SerialTest, ACommandThatFailsInsideTheLockMakesItUnusable) {
  // A thread starter that blows up with something other than a system error
  // stands for any fault while the lock is held.
  make_service([](std::function<void()>) { throw std::logic_error("boom"); });
  Pty pty;
  open(pty.path);
  Answer failed = call("read", {{"path", pty.path}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("Command read failed: boom"));

  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(call("open", {{"path", pty.path}, {"baudRate", 9600}}).value, Json("Failed to acquire lock: " + poisoned));
  EXPECT_EQ(call("close_all").value, Json("Failed to acquire lock: " + poisoned));
  EXPECT_EQ(call("write", {{"path", pty.path}, {"value", "x"}}).value,
            Json("Failed to acquire file lock! " + poisoned + " "));
  EXPECT_EQ(call("cancel_read", {{"path", pty.path}}).value, Json("Failed to acquire file lock! " + poisoned + " "));
  // Listing still works, because it does not wait on the poisoned lock.
  EXPECT_TRUE(call("available_ports").ok);

  lines->clear();
  // drop reports that it could not close the ports instead of closing them.
  plugin->drop();
  EXPECT_EQ(lines->all(),
            (std::vector<std::string>{"Dropping serialport plugin", "Failed to close all serial ports: " + poisoned}));
}

}  // namespace
}  // namespace serial_test
