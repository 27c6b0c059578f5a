#include "service.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "korbi/log.hpp"
#include "korbi/text.hpp"
#include "listing.hpp"

namespace velantor::serial {
namespace {

using korbi::Json;

// A pass of the read thread ends at this many bytes even while more keep
// arriving, so a fast stream still reaches the page in steady chunks.
constexpr size_t kMaxPass = 64 * 1024;
// What a pass reads when poll says the port is readable but the driver
// counts nothing waiting (end of file on a hung-up terminal).
constexpr size_t kProbe = 4096;
constexpr uint64_t kDefaultIdleMs = 10;
// How often a reader paused for pages that are behind looks again.
constexpr int kCongestedPauseMs = 10;

constexpr std::chrono::seconds kDropWait{2};
// How long a close waits for the last holder of a port to let go.
constexpr std::chrono::seconds kReleaseWait{10};

int poll_limit(uint64_t ms) { return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms); }

std::string cancel_failed() { return std::string(kCancelFailed) + kClosedChannel; }

// What the page learns of a failed port operation in the read thread.
struct ReadFailure {
  unsigned code;
  std::string message;
};

ReadFailure classify(const korbi::Error& e, const std::string& path) {
  switch (e.os_error) {
    case 0:  // end of file: the device hung up
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOENT:
      return {1, "Device disconnected: " + path};
    case EINVAL:
      return {2, "Invalid input: " + e.message};
    default:
      return {3, "I/O error: " + e.message};
  }
}

// Everything a read thread owns.
struct ReadThreadContext {
  uint64_t idle_ms = kDefaultIdleMs;
  std::unique_ptr<StopReceiver> stop;
  korbi::App* app = nullptr;
  std::string path;
  std::string read_event;
  std::string error_event;
  std::shared_ptr<Port> port;  // the thread's own hold on the open port
  std::shared_ptr<Print> print;
};

void emit(ReadThreadContext& ctx, const std::string& event, const Json& payload) {
  try {
    ctx.app->events().emit(event, payload);
  } catch (const std::exception& e) {
    (*ctx.print)(std::string("Failed to send data: ") + e.what());
  }
}

// The bytes of one pass as a read event; while the pages are behind the
// shell may join it with the passes before it.
void emit_data(ReadThreadContext& ctx, const std::vector<uint8_t>& bytes) {
  try {
    ctx.app->events().emit_data(ctx.read_event, bytes);
  } catch (const std::exception& e) {
    (*ctx.print)(std::string("Failed to send data: ") + e.what());
  }
}

bool congested(ReadThreadContext& ctx) {
  try {
    return ctx.app->events().congested(ctx.read_event);
  } catch (...) {
    return false;
  }
}

// Waits up to `ms` for a word on the stop channel.
void wait_stop(ReadThreadContext& ctx, int ms) {
  pollfd fd{ctx.stop->wake_fd(), POLLIN, 0};
  ::poll(&fd, 1, ms);
}

// Waits up to the idle time for bytes on the port or a word on the stop
// channel. True when the port woke us.
bool wait_port_or_stop(ReadThreadContext& ctx, bool watch_port) {
  pollfd fds[2] = {{ctx.stop->wake_fd(), POLLIN, 0}, {ctx.port->fd(), POLLIN, 0}};
  int r = ::poll(fds, watch_port ? 2 : 1, poll_limit(ctx.idle_ms));
  return r > 0 && watch_port && fds[1].revents != 0;
}

void run_reader(ReadThreadContext& ctx) {
  std::vector<uint8_t> buffer;
  buffer.reserve(kMaxPass);
  bool woken_by_port = false;  // the last wait ended because the port was readable
  for (;;) {
    // On the way out the thread lets go of the port before it says so, so
    // that once the line is out the device can be opened again.
    switch (ctx.stop->try_receive()) {
      case StopReceiver::Status::Stop:
        ctx.port.reset();
        (*ctx.print)("Stop reading data from serial port: " + ctx.path);
        return;
      case StopReceiver::Status::Disconnected:
        ctx.port.reset();
        (*ctx.print)("Disconnect from serial port " + ctx.path);
        return;
      case StopReceiver::Status::Empty:
        break;
    }

    // While every page that listens to this port is behind nothing more is
    // read into memory: the driver's buffer holds what comes meanwhile.
    if (congested(ctx)) {
      wait_stop(ctx, kCongestedPauseMs);
      continue;
    }

    // Drain what the driver holds; only bytes actually read are kept.
    buffer.clear();
    std::optional<ReadFailure> failure;
    const bool probe_allowed = woken_by_port;
    bool probed = false;
    while (buffer.size() < kMaxPass) {
      auto waiting = ctx.port->waiting();
      if (!waiting.ok()) {
        failure = classify(waiting.error(), ctx.path);
        break;
      }
      size_t want = waiting.value();
      if (want == 0) {
        if (!probe_allowed || probed) break;
        probed = true;
        want = kProbe;
      }
      want = std::min(want, kMaxPass - buffer.size());
      const size_t old = buffer.size();
      buffer.resize(old + want);
      auto got = ctx.port->read(buffer.data() + old, want);
      buffer.resize(old + (got.ok() ? got.value() : 0));
      if (!got.ok()) {
        failure = classify(got.error(), ctx.path);
        break;
      }
      if (got.value() == 0) break;
    }
    // A pass that got nothing although poll said the port was readable
    // would be woken again at once: it sits out the idle time instead.
    const bool got_nothing = buffer.empty() && !failure;
    const bool stuck = got_nothing && woken_by_port;
    woken_by_port = false;

    if (failure) {
      (*ctx.print)(failure->message);
      Json response = Json::object();
      response["code"] = failure->code;
      response["message"] = failure->message;
      emit(ctx, ctx.error_event, response);
    }
    if (!buffer.empty()) emit_data(ctx, buffer);

    if (failure) {
      // The port keeps failing while the device is gone: report it again
      // after the idle time, not in a tight loop.
      wait_port_or_stop(ctx, false);
      continue;
    }
    if (!got_nothing) {
      auto more = ctx.port->waiting();
      if (more.ok() && more.value() > 0) continue;
    }
    woken_by_port = wait_port_or_stop(ctx, !stuck);
  }
}

}  // namespace

std::string port_event_id(const std::string& path) {
  std::string id = path;
  for (char& c : id)
    if (c == '-' || c == '/' || c == ':' || c == '_' || c == '.') c = '_';
  return id;
}

void ReaderCount::add() {
  std::lock_guard lk(mu);
  ++live;
}

void ReaderCount::done() {
  {
    std::lock_guard lk(mu);
    --live;
  }
  cv.notify_all();
}

bool ReaderCount::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu);
  return cv.wait_for(lk, limit, [this] { return live == 0; });
}

namespace {

// Progress lines carry outside text (the port's path): escaped, so each
// stays one line.
Print escaped(Print print) {
  return [print = std::move(print)](const std::string& line) { print(korbi::log_safe(line)); };
}

using korbi::ErrorKind;

CommandResult done(Json value = nullptr) { return CommandResult(std::move(value)); }

CommandResult refuse(ErrorKind kind, std::string text, int os_error = 0) {
  return CommandResult::failure(kind, std::move(text), os_error);
}

// A port operation's failure, its text after `what`.
CommandResult refuse(const korbi::Error& cause, const std::string& what) {
  return refuse(cause.kind, what + cause.message, cause.os_error);
}

}  // namespace

Service::Service(Config config)
    : print_(std::make_shared<Print>(escaped(config.print ? std::move(config.print) : process_output()))),
      start_thread_(std::move(config.start_thread)),
      sysfs_root_(config.sysfs_root.empty() ? std::string(kSysfsRoot) : std::move(config.sysfs_root)) {
  if (!start_thread_) start_thread_ = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

Service::~Service() {
  {
    std::lock_guard lk(lock_.raw());
    ports_.clear();
  }
  readers_->wait_idle(kDropWait);
}

void Service::attach(korbi::App& app) { app_.store(&app); }

Json Service::available_ports() const { return ports_to_json(list_ports(sysfs_root_)); }

CommandResult Service::open(const OpenRequest& req) {
  auto guard = lock_.acquire();
  if (!guard) return refuse(ErrorKind::Internal, std::string(kLockFailed) + kPoisoned);
  if (ports_.count(req.path)) return done();
  auto opened = Port::open(req.path, req.settings);
  if (!opened.ok()) return refuse(opened.error(), "Access serial port " + req.path + " failed: ");
  // DTR is best effort: a pseudo-terminal has no modem lines.
  opened.value()->set_dtr(req.dtr);
  Entry entry;
  entry.port = std::move(opened.value());
  ports_.emplace(req.path, std::move(entry));
  print("Open serial port: " + req.path);
  return done();
}

CommandResult Service::read(const std::string& path, std::optional<uint64_t> idle_ms) {
  auto guard = lock_.acquire();
  if (!guard) return refuse(ErrorKind::Internal, std::string(kFileLockFailed) + kPoisoned + " ");
  auto it = ports_.find(path);
  if (it == ports_.end()) return refuse(ErrorKind::NotFound, kNotFound);
  Entry& entry = it->second;
  if (entry.stop_sender) {
    print("Already reading data from serial port: " + path);
    return done();
  }
  print("Start reading data from serial port: " + path);
  korbi::App* app = app_.load();
  if (app == nullptr) return refuse(ErrorKind::Unavailable, "Reading from " + path + " failed: the service is not set up");
  StopChannel channel = make_stop_channel();
  if (channel.error != 0)
    return refuse(ErrorKind::Io, "Reading from " + path + " failed: " + describe_errno(channel.error), channel.error);

  auto ctx = std::make_shared<ReadThreadContext>();
  ctx->idle_ms = idle_ms.value_or(kDefaultIdleMs);
  ctx->stop = std::move(channel.receiver);
  ctx->app = app;
  ctx->path = path;
  const std::string id = port_event_id(path);
  ctx->read_event = "plugin-serialport-read-" + id;
  ctx->error_event = "plugin-serialport-error-" + id;
  ctx->port = entry.port;
  ctx->print = print_;

  entry.stop_sender = std::move(channel.sender);
  readers_->add();
  try {
    start_thread_([ctx, readers = readers_]() mutable {
      try {
        run_reader(*ctx);
      } catch (const std::exception& e) {
        (*ctx->print)("Read thread of serial port " + ctx->path + " failed: " + e.what());
      }
      ctx.reset();  // closes the thread's hold on the port before it counts as ended
      readers->done();
    });
  } catch (const std::system_error& e) {
    // No thread: the port must not stay marked as being read, so that a
    // later read can try again.
    entry.stop_sender.reset();
    readers_->done();
    return refuse(ErrorKind::Io, "Reading from " + path + " failed: " + e.code().message(), e.code().value());
  } catch (...) {
    entry.stop_sender.reset();
    readers_->done();
    throw;
  }
  return done();
}

CommandResult Service::cancel_read(const std::string& path) {
  auto guard = lock_.acquire();
  if (!guard) return refuse(ErrorKind::Internal, std::string(kFileLockFailed) + kPoisoned + " ");
  auto it = ports_.find(path);
  if (it == ports_.end()) return refuse(ErrorKind::NotFound, kNotFound);
  Entry& entry = it->second;
  if (entry.stop_sender && !entry.stop_sender->send()) return refuse(ErrorKind::Io, cancel_failed());
  entry.stop_sender.reset();
  print("Cancel " + path + " serial port reading");
  return done();
}

CommandResult Service::write(const std::string& path, const uint8_t* data, size_t size, bool binary) {
  // The lock covers the lookup only: the write itself goes through the
  // port's own lock, so a slow line never holds up the other ports.
  std::shared_ptr<Port> port;
  {
    auto guard = lock_.acquire();
    if (!guard) return refuse(ErrorKind::Internal, std::string(kFileLockFailed) + kPoisoned + " ");
    auto it = ports_.find(path);
    if (it == ports_.end()) return refuse(ErrorKind::NotFound, kNotFound);
    port = it->second.port;
  }
  auto written = port->write(data, size);
  if (!written.ok()) return refuse(written.error(), "Write to serial port: " + path + " failed: ");
  if (binary) print("Write " + std::to_string(written.value()) + " bytes to serial port: " + path);
  return Json(written.value());
}

void Service::release(std::vector<std::pair<std::string, Entry>> entries) {
  // Every port's queued output leaves at once, each on its own thread, so
  // closing many ports takes as long as the slowest, not all of them.
  std::vector<std::thread> drains;
  for (auto& [path, entry] : entries) {
    auto port = entry.port;
    if (!port) continue;
    auto drain = [port, path = path] {
      if (const size_t lost = port->finish_output())
        korbi::log::write(korbi::log::Level::Warn, "serialport",
                          std::to_string(lost) + " bytes of output queued for serial port " + korbi::log_safe(path) +
                              " were discarded on closing: the line took nothing for too long");
    };
    if (entries.size() == 1) {
      drain();
      continue;
    }
    try {
      drains.emplace_back(drain);
    } catch (const std::system_error&) {
      drain();
    }
  }
  for (auto& t : drains) t.join();
  // The ports close here, or when the last holder lets go: a read thread
  // sees its stop word within its idle time, a write ends within the port's
  // time limit. The command answers only then, so the device can be opened
  // again the moment it has.
  std::vector<std::pair<std::string, std::shared_ptr<ClosedSignal>>> closing;
  for (auto& [path, entry] : entries)
    if (entry.port) closing.emplace_back(path, entry.port->closed());
  entries.clear();
  for (auto& [path, closed] : closing)
    if (!closed->wait(kReleaseWait))
      korbi::log::write(korbi::log::Level::Warn, "serialport",
                        "serial port " + korbi::log_safe(path) + " is still held " +
                            std::to_string(kReleaseWait.count()) + " s after closing");
}

CommandResult Service::close(const std::string& path) {
  std::vector<std::pair<std::string, Entry>> closing;
  CommandResult out = done();
  {
    auto guard = lock_.acquire();
    if (!guard) return refuse(ErrorKind::Internal, std::string(kLockFailed) + kPoisoned);
    auto node = ports_.extract(path);
    if (node.empty()) return done();
    if (node.mapped().stop_sender && !node.mapped().stop_sender->send()) {
      print(cancel_failed());
      out = refuse(ErrorKind::Io, cancel_failed());  // the node goes, and the port with it
    } else {
      if (node.mapped().stop_sender) print("Sent stop signal to read thread.");
      print("Close serial port: " + path);
    }
    closing.emplace_back(path, std::move(node.mapped()));
  }
  release(std::move(closing));
  return out;
}

CommandResult Service::force_close(const std::string& path) {
  std::vector<std::pair<std::string, Entry>> closing;
  {
    auto guard = lock_.acquire();
    if (!guard) return refuse(ErrorKind::Internal, std::string(kLockFailed) + kPoisoned);
    auto it = ports_.find(path);
    if (it == ports_.end()) return done();
    if (it->second.stop_sender && !it->second.stop_sender->send()) return refuse(ErrorKind::Io, cancel_failed());
    closing.emplace_back(path, std::move(it->second));
    ports_.erase(it);
  }
  release(std::move(closing));
  return done();
}

CommandResult Service::close_all() {
  std::vector<std::pair<std::string, Entry>> closing;
  {
    auto guard = lock_.acquire();
    if (!guard) return refuse(ErrorKind::Internal, std::string(kLockFailed) + kPoisoned);
    for (auto& [path, entry] : ports_) {
      if (!entry.stop_sender) continue;
      if (!entry.stop_sender->send()) {
        print(cancel_failed());
        return refuse(ErrorKind::Io, cancel_failed());
      }
      print("Sent stop signal to read thread.");
    }
    for (auto& [path, entry] : ports_) closing.emplace_back(path, std::move(entry));
    ports_.clear();
  }
  release(std::move(closing));
  print("Close all serial ports");
  return done();
}

void Service::drop() {
  print("Dropping serialport plugin");
  std::vector<std::pair<std::string, Entry>> closing;
  {
    auto guard = lock_.acquire();
    if (!guard) {
      print(std::string("Failed to close all serial ports: ") + kPoisoned);
      return;
    }
    for (auto& [path, entry] : ports_) {
      if (!entry.stop_sender) continue;
      if (entry.stop_sender->send())
        print("Sent stop signal to read thread.");
      else
        print(cancel_failed());
    }
    for (auto& [path, entry] : ports_) closing.emplace_back(path, std::move(entry));
    ports_.clear();
  }
  release(std::move(closing));
  print("Close all serial ports");
  readers_->wait_idle(kDropWait);
}

}  // namespace velantor::serial
