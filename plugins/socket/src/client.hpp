// The TCP client: its configuration, the connection layer with the two halves
// of the stream and the read task, and the client operations the commands use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "async_sync.hpp"
#include "events.hpp"
#include "socket_log.hpp"
#include "state.hpp"
#include "texts.hpp"

namespace velantor::socket_detail {

inline constexpr std::size_t kReadBufferSize = 4096;
inline constexpr std::size_t kMaxSendSize = 65536;
inline constexpr std::size_t kMaxCommandDataSize = 1048576;

struct ClientConfig {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  uint64_t connect_timeout = 5000;  // ms
  uint64_t read_timeout = 30000;    // ms
  std::string event_prefix = "socket";
};

// The two halves of one connection: the same socket on two descriptors, so
// reading and writing never share an I/O object. The socket closes when both
// are gone.
struct ReadHalf {
  asio::ip::tcp::socket socket;
};

struct WriteHalf {
  explicit WriteHalf(asio::ip::tcp::socket s) : socket(std::move(s)) {}
  WriteHalf(const WriteHalf&) = delete;
  WriteHalf& operator=(const WriteHalf&) = delete;
  asio::ip::tcp::socket socket;
  // Releasing the write half ends the sending direction.
  ~WriteHalf();
};

using ReadStream = AsyncMutex<std::unique_ptr<ReadHalf>>;
using WriteStream = AsyncMutex<std::unique_ptr<WriteHalf>>;
using ReadTaskSlot = AsyncRwLock<std::optional<TaskHandle>>;

// Whether every page that listens to the data is behind on its events
// (korbi::EventSink::congested).
using CongestionCheck = std::function<bool()>;

// The outcome of a client operation: nothing on success, else the error.
using OpResult = korbi::Result<void, TcpClientError>;

class ConnectionManager {
 public:
  ConnectionManager(ClientConfig config, SharedCallback callback, asio::any_io_executor io);

  asio::awaitable<OpResult> connect();
  asio::awaitable<OpResult> send(const std::vector<uint8_t>& data);
  asio::awaitable<void> disconnect(bool immediate);
  asio::awaitable<void> destroy();
  // Stops a stored read task (does not wait for it to end). With a limit:
  // false when the read task slot could not be taken in time.
  asio::awaitable<bool> stop_read_task(std::optional<Clock::duration> limit);
  // Both halves present; a busy lock counts as present. Never waits.
  bool has_connection();
  // Asked before every read: while it says true the read task waits. Set
  // before connect().
  void set_congestion_check(CongestionCheck check) {
    congested_ = std::make_shared<const CongestionCheck>(std::move(check));
  }

  // Parts reached by tests and by the service's drop.
  const std::shared_ptr<ReadStream>& read_stream() const { return read_stream_; }
  const std::shared_ptr<WriteStream>& write_stream() const { return write_stream_; }
  const std::shared_ptr<ReadTaskSlot>& read_task() const { return read_task_; }

 private:
  asio::awaitable<void> force_cleanup();

  ClientConfig config_;
  std::shared_ptr<ReadStream> read_stream_;
  std::shared_ptr<WriteStream> write_stream_;
  SharedCallback event_callback_;
  std::shared_ptr<ReadTaskSlot> read_task_;
  asio::any_io_executor io_;
  std::shared_ptr<const CongestionCheck> congested_;
};

class TcpClient {
 public:
  // Builds a new, unconnected client (logging as it goes).
  static std::unique_ptr<TcpClient> create(ClientConfig config, SharedCallback callback, asio::any_io_executor io);
  ~TcpClient();  // sets the destroy flag before the parts go
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  asio::awaitable<OpResult> connect();
  asio::awaitable<OpResult> send(const std::vector<uint8_t>& data);
  asio::awaitable<void> disconnect(bool immediate);
  asio::awaitable<void> destroy();
  korbi::Json status();

  const ClientConfig& config() const { return config_; }
  StateCell& state() { return *state_; }
  ConnectionManager& connection() { return connection_; }
  bool destroying() const { return destroy_flag_->load(); }
  bool connecting() const { return connect_in_progress_->load(); }

 private:
  TcpClient(ClientConfig config, SharedCallback callback, asio::any_io_executor io);

  ClientConfig config_;
  std::shared_ptr<StateCell> state_;
  ConnectionManager connection_;
  std::shared_ptr<std::atomic<bool>> destroy_flag_;
  std::shared_ptr<std::atomic<bool>> connect_in_progress_;
};

// The status record of no client.
korbi::Json no_client_status();

}  // namespace velantor::socket_detail
