// Plain records and texts of the TCP client service: answers, errors,
// connection states, durations and operating-system error texts. No Asio here.
#pragma once

#include "korbi/decode.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korbi/core.hpp"
#include "korbi/result.hpp"

namespace velantor::socket_detail {

// ---- answers -------------------------------------------------------------

struct ApiResponse {
  int32_t code = 0;
  std::string message;
  std::optional<korbi::Json> data;  // written as null when absent

  static ApiResponse success(std::string message, std::optional<korbi::Json> data = std::nullopt) {
    return {0, std::move(message), std::move(data)};
  }
  static ApiResponse bad_request(std::string message) { return {400, std::move(message), std::nullopt}; }
};

korbi::Json api_response_serialize(const ApiResponse& r);

// ---- operating-system errors ----------------------------------------------

// An operating-system error as the service reports it: "<description> (os
// error N)" and the standard name of its kind ("ConnectionRefused", ...).
struct OsError {
  int code = 0;           // errno
  std::string text;       // description plus " (os error N)"
  std::string kind;       // kind name
  static OsError from_errno(int err);
  // Errors without an errno (for example a stream that ended early).
  static OsError custom(std::string kind, std::string text);
};

// The kind name of an errno value ("Uncategorized" for one without a kind).
std::string_view error_kind_name(int err);

// ---- the service's error -------------------------------------------------

class TcpClientError {
 public:
  enum class Kind {
    Io,
    InvalidAddress,
    ConnectionFailed,
    ConnectionTimeout,
    NotConnected,
    SendFailed,
    InvalidState,
    ReconnectDisabled,
    MaxReconnectAttemptsReached,
    ClientNotFound,
    InternalError,
    ConfigurationError,
    NetworkError,
    ProtocolError,
    ResourceExhausted,
  };

  static TcpClientError io(OsError e);
  static TcpClientError text(Kind kind, std::string text);  // the one-text variants
  static TcpClientError connection_timeout(uint64_t timeout_ms, std::string reason);
  static TcpClientError invalid_state(std::string from, std::string to, std::string reason);
  static TcpClientError max_reconnect_attempts(uint32_t max_attempts, std::string reason);
  static TcpClientError client_not_found();

  Kind kind() const { return kind_; }
  int32_t status() const;
  std::string display() const;
  std::string debug() const;
  // The cause: only Io has one, the wrapped error's own (ours carry none).
  const OsError* source() const { return nullptr; }

  const std::string& text_value() const { return text_; }
  int os_code() const { return os_.code; }  // the errno of Io, 0 otherwise
  uint64_t timeout() const { return number_; }
  const std::string& from() const { return from_; }
  const std::string& to() const { return to_; }
  const std::string& reason() const { return reason_; }

 private:
  Kind kind_ = Kind::InternalError;
  std::string text_;       // one-text variants
  uint64_t number_ = 0;    // timeout / max_attempts
  std::string from_, to_, reason_;
  OsError os_;
};

ApiResponse api_response_from_error(const TcpClientError& e);

// The error as the one failure the shell answers with: the failure answer of
// api_response_from_error as its coded record, the display text as its
// message, the errno of an Io error.
korbi::Error to_failure(const TcpClientError& e);

// A command's result: an answer (resolves, also for the refusals of a
// command's own input checks) or a failure (rejects with its coded record).
using CommandResult = korbi::Result<ApiResponse>;

// ---- connection states ----------------------------------------------------

enum class ConnectionState : uint8_t { Disconnected = 0, Connecting = 1, Connected = 2, Closed = 3 };

std::string_view connection_state_name(ConnectionState s);   // "disconnected", ...
std::string_view connection_state_member(ConnectionState s); // "Disconnected", ...

// ---- texts -----------------------------------------------------------------

// Elapsed times: "1.5s", "250.3ms", "12µs", "80ns".
std::string format_duration(std::chrono::nanoseconds d);
std::string format_duration_since(std::chrono::steady_clock::time_point start);

// A text in double quotes, with quotes, backslashes and control characters
// escaped.
using korbi::debug_quote;

}  // namespace velantor::socket_detail
