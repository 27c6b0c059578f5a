/*
 * Runs one TCP connection as two halves of the same socket. connect opens and connects the socket
 * under a deadline and duplicates its descriptor. It then stores a read half and a write half
 * behind separate async mutexes and spawns a read task that turns received bytes into data events.
 * send writes while holding the write-half lock, and disconnect and force_cleanup stop the read
 * task before emptying both slots. TcpClient wraps ConnectionManager with a state cell, a
 * one-at-a-time connect flag and a destroy flag, and every socket time limit is enforced by
 * Deadline cancelling the pending operation.
 */
#include "client.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <asio/bind_executor.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "address.hpp"

namespace velantor::socket_detail {
namespace {

using asio::ip::tcp;
using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

constexpr const char* kConn = "connection_manager";
constexpr const char* kClient = "tcp_client";

// System codes keep their errno; end of stream and any other category become custom errors with a
// kind name.
OsError os_error(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) return OsError::from_errno(ec.value());
  if (ec == asio::error::eof) return OsError::custom("UnexpectedEof", "end of stream");
  return OsError::custom("Other", ec.message());
}

std::string addr_text(const ClientConfig& c) { return c.host + ":" + std::to_string(c.port); }

// A limit in milliseconds as a clock duration; beyond a century counts as a
// century, so no configured value can overflow the clock.
Clock::duration limit_ms(uint64_t ms) {
  // Example: a configured UINT64_MAX becomes 3,153,600,000,000 ms. With a nanosecond clock that is
  // about 3.15e18 ticks, below the signed 64-bit limit of about 9.2e18, so the conversion fits.
  constexpr uint64_t cap = 100ull * 365 * 24 * 3600 * 1000;
  return std::chrono::duration_cast<Clock::duration>(milliseconds(static_cast<int64_t>(std::min(ms, cap))));
}

tcp::endpoint to_endpoint(const LiteralAddress& a) {
  // IPv4 takes only the first four bytes; IPv6 copies the whole byte array and keeps the scope id.
  if (!a.v6) {
    asio::ip::address_v4::bytes_type b;
    std::copy_n(a.bytes.begin(), 4, b.begin());
    return {asio::ip::address_v4(b), a.port};
  }
  asio::ip::address_v6::bytes_type b;
  std::copy(a.bytes.begin(), a.bytes.end(), b.begin());
  return {asio::ip::address_v6(b, a.scope_id), a.port};
}

// Arms a timer that cancels the pending operations of `sock` when `limit`
// passes, unless `disarm()` ran first. Timer and coroutine share the
// coroutine's executor (a strand), so the socket is never touched
// concurrently.
class Deadline {
 public:
  Deadline(const asio::any_io_executor& ex, Clock::duration limit, tcp::socket& sock)
      : timer_(ex, limit), state_(std::make_shared<Shared>()) {
    // The handler holds the shared flags rather than the Deadline, so it may safely run after the
    // Deadline is gone. It touches the socket only when the timer expired and disarm had not run.
    timer_.async_wait(asio::bind_executor(ex, [s = state_, sock = &sock](const asio::error_code& ec) {
      // disarmed catches a timer that had already expired and queued its handler before disarm's
      // cancel could stop it. Without this check, the socket of an operation that already finished
      // could still be cancelled.
      if (ec || s->disarmed) return;
      s->fired = true;
      asio::error_code ignored;
      sock->cancel(ignored);
    }));
  }
  ~Deadline() { disarm(); }
  void disarm() {
    state_->disarmed = true;
    timer_.cancel();
  }
  // Separates a timeout from other operation_aborted results, such as the coroutine being stopped.
  bool fired() const { return state_->fired; }

 private:
  struct Shared {
    bool disarmed = false;
    bool fired = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<Shared> state_;
};

// The read loop: forwards every chunk the peer sends as one data event.
asio::awaitable<void> socket_read_task(std::shared_ptr<ReadStream> read_stream, SharedCallback callback,
                                       uint64_t read_timeout, std::shared_ptr<const CongestionCheck> congested) {
  log_debug(kConn, "Read task started");
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    // While every page that listens to the data is behind nothing more is
    // read: the socket's buffers fill and TCP slows the peer down until one
    // has caught up.
    if (congested && *congested && (*congested)()) {
      log_debug(kConn, "Pages are behind on events, reading paused");
      do {
        asio::steady_timer pause(ex, milliseconds(10));
        co_await pause.async_wait(asio::use_awaitable);
      } while ((*congested)());
      log_debug(kConn, "Reading resumed");
    }
    // A fresh buffer for each read, because it is moved into the data event below.
    std::vector<uint8_t> buf(kReadBufferSize, 0);

    // The read half is waited for only one second. On timeout the loop sleeps 100 ms and starts
    // over, checking congestion again.
    auto guard = co_await read_stream->lock_for(seconds(1));
    if (!guard) {
      log_trace(kConn, "Read lock timeout, retrying");
      asio::steady_timer pause(ex, milliseconds(100));
      co_await pause.async_wait(asio::use_awaitable);
      continue;
    }
    // An empty slot means disconnect or cleanup took the read half, so the task ends.
    if (!**guard) {
      log_debug(kConn, "No read stream available, stopping read task");
      break;
    }

    tcp::socket& sock = (**guard)->socket;
    // A timeout cancels only this one read and the loop reads again, so read_timeout bounds a
    // single wait, not the life of the connection.
    Deadline deadline(ex, limit_ms(read_timeout), sock);
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), as_tuple_awaitable);
    deadline.disarm();

    if (!ec && n > 0) {
      // The lock is released before the callback, so disconnect and cleanup are not held up while
      // the event is handled.
      guard->unlock();
      VELANTOR_SOCKET_LOG(Trace, kConn, "Received " + std::to_string(n) + " bytes");
      buf.resize(n);
      if (callback && *callback) (*callback)(build_socket_event(TcpEvent{TcpEvent::Data{std::move(buf)}}));
      continue;
    }
    if (ec == asio::error::operation_aborted && deadline.fired()) {
      log_trace(kConn, "Read timeout, continuing");
      continue;
    }
    // operation_aborted without a fired deadline means the task was aborted; it leaves without
    // logging that the read task ended.
    if (ec == asio::error::operation_aborted) co_return;  // stopped
    // A read that succeeds with zero bytes counts as the peer closing, just like eof.
    if (!ec || ec == asio::error::eof) {
      log_info(kConn, "Connection closed by remote");
      break;
    }
    log_error(kConn, "Read error: " + os_error(ec).text);
    break;
  }
  log_debug(kConn, "Read task ended");
}

}  // namespace

WriteHalf::~WriteHalf() {
  asio::error_code ignored;
  // Every destroyed write half shuts down the send side, with errors ignored.
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// ---- connection layer --------------------------------------------------------

ConnectionManager::ConnectionManager(ClientConfig config, SharedCallback callback, asio::any_io_executor io)
    : config_(std::move(config)),
      read_stream_(std::make_shared<ReadStream>()),
      write_stream_(std::make_shared<WriteStream>()),
      event_callback_(std::move(callback)),
      read_task_(std::make_shared<ReadTaskSlot>()),
      io_(std::move(io)) {}

asio::awaitable<OpResult> ConnectionManager::connect() {
  const auto t2 = Clock::now();
  const std::string target = addr_text(config_);
  log_info(kConn, "Starting connection attempt to " + target);

  // Each bad setting is reported as InvalidAddress, the timeouts and the event prefix included.
  if (config_.host.empty()) co_return TcpClientError::text(TcpClientError::Kind::InvalidAddress, "Host cannot be empty");
  if (config_.port == 0) co_return TcpClientError::text(TcpClientError::Kind::InvalidAddress, "Port cannot be zero");
  if (config_.connect_timeout == 0)
    co_return TcpClientError::text(TcpClientError::Kind::InvalidAddress, "Connect timeout cannot be zero");
  if (config_.read_timeout == 0)
    co_return TcpClientError::text(TcpClientError::Kind::InvalidAddress, "Read timeout cannot be zero");
  if (config_.event_prefix.empty())
    co_return TcpClientError::text(TcpClientError::Kind::InvalidAddress, "Event prefix cannot be empty");

  // Only what parse_socket_address accepts is connected to; its result becomes the endpoint
  // without any lookup here.
  const auto parsed = parse_socket_address(target);
  if (!parsed)
    co_return TcpClientError::text(TcpClientError::Kind::InvalidAddress,
                                   "Invalid address " + target + ": invalid socket address syntax");
  VELANTOR_SOCKET_LOG(Debug, kConn,
                      "Connecting to address: " + parsed->text() + " with timeout: " +
                          std::to_string(config_.connect_timeout) + "ms");

  auto ex = co_await asio::this_coro::executor;
  const tcp::endpoint endpoint = to_endpoint(*parsed);
  tcp::socket sock(io_);
  asio::error_code ec;
  // Asio opens sockets without close-on-exec: opened here, and marked.
  sock.open(endpoint.protocol(), ec);
  // The descriptor's existing flags from F_GETFD are kept and FD_CLOEXEC is added to them.
  if (!ec) ::fcntl(sock.native_handle(), F_SETFD, ::fcntl(sock.native_handle(), F_GETFD) | FD_CLOEXEC);
  if (!ec) {
    Deadline deadline(ex, limit_ms(config_.connect_timeout), sock);
    std::tie(ec) = co_await sock.async_connect(endpoint, as_tuple_awaitable);
    deadline.disarm();
    // A failure after the deadline fired is reported as a connection timeout with the elapsed
    // time, and an error event is emitted before returning.
    if (ec && deadline.fired()) {
      std::string msg = "Connection timeout to " + target + " after " + format_duration_since(t2) +
                        " (configured timeout: " + std::to_string(config_.connect_timeout) + "ms)";
      log_error(kConn, msg);
      emit_socket_event(event_callback_, TcpEvent{TcpEvent::Error{msg}});
      co_return TcpClientError::connection_timeout(config_.connect_timeout, msg);
    }
  }

  // Split: the write half gets a descriptor of its own on the same socket.
  std::optional<tcp::socket> write_sock;
  if (!ec) {
    // Close-on-exec like every descriptor of the host.
    int fd = ::fcntl(sock.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      ec = asio::error_code(errno, asio::system_category());
    } else {
      write_sock.emplace(io_);
      write_sock->assign(endpoint.protocol(), fd, ec);
      // assign failed, so no socket owns fd, and it is closed here.
      if (ec) ::close(fd);
    }
  }
  if (ec) {
    // operation_aborted without a fired deadline means the coroutine was stopped. It therefore
    // leaves as an exception rather than a ConnectionFailed result.
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);  // the task was stopped
    const OsError err = os_error(ec);
    std::string msg = "Connection failed to " + target + " after " + format_duration_since(t2) + ": " + err.text +
                      " (kind: " + err.kind + ")";
    log_error(kConn, msg);
    emit_socket_event(event_callback_, TcpEvent{TcpEvent::Error{msg}});
    co_return TcpClientError::text(TcpClientError::Kind::ConnectionFailed, msg);
  }
  log_info(kConn, "TCP connection established successfully to " + target + " in " + format_duration_since(t2));

  {
    auto g = co_await read_stream_->lock();
    *g = std::make_unique<ReadHalf>(ReadHalf{std::move(sock)});
  }
  {
    auto g = co_await write_stream_->lock();
    *g = std::make_unique<WriteHalf>(std::move(*write_sock));
  }
  log_debug(kConn, "Connection established successfully");
  emit_socket_event(event_callback_, TcpEvent{TcpEvent::Connect{}});

  // Any read task left from an earlier connection is aborted before the new one is spawned,
  // waiting without limit for the task slot.
  const std::optional<Clock::duration> no_limit;
  co_await stop_read_task(no_limit);
  // The task gets the shared read slot rather than the socket, so a later disconnect can take the
  // half away from it. The handle is stored so stop_read_task can abort it.
  TaskHandle task = spawn_cancellable(io_, socket_read_task(read_stream_, event_callback_, config_.read_timeout, congested_));
  {
    auto g = co_await read_task_->write();
    *g = std::move(task);
  }
  log_debug(kConn, "Read task started");
  co_return OpResult();
}

asio::awaitable<bool> ConnectionManager::stop_read_task(std::optional<Clock::duration> limit) {
  std::optional<ReadTaskSlot::WriteGuard> g;
  if (limit) {
    auto got = co_await read_task_->write_for(*limit);
    // With a limit, a slot that stays held too long makes this return false and leaves any task
    // running.
    if (!got) co_return false;
    g.emplace(std::move(*got));
  } else {
    auto got = co_await read_task_->write();
    g.emplace(std::move(got));
  }
  // exchange empties the slot, so a second call finds nothing. abort only posts a cancel and does
  // not wait for the task to end.
  if (auto handle = std::exchange(**g, std::nullopt)) {
    handle->abort();
    log_debug(kConn, "Read task stopped");
  }
  co_return true;
}

asio::awaitable<OpResult> ConnectionManager::send(const std::vector<uint8_t>& data) {
  const auto start = Clock::now();
  const std::size_t n = data.size();
  // Empty and oversized data are refused before any lock is taken.
  if (n == 0) {
    log_warn(kConn, "Cannot send empty data");
    co_return TcpClientError::text(TcpClientError::Kind::InternalError, "Cannot send empty data");
  }
  if (n > kMaxSendSize) {
    std::string msg = "Data size (" + std::to_string(n) + " bytes) exceeds maximum allowed size (" +
                      std::to_string(kMaxSendSize) + " bytes)";
    log_error(kConn, msg);
    co_return TcpClientError::text(TcpClientError::Kind::InternalError, msg);
  }
  VELANTOR_SOCKET_LOG(Debug, kConn, "Attempting to send " + std::to_string(n) + " bytes");

  const auto lock_limit = seconds(1);
  // Waits at most a second for the write half; a concurrent send holding it longer makes this send
  // fail with SendFailed.
  auto g = co_await write_stream_->lock_for(lock_limit);
  if (!g) {
    std::string msg = "Timeout waiting for write stream lock after " + format_duration(lock_limit);
    log_error(kConn, msg);
    co_return TcpClientError::text(TcpClientError::Kind::SendFailed, msg);
  }
  if (!**g) {
    log_error(kConn, "No active write stream available");
    co_return TcpClientError::text(TcpClientError::Kind::NotConnected, "No active write stream available");
  }

  auto ex = co_await asio::this_coro::executor;
  tcp::socket& sock = (**g)->socket;
  const auto write_limit = seconds(3);
  Deadline deadline(ex, write_limit, sock);
  // async_write keeps writing until every byte is written or an error occurs. The 3 second
  // deadline covers the whole write, so a timeout can leave part of data already sent.
  auto [ec, written] = co_await asio::async_write(sock, asio::buffer(data), as_tuple_awaitable);
  deadline.disarm();
  (void)written;
  if (ec) {
    std::string msg;
    if (ec == asio::error::operation_aborted && deadline.fired()) {
      msg = "Write timeout after " + format_duration(write_limit) + " while sending " + std::to_string(n) + " bytes";
    } else if (ec == asio::error::operation_aborted) {
      throw std::system_error(ec);  // the task was stopped
    } else {
      const OsError err = os_error(ec);
      msg = "Failed to send data: " + err.text + " (kind: " + err.kind + ")";
    }
    log_error(kConn, msg);
    co_return TcpClientError::text(TcpClientError::Kind::SendFailed, msg);
  }
  // A TCP stream has nothing to flush: the bytes are with the kernel.
  log_trace(kConn, "Data written to stream successfully");
  log_trace(kConn, "Data flushed successfully");
  VELANTOR_SOCKET_LOG(Debug, kConn,
                      "Successfully sent " + std::to_string(n) + " bytes in " + format_duration_since(start));
  co_return OpResult();
}

asio::awaitable<void> ConnectionManager::disconnect(bool immediate) {
  const std::string flag = immediate ? "true" : "false";
  log_info(kConn, "Disconnecting (immediate: " + flag + ")");
  const std::optional<Clock::duration> no_limit;
  // The read task is stopped first, waiting without limit, so it no longer competes for the read
  // half.
  co_await stop_read_task(no_limit);

  // Each slot is waited for at most 3 seconds. On timeout its half stays in place and only a
  // warning is logged, yet the Close event is still emitted.
  auto read_guard = co_await read_stream_->lock_for(seconds(3));
  if (auto& g = read_guard) {
    (**g).reset();
    log_debug(kConn, "Read stream cleared");
  } else {
    log_warn(kConn, "Timeout waiting for read stream lock during disconnect");
  }

  // The read lock is released before the write lock is requested, so disconnect never holds both.
  read_guard.reset();
  auto write_guard = co_await write_stream_->lock_for(seconds(3));
  if (auto& g = write_guard) {
    // Moving the half out empties the slot. The half is destroyed at the end of this block, and
    // ~WriteHalf shuts down the send side again with errors ignored, also when immediate is true.
    if (auto half = std::move(**g)) {
      if (!immediate) {
        // shutdown(2) on a TCP socket returns at once; no time limit needed.
        asio::error_code ec;
        half->socket.shutdown(tcp::socket::shutdown_send, ec);
        if (!ec) log_debug(kConn, "Write stream shutdown gracefully");
        else log_warn(kConn, "Write stream shutdown error: " + os_error(ec).text);
      }
      log_debug(kConn, "Write stream cleared");
    }
  } else {
    log_warn(kConn, "Timeout waiting for write stream lock during disconnect");
  }

  emit_socket_event(event_callback_, TcpEvent{TcpEvent::Close{immediate}});
  log_info(kConn, "Disconnected successfully");
}

asio::awaitable<void> ConnectionManager::force_cleanup() {
  log_debug(kConn, "Starting force cleanup");
  // Cleanup never waits long: it allows one second for the task slot, then only tries each lock.
  const std::optional<Clock::duration> one_second = seconds(1);
  const bool stopped = co_await stop_read_task(one_second);
  if (!stopped) log_warn(kConn, "Timeout stopping read task during force cleanup");

  // try_lock fails while a guard is held or anyone queues for the lock, and in that case the half
  // is left in place.
  if (auto g = read_stream_->try_lock()) {
    (**g).reset();
    log_trace(kConn, "Read stream force cleared");
  } else {
    log_warn(kConn, "Could not acquire read stream lock for force cleanup");
  }

  if (auto g = write_stream_->try_lock()) {
    if (auto half = std::move(**g)) {
      asio::error_code ignored;
      half->socket.shutdown(tcp::socket::shutdown_send, ignored);
    }
    log_trace(kConn, "Write stream force cleared");
  } else {
    log_warn(kConn, "Could not acquire write stream lock for force cleanup");
  }
  log_debug(kConn, "Force cleanup completed");
}

asio::awaitable<void> ConnectionManager::destroy() {
  log_info(kConn, "Destroying connection manager");
  co_await force_cleanup();
  log_debug(kConn, "Resources cleaned up during destroy");
  // The Destroyed event is emitted even when cleanup could not reach a half.
  emit_socket_event(event_callback_, TcpEvent{TcpEvent::Destroyed{}});
  log_info(kConn, "Connection manager destroyed");
}

bool ConnectionManager::has_connection() {
  bool read = true, write = true;  // a busy lock counts as present
  if (auto g = read_stream_->try_lock()) read = static_cast<bool>(**g);
  if (auto g = write_stream_->try_lock()) write = static_cast<bool>(**g);
  // Example: a busy read slot and an empty write slot give true && false, so false.
  return read && write;
}

// ---- client layer ------------------------------------------------------------

std::unique_ptr<TcpClient> TcpClient::create(ClientConfig config, SharedCallback callback,
                                             asio::any_io_executor io) {
  log_info(kClient, "Creating TCP client for " + addr_text(config));
  std::unique_ptr<TcpClient> client(new TcpClient(std::move(config), std::move(callback), std::move(io)));
  log_info(kClient, "Event callback is available");
  log_debug(kClient, "TCP client created successfully");
  return client;
}

TcpClient::TcpClient(ClientConfig config, SharedCallback callback, asio::any_io_executor io)
    : config_(config),
      state_(std::make_shared<StateCell>()),
      connection_(std::move(config), std::move(callback), std::move(io)),
      destroy_flag_(std::make_shared<std::atomic<bool>>(false)),
      connect_in_progress_(std::make_shared<std::atomic<bool>>(false)) {}

TcpClient::~TcpClient() {
  log_debug(kClient, "TcpClient dropping, setting destroy flag");
  // Only the flag is set here; closing the connection is left to destroy().
  destroy_flag_->store(true);
}

asio::awaitable<OpResult> TcpClient::connect() {
  const auto t1 = Clock::now();
  const std::string target = addr_text(config_);
  log_info(kClient, "Starting connection attempt to " + target);

  // A destroying client refuses a connect before it claims the connect flag.
  if (destroy_flag_->load()) {
    log_warn(kClient, "Cannot connect while destroying");
    co_return TcpClientError::invalid_state("Destroying", "Connecting", "Cannot connect while destroying");
  }
  bool expected = false;
  // The compare-exchange lets exactly one connect claim the flag; a second concurrent call fails
  // with invalid_state instead of waiting.
  if (!connect_in_progress_->compare_exchange_strong(expected, true)) {
    log_warn(kClient, "Another connection attempt is already in progress");
    co_return TcpClientError::invalid_state("Connecting", "Connecting",
                                            "Another connection attempt is already in progress");
  }
  // Every way out, abandonment included, clears the flag.
  struct Reset {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Reset() { flag->store(false); }
  } reset{connect_in_progress_};

  // Being already connected counts as success, and Reset still clears the flag on this return.
  if (state_->get() == ConnectionState::Connected) {
    log_warn(kClient, "Already connected to " + target);
    co_return OpResult();
  }
  // The state cell decides whether Connecting may be entered, and its error is returned unchanged.
  if (auto moved = state_->transition(ConnectionState::Connecting); !moved.ok()) {
    log_error(kClient, "Failed to transition to Connecting state: " + moved.error().display());
    co_return moved;
  }
  log_debug(kClient, "State changed to Connecting");

  OpResult result = co_await connection_.connect();
  if (result.ok()) {
    // A refused move to Connected is only logged; the connect still reports success.
    if (auto moved = state_->transition(ConnectionState::Connected); !moved.ok())
      log_warn(kClient, "Failed to transition to Connected state: " + moved.error().display());
    else
      log_debug(kClient, "State changed to Connected");
    log_info(kClient, "Connection established successfully in " + format_duration_since(t1));
    co_return OpResult();
  }
  // Any connect failure sets the state back to Disconnected, ignoring whether that transition was
  // allowed.
  static_cast<void>(state_->transition(ConnectionState::Disconnected));
  log_debug(kClient, "State changed to Disconnected");
  log_error(kClient, "Connection failed after " + format_duration_since(t1) + ": " + result.error().display());
  co_return result;
}

asio::awaitable<OpResult> TcpClient::send(const std::vector<uint8_t>& data) {
  VELANTOR_SOCKET_LOG(Debug, kClient, "Attempting to send " + std::to_string(data.size()) + " bytes");
  OpResult result = co_await connection_.send(data);
  co_return result;
}

asio::awaitable<void> TcpClient::disconnect(bool immediate) {
  log_info(kClient, std::string("Initiating disconnect (immediate: ") + (immediate ? "true" : "false") + ")");
  const auto s = state_->get();
  // Disconnected and Closed mean there is nothing to close, so no Close event is emitted.
  if (s == ConnectionState::Disconnected || s == ConnectionState::Closed) {
    log_debug(kClient, "Already disconnected");
    co_return;
  }
  co_await connection_.disconnect(immediate);
  // After disconnect the state is Closed, not Disconnected.
  static_cast<void>(state_->transition(ConnectionState::Closed));
  log_info(kClient, "Disconnected successfully");
}

asio::awaitable<void> TcpClient::destroy() {
  const auto start = Clock::now();
  log_info(kClient, "Destroying TCP client for " + addr_text(config_));
  const auto s = state_->get();
  // Closed is taken to mean already destroyed. A client that disconnect left Closed therefore
  // returns here, without cleanup or the Destroyed event.
  if (s == ConnectionState::Closed) {
    log_debug(kClient, "Client is already destroyed");
    co_return;
  }
  log_debug(kClient, "Current state before destroy: " + std::string(connection_state_member(s)));
  // The flag is set before cleanup, so a connect that starts meanwhile is refused.
  destroy_flag_->store(true);
  co_await connection_.destroy();
  state_->force_closed();
  log_info(kClient, "TCP client destroyed successfully in " + format_duration_since(start));
}

korbi::Json TcpClient::status() {
  const auto start = Clock::now();
  const ConnectionState s = state_->get();
  const bool active = connection_.has_connection();
  std::optional<std::string> server;
  // Connecting reports the target before any socket is stored. Connected reports it only when
  // has_connection agrees, and a busy lock counts as present there.
  if (s == ConnectionState::Connecting) {
    server = addr_text(config_);
  } else if (s == ConnectionState::Connected) {
    if (active) server = addr_text(config_);
    else log_warn(kClient, "State shows Connected but no active connection found");
  }
  VELANTOR_SOCKET_LOG(Trace, kClient,
                      "Status retrieved in " + format_duration_since(start) +
                          ": state=" + std::string(connection_state_member(s)) +
                          ", server=" + (server ? "Some(" + debug_quote(*server) + ")" : std::string("None")) +
                          ", has_connection=" + (active ? "true" : "false"));

  korbi::Json config = korbi::Json::object();
  config["host"] = config_.host;
  config["port"] = config_.port;
  config["connect_timeout"] = config_.connect_timeout;
  config["read_timeout"] = config_.read_timeout;
  // The reconnect fields are fixed values; nothing here reconnects.
  config["auto_reconnect"] = false;
  config["reconnect_interval"] = 0;
  config["max_reconnect_attempts"] = 0;

  korbi::Json j = korbi::Json::object();
  j["exists"] = true;
  j["state"] = std::string(connection_state_name(s));
  j["server_address"] = server ? korbi::Json(*server) : korbi::Json(nullptr);
  j["reconnect_count"] = 0;
  j["config"] = std::move(config);
  return j;
}

// Same shape as status() for a client that does not exist, with config set to null.
korbi::Json no_client_status() {
  korbi::Json j = korbi::Json::object();
  j["exists"] = false;
  j["state"] = "disconnected";
  j["server_address"] = nullptr;
  j["reconnect_count"] = 0;
  j["config"] = nullptr;
  return j;
}

}  // namespace velantor::socket_detail
