#include "port.hpp"
#include "termios_config.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <thread>

namespace velantor::serial {
namespace {

constexpr const char* kNotATerminal = "Not a terminal device";

std::optional<speed_t> standard_speed(uint32_t baud) {
  switch (baud) {
    case 0: return B0;
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return std::nullopt;
  }
}

// Applies the line settings to a freshly opened terminal. Returns 0 or an
// error number.
int apply_settings(int fd, const LineSettings& s) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return errno;
  const bool standard = configure_termios(tio, s);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
  if (!standard) return set_custom_baud(fd, s.baud_rate);
  return 0;
}

int poll_ms(uint64_t ms) { return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms); }

}  // namespace

bool configure_termios(termios& tio, const LineSettings& s) {
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  switch (s.data_bits) {
    case DataBits::Five: tio.c_cflag |= CS5; break;
    case DataBits::Six: tio.c_cflag |= CS6; break;
    case DataBits::Seven: tio.c_cflag |= CS7; break;
    case DataBits::Eight: tio.c_cflag |= CS8; break;
  }
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
  tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
  if (s.parity != Parity::None) {
    tio.c_cflag |= PARENB;
    if (s.parity == Parity::Odd) tio.c_cflag |= PARODD;
    tio.c_iflag |= INPCK;
  }
  if (s.stop_bits == StopBits::Two)
    tio.c_cflag |= CSTOPB;
  else
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (s.flow_control == FlowControl::Hardware) tio.c_cflag |= CRTSCTS;
  if (s.flow_control == FlowControl::Software) tio.c_iflag |= IXON | IXOFF;
  // The descriptor is non-blocking and time limits come from poll. VMIN 1
  // makes a read with nothing there fail with EAGAIN, so that a read of 0
  // bytes means end of file (a hung-up terminal) and nothing else.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  auto speed = standard_speed(s.baud_rate);
  if (!speed) return false;
  ::cfsetispeed(&tio, *speed);
  ::cfsetospeed(&tio, *speed);
  return true;
}

std::string describe_errno(int error) { return std::generic_category().message(error); }

korbi::Error os_failure(int error, std::string description) {
  return korbi::Error{error == ENOENT ? korbi::ErrorKind::NotFound : korbi::ErrorKind::Io, std::move(description), error};
}

korbi::Error os_failure(int error) { return os_failure(error, describe_errno(error)); }

korbi::Result<std::shared_ptr<Port>> Port::open(const std::string& path, const LineSettings& settings) {
  // Refuse anything that is not a character device before opening it, so a
  // regular file or a FIFO is never touched.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISCHR(st.st_mode)) return os_failure(ENOTTY, kNotATerminal);

  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  auto fail = [fd](int err, std::string text) {
    ::close(fd);
    return os_failure(err, std::move(text));
  };
  if (!::isatty(fd)) return fail(ENOTTY, kNotATerminal);
  // Exclusive use: an advisory lock that every opener of this service (and
  // other well-behaved programs) honours, plus the terminal's own exclusive
  // mode, which the system applies to unprivileged openers.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno == EWOULDBLOCK ? EBUSY : errno;
    return fail(err, describe_errno(err));
  }
  (void)::ioctl(fd, TIOCEXCL);
  if (int err = apply_settings(fd, settings); err != 0) {
    (void)::ioctl(fd, TIOCNXCL);
    return fail(err, describe_errno(err));
  }
  return std::shared_ptr<Port>(new Port(fd, settings));
}

size_t wait_for_output(const LineSettings& line, const OutputClock& io) {
  using std::chrono::milliseconds;
  size_t left = io.queued();
  if (left == 0) return 0;
  // Time of one character on the line: start bit, data bits, parity, stop bits.
  const unsigned bits = 1 + (5 + static_cast<unsigned>(line.data_bits)) + (line.parity == Parity::None ? 0 : 1) +
                        (line.stop_bits == StopBits::Two ? 2 : 1);
  const double baud = line.baud_rate > 0 ? line.baud_rate : 9600.0;
  const auto char_time = std::chrono::duration<double>(bits / baud);
  auto span = [&](size_t chars) {
    return std::chrono::duration_cast<milliseconds>(char_time * static_cast<double>(chars));
  };
  // All of it twice over, with a margin; never more than a minute.
  const auto start = io.now();
  const auto deadline = start + std::min<milliseconds>(span(left) * 2 + milliseconds(1000), milliseconds(60000));
  // Nothing leaving for this long means nothing will.
  const auto stall = std::max<milliseconds>(milliseconds(500), span(8));
  auto progress = start;
  while (left > 0) {
    const auto now = io.now();
    if (now >= deadline || now - progress >= stall) break;
    io.sleep(milliseconds(std::clamp<int64_t>(span(left).count(), 2, 20)));
    const size_t next = io.queued();
    if (next < left) progress = io.now();
    left = next;
  }
  return left;
}

size_t Port::finish_output() {
  std::lock_guard lk(io_mu_);
  OutputClock io;
  io.queued = [this] {
    int n = 0;
    return ::ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<size_t>(n) : size_t{0};
  };
  io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  io.now = [] { return std::chrono::steady_clock::now(); };
  const size_t left = wait_for_output(settings_, io);
  if (left > 0) (void)::tcflush(fd_, TCOFLUSH);
  return left;
}

Port::~Port() {
  // The service lets queued output leave before it lets go of a port. Here,
  // whatever is still queued goes, so that close returns at once instead
  // of the terminal's closing wait of up to 30 s on a line nobody reads.
  (void)::tcflush(fd_, TCOFLUSH);
  (void)::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  closed_->set();
}

void ClosedSignal::set() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool ClosedSignal::wait(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [this] { return closed_; });
}

bool Port::set_dtr(bool level) {
  int bits = TIOCM_DTR;
  return ::ioctl(fd_, level ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

korbi::Result<size_t> Port::write(const uint8_t* data, size_t size) {
  std::lock_guard lk(io_mu_);
  const uint64_t timeout_ms = settings_.timeout_ms;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms > static_cast<uint64_t>(INT_MAX)
                                                                      ? static_cast<uint64_t>(INT_MAX)
                                                                      : timeout_ms);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      if (done > 0) break;  // what was accepted went out
      return os_failure(errno);
    }
    // The driver's buffer is full: wait for room until the time limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, poll_ms(static_cast<uint64_t>(left)));
    if (r == 0) break;
    if (r < 0 && errno != EINTR) {
      if (done > 0) break;
      return os_failure(errno);
    }
  }
  return done;
}

korbi::Result<size_t> Port::waiting() {
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) return os_failure(errno);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

korbi::Result<size_t> Port::read(uint8_t* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, data, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      if (size == 0) return 0;
      return os_failure(0, "end of file");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return os_failure(errno);
  }
}

}  // namespace velantor::serial
