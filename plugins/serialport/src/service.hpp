// The serial port service's state and commands, apart from the shell's
// calling conventions (plugin.cpp decodes arguments and answers the page).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korbi/core.hpp"
#include "output.hpp"
#include "port.hpp"
#include "stop_channel.hpp"

namespace velantor::serial {

// Starts `body` on a thread of its own that nothing joins; throws
// std::system_error when the system refuses the thread.
using ThreadStarter = std::function<void(std::function<void()> body)>;

struct Config {
  Print print;                 // progress lines; empty: the process-wide output
  ThreadStarter start_thread;  // empty: a detached std::thread
  std::string sysfs_root;      // where port listing reads sysfs; empty: /sys
};

// A command's result: its value, or the failure the page is answered with
// (its text).
using CommandResult = korbi::Result<korbi::Json>;

struct OpenRequest {
  std::string path;
  LineSettings settings;
  bool dtr = false;
};

// The texts several commands share.
inline constexpr const char* kNotFound = "Serial Port not found!";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr const char* kLockFailed = "Failed to acquire lock: ";
inline constexpr const char* kFileLockFailed = "Failed to acquire file lock! ";
inline constexpr const char* kCancelFailed = "Failed to cancel serial port reading data: ";

// The identifier a port's events are named with.
std::string port_event_id(const std::string& path);

// Counts the read threads of a service that are still running.
struct ReaderCount {
  std::mutex mu;
  std::condition_variable cv;
  size_t live = 0;
  void add();
  void done();
  bool wait_idle(std::chrono::milliseconds limit);
};

class Service {
 public:
  explicit Service(Config config);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The application handle the read threads emit their events through.
  void attach(korbi::App& app);

  korbi::Json available_ports() const;
  CommandResult open(const OpenRequest& request);
  CommandResult read(const std::string& path, std::optional<uint64_t> idle_ms);
  CommandResult cancel_read(const std::string& path);
  CommandResult write(const std::string& path, const uint8_t* data, size_t size, bool binary);
  CommandResult close(const std::string& path);
  CommandResult force_close(const std::string& path);
  CommandResult close_all();
  // At exit: stop every reader, close every port, and give the readers a
  // moment to finish so none outlives the application handle.
  void drop();

  bool wait_for_readers(std::chrono::milliseconds limit) { return readers_->wait_idle(limit); }

 private:
  struct Entry {
    std::shared_ptr<Port> port;
    std::unique_ptr<StopSender> stop_sender;
    Entry() = default;
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&&) noexcept = default;
    ~Entry() {  // the port goes first, then the stop sender
      port.reset();
      stop_sender.reset();
    }
  };

  // The service's one lock. A holder that leaves by an exception makes it
  // unusable for good: the map may be half-changed.
  class Lock {
   public:
    class Guard {
     public:
      explicit Guard(Lock& lock) : lock_(&lock), exceptions_(std::uncaught_exceptions()) {}
      Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), exceptions_(o.exceptions_) {}
      Guard(const Guard&) = delete;
      Guard& operator=(const Guard&) = delete;
      Guard& operator=(Guard&&) = delete;
      ~Guard() {
        if (!lock_) return;
        if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_ = true;
        lock_->mu_.unlock();
      }

     private:
      Lock* lock_;
      int exceptions_;
    };
    std::optional<Guard> acquire() {
      mu_.lock();
      if (poisoned_) {
        mu_.unlock();
        return std::nullopt;
      }
      return std::optional<Guard>(std::in_place, *this);
    }
    std::mutex& raw() { return mu_; }

   private:
    std::mutex mu_;
    bool poisoned_ = false;
  };

  void print(const std::string& line) const { (*print_)(line); }
  // Lets the ports' queued output leave (outside the lock), then drops
  // the entries.
  void release(std::vector<std::pair<std::string, Entry>> entries);

  std::shared_ptr<Print> print_;
  ThreadStarter start_thread_;
  std::string sysfs_root_;
  std::shared_ptr<ReaderCount> readers_ = std::make_shared<ReaderCount>();
  std::atomic<korbi::App*> app_{nullptr};
  Lock lock_;
  std::map<std::string, Entry> ports_;  // guarded by lock_
};

}  // namespace velantor::serial
