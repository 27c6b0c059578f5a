// The HTTPS client: one request at a time per call, on libcurl, for
// the services that talk to the outside (the updater, the platform client).
//
// What it guarantees, whatever the caller asks:
// - https only: a request address or a redirect to anything else is refused;
// - TLS peer and host verification always on, also for the origin behind a
//   proxy and for an https proxy itself;
// - a proxy applies to its own request only ("" means a direct connection,
//   also when the environment names a proxy);
// - every request has a time limit, a size limit for what it reads, and can
//   be cancelled from another thread;
// - `perform` blocks the calling thread: run it on a thread of its own
//   (`BlockingTasks`), never on the shared asynchronous runtime.
//
// Test seam: `trust_test_ca` adds the certificates of one PEM file to the
// trusted roots, in addition to the system's. Start-up calls it only when the
// application runs under automation (or in the headless harness) and the
// environment names such a file; nothing turns verification off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korbi/core.hpp"

namespace velantor::https {

using korbi::Json;

// A request that fails throws korbi::Failure. Its detail is the record
// {kind, message} a page is told, with these kinds (and korbi::ErrorKind):
//   "refused"    not https, a bad proxy text, a bad header (InvalidInput)
//   "cancelled"  the request's Cancel was set (Cancelled)
//   "timeout"    the time limit or the stall limit ran out (Timeout)
//   "too-large"  the answer is longer than `max_bytes` (TooLarge)
//   "tls"        the peer's certificate or the TLS handshake failed (Crypto)
//   "proxy"      the proxy could not be reached or refused the tunnel (Unavailable)
//   "network"    name resolution, connection, transfer, or a status of 400 or
//                above with `fail_on_status` (Unavailable)

// Set from any thread; the request notices within about a second and ends
// as "cancelled".
class Cancel {
 public:
  void cancel() { flag_.store(true); }
  bool cancelled() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
};

struct Progress {
  uint64_t received = 0;          // bytes of the body so far
  std::optional<uint64_t> total;  // Content-Length of the answer, when announced
  size_t chunk = 0;               // bytes that arrived with this call
};

struct Request {
  std::string method = "GET";
  std::string url;  // https://…
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as is (set a Content-Type header)
  // "" for a direct connection; "host:port" (an http proxy) or
  // "http://", "https://", "socks5://", "socks5h://" followed by host:port.
  std::string proxy;
  std::chrono::milliseconds timeout{30000};  // the whole exchange; must be > 0
  std::chrono::milliseconds connect_timeout{15000};
  // No byte of the answer for this long ends the request (whole seconds,
  // rounded up); 0: only `timeout` applies.
  std::chrono::milliseconds stall_timeout{0};
  uint64_t max_bytes = 16u << 20;
  int max_redirects = 5;
  // A status of 400 or above ends the request ("the server answered with
  // status N") before its body is read.
  bool fail_on_status = false;
  // Called once, before the first byte of the body (or at the end of an
  // answer without one), with the Content-Length when announced.
  std::function<void(std::optional<uint64_t> total)> on_start;
  // Called after every chunk of the body.
  std::function<void(const Progress&)> on_data;
  std::shared_ptr<Cancel> cancel;
};

struct Response {
  long status = 0;
  std::string body;
  std::string url;  // the address that answered, after redirects
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, names in lower case
  std::optional<std::string> header(std::string_view name) const;
};

// Runs one request. Blocks; throws korbi::Failure.
Response perform(const Request& request);

// A JSON answer: the body parsed with a depth limit. Throws korbi::Failure
// ("refused") with the reason when it is not JSON or nests deeper than
// `max_depth`.
Json parse_json(const std::string& body, size_t max_depth = 64);

// True for an address this client accepts: https with a host.
bool is_https_url(std::string_view url);

// Test seam: trust the certificates in `pem_file` in addition to the system's
// roots, for every later request. Throws std::runtime_error when the file
// holds no certificate.
void trust_test_ca(const std::filesystem::path& pem_file);

// Blocking work (requests) on threads of its own, so it never holds a thread
// of the shared runtime. Finished threads are joined as new work arrives;
// `shutdown` waits for the rest (cancel their requests first).
class BlockingTasks {
 public:
  BlockingTasks() = default;
  ~BlockingTasks() { shutdown(); }
  BlockingTasks(const BlockingTasks&) = delete;
  BlockingTasks& operator=(const BlockingTasks&) = delete;

  // Runs `task` on a new thread. False (and `task` is not run) after shutdown.
  bool run(std::function<void()> task);
  // Joins every thread; later `run` calls are refused. Idempotent.
  void shutdown();
  size_t running() const;

 private:
  struct Slot {
    std::thread thread;
    bool done = false;
  };
  void reap_locked(std::vector<std::thread>& out);
  mutable std::mutex mu_;
  std::list<Slot> slots_;
  bool closed_ = false;
};

}  // namespace velantor::https
