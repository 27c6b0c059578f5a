// The TCP client service's logger, its events and the connection state cell.
// No Asio here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korbi/core.hpp"
#include "korbi/log.hpp"
#include "texts.hpp"

namespace velantor::socket_detail {

// ---- logging ---------------------------------------------------------------

inline constexpr std::string_view kLogTarget = "korbi_plugin_socket::logger";

// Writes "[component] message" under the service's target.
void socket_log(korbi::log::Level level, std::string_view component, std::string_view message);

inline bool log_on(korbi::log::Level level) { return korbi::log::enabled(level); }
inline void log_error(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Error, c, m); }
inline void log_warn(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Warn, c, m); }
inline void log_info(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Info, c, m); }
inline void log_debug(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Debug, c, m); }
inline void log_trace(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Trace, c, m); }

// Builds the message only when the level is on.
#define VELANTOR_SOCKET_LOG(level, component, expr)                                    \
  do {                                                                                 \
    if (::velantor::socket_detail::log_on(::korbi::log::Level::level))                 \
      ::velantor::socket_detail::socket_log(::korbi::log::Level::level, component, expr); \
  } while (0)

// ---- events ----------------------------------------------------------------

struct TcpEvent {
  struct Connect {};
  struct Data {
    std::vector<uint8_t> bytes;
  };
  struct Error {
    std::string text;
  };
  struct Close {
    bool immediate;
  };
  struct Destroyed {};
  struct Status {
    ConnectionState state;
  };
  std::variant<Connect, Data, Error, Close, Destroyed, Status> value;
};

struct SocketEvent {
  std::string name;  // "connect", "data", ...
  TcpEvent payload;
};

using EventCallback = std::function<void(SocketEvent)>;
using SharedCallback = std::shared_ptr<const EventCallback>;

SocketEvent build_socket_event(TcpEvent event);
// The page's JSON payload of an event.
korbi::Json tcp_event_payload(const TcpEvent& event);
// The event as the log shows it. Received and sent bytes are never written:
// a data event shows its byte count only.
std::string tcp_event_log_text(const TcpEvent& event);
// Calls the callback (if any) with the built event, on this thread.
void emit_socket_event(const SharedCallback& callback, TcpEvent event);
// The callback the service installs: delivers an event to every window,
// named "socket://" and its kind.
EventCallback make_socket_event_emitter(korbi::App& app);
// The name of the data events: the reader waits while every page that
// listens to it is behind.
inline constexpr const char* kDataEvent = "socket://data";

// ---- connection state ------------------------------------------------------

// The client's state behind a short blocking lock, held only to read or to
// apply one change.
class StateCell {
 public:
  ConnectionState get() const;
  // The checked transition. Accepted: the state changes and one debug line
  // is written. Refused: nothing changes and InvalidState is returned.
  korbi::Result<void, TcpClientError> transition(ConnectionState to);
  // The unchecked change to closed used by destroy; logs a warning.
  void force_closed();
  // Tests only.
  void set_for_tests(ConnectionState s);

 private:
  mutable std::mutex mu_;
  ConnectionState state_ = ConnectionState::Disconnected;
};

bool transition_allowed(ConnectionState from, ConnectionState to);

}  // namespace velantor::socket_detail
