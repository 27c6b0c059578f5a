// An open serial port on a POSIX terminal device (termios, non-blocking
// descriptor, poll for time limits). Works on real adapters and on
// pseudo-terminals alike; modem-control lines are best effort.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korbi/result.hpp"

namespace velantor::serial {

enum class DataBits { Five, Six, Seven, Eight };
enum class FlowControl { None, Software, Hardware };
enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

struct LineSettings {
  uint32_t baud_rate = 9600;
  DataBits data_bits = DataBits::Eight;
  FlowControl flow_control = FlowControl::None;
  Parity parity = Parity::None;
  StopBits stop_bits = StopBits::Two;
  uint64_t timeout_ms = 1000;  // limit of each write
};

// Text of an operating-system error number ("No such file or directory").
std::string describe_errno(int error);

// A failure of the operating system, with its error number (0 when the
// failure has none, e.g. end of file) and a description (by default the
// system's text for the number).
korbi::Error os_failure(int error, std::string description);
korbi::Error os_failure(int error);

// Set once a port's descriptor is closed, whoever held the port last.
class ClosedSignal {
 public:
  void set();
  // True when the port closed within `limit`.
  bool wait(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

class Port {
 public:
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Opens `path` for exclusive use with the given line settings. Never
  // creates or truncates a file: only existing terminal devices are opened.
  static korbi::Result<std::shared_ptr<Port>> open(const std::string& path, const LineSettings& settings);

  // Raise or lower DTR. A pseudo-terminal refuses (ENOTTY).
  bool set_dtr(bool level);

  // Writes all of `data` unless the port's time limit runs out first; the
  // result is the number of bytes the driver accepted.
  korbi::Result<size_t> write(const uint8_t* data, size_t size);

  // Waits while output queued in the driver keeps leaving, for as long as
  // the queued bytes need at the line's speed (at most a minute); a line
  // that takes nothing for a while (nobody reads it, flow control holds it)
  // ends the wait. What is still queued then is discarded; the result is
  // its count. Waits for a write in progress on the port first.
  size_t finish_output();

  // Bytes the driver holds for reading.
  korbi::Result<size_t> waiting();

  // Reads up to `size` bytes without waiting: 0 bytes when nothing is there.
  // End of file (the device went away) is an error with error number 0.
  korbi::Result<size_t> read(uint8_t* data, size_t size);

  int fd() const { return fd_; }

  // Told when the descriptor is closed: the port may be held past the
  // service's own entry (a read thread on its way out, a write under way).
  std::shared_ptr<ClosedSignal> closed() const { return closed_; }

 private:
  Port(int fd, const LineSettings& settings) : fd_(fd), settings_(settings) {}
  int fd_;
  LineSettings settings_;
  std::mutex io_mu_;  // one write or drain at a time
  std::shared_ptr<ClosedSignal> closed_ = std::make_shared<ClosedSignal>();
};

// What waiting for queued output needs of the line and of time (a seam for
// tests: a pseudo-terminal reports no queued output at all).
struct OutputClock {
  std::function<size_t()> queued;  // bytes still queued for the line
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Waits while queued output keeps leaving: as long as it needs at the line's
// speed (twice over, plus a second, at most a minute), but no longer than
// half a second (or eight characters' time) without progress. Gives what is
// still queued at the end.
size_t wait_for_output(const LineSettings& line, const OutputClock& io);

// Sets a baud rate that has no B* constant (Linux termios2). Returns 0 or an
// error number.
int set_custom_baud(int fd, uint32_t baud);

}  // namespace velantor::serial
