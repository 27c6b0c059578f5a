/*
 * Holds the service's texts and error values: the JSON form of an ApiResponse, errno kind names,
 * the TcpClientError factories with their status codes and display and debug texts, the mapping to
 * the app's coded failure, the state names and the duration format. Each TcpClientError kind finds
 * its name, status, display prefix and failure kind in one table, so status(), display() and
 * to_failure() agree for a kind.
 */
#include "texts.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velantor::socket_detail {

korbi::Json api_response_serialize(const ApiResponse& r) {
  korbi::Json j = korbi::Json::object();
  j["code"] = r.code;
  j["message"] = r.message;
  // data is always present in the JSON: null when the response has none.
  j["data"] = r.data ? *r.data : korbi::Json(nullptr);
  return j;
}

// ---- operating-system errors ----------------------------------------------

std::string_view error_kind_name(int err) {
  // Maps an errno value to a kind name; any value not listed gives "Uncategorized", and EACCES and
  // EPERM share "PermissionDenied".
  switch (err) {
    case E2BIG: return "ArgumentListTooLong";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EBUSY: return "ResourceBusy";
    case ECONNABORTED: return "ConnectionAborted";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EDEADLK: return "Deadlock";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EEXIST: return "AlreadyExists";
    case EFBIG: return "FileTooLarge";
    case EHOSTUNREACH: return "HostUnreachable";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case EISDIR: return "IsADirectory";
    case ELOOP: return "FilesystemLoop";
    case ENOENT: return "NotFound";
    case ENOMEM: return "OutOfMemory";
    case ENOSPC: return "StorageFull";
    case ENOSYS: return "Unsupported";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case ENETDOWN: return "NetworkDown";
    case ENETUNREACH: return "NetworkUnreachable";
    case ENOTCONN: return "NotConnected";
    case ENOTDIR: return "NotADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EPIPE: return "BrokenPipe";
    case EROFS: return "ReadOnlyFilesystem";
    case ESPIPE: return "NotSeekable";
    case ESTALE: return "StaleNetworkFileHandle";
    case ETIMEDOUT: return "TimedOut";
    case ETXTBSY: return "ExecutableFileBusy";
    case EXDEV: return "CrossesDevices";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EAGAIN: return "WouldBlock";
    default: return "Uncategorized";
  }
}

OsError OsError::from_errno(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in `buf`.
  const char* desc = strerror_r(err, buf, sizeof buf);
  OsError e;
  e.code = err;
  // The text ends in " (os error N)", the suffix that debug() cuts off again to print the bare
  // description.
  e.text = std::string(desc) + " (os error " + std::to_string(err) + ")";
  e.kind = std::string(error_kind_name(err));
  return e;
}

// No code is set here; debug() prints an Io error in its Custom form only when its code is 0.
OsError OsError::custom(std::string kind, std::string text) {
  OsError e;
  e.kind = std::move(kind);
  e.text = std::move(text);
  return e;
}

// ---- the service's error -------------------------------------------------

TcpClientError TcpClientError::io(OsError e) {
  TcpClientError r;
  r.kind_ = Kind::Io;
  r.os_ = std::move(e);
  return r;
}

TcpClientError TcpClientError::text(Kind kind, std::string text) {
  TcpClientError r;
  r.kind_ = kind;
  r.text_ = std::move(text);
  return r;
}

// number_ holds the timeout in ms here and the attempt limit in max_reconnect_attempts; kind_
// tells which.
TcpClientError TcpClientError::connection_timeout(uint64_t timeout_ms, std::string reason) {
  TcpClientError r;
  r.kind_ = Kind::ConnectionTimeout;
  r.number_ = timeout_ms;
  r.reason_ = std::move(reason);
  return r;
}

TcpClientError TcpClientError::invalid_state(std::string from, std::string to, std::string reason) {
  TcpClientError r;
  r.kind_ = Kind::InvalidState;
  r.from_ = std::move(from);
  r.to_ = std::move(to);
  r.reason_ = std::move(reason);
  return r;
}

TcpClientError TcpClientError::max_reconnect_attempts(uint32_t max_attempts, std::string reason) {
  TcpClientError r;
  r.kind_ = Kind::MaxReconnectAttemptsReached;
  r.number_ = max_attempts;
  r.reason_ = std::move(reason);
  return r;
}

TcpClientError TcpClientError::client_not_found() {
  return text(Kind::ClientNotFound, "No TCP client found. Please create a client first.");
}

namespace {
using korbi::ErrorKind;

struct KindInfo {
  const char* name;
  int32_t status;
  const char* prefix;  // display prefix of the one-text variants
  ErrorKind failure;   // the kind of failure it is
};

const KindInfo& info(TcpClientError::Kind k) {
  static const KindInfo table[] = {
      {"Io", 500, "", ErrorKind::Io},
      {"InvalidAddress", 400, "Invalid address: ", ErrorKind::InvalidInput},
      {"ConnectionFailed", 502, "Connection failed: ", ErrorKind::Unavailable},
      {"ConnectionTimeout", 504, "", ErrorKind::Timeout},
      {"NotConnected", 409, "Not connected: ", ErrorKind::InvalidState},
      {"SendFailed", 500, "Send failed: ", ErrorKind::Io},
      {"InvalidState", 409, "", ErrorKind::InvalidState},
      {"ReconnectDisabled", 403, "Reconnect disabled: ", ErrorKind::Denied},
      {"MaxReconnectAttemptsReached", 503, "", ErrorKind::Unavailable},
      {"ClientNotFound", 404, "Client not found: ", ErrorKind::NotFound},
      {"InternalError", 500, "Internal error: ", ErrorKind::Internal},
      {"ConfigurationError", 400, "Configuration error: ", ErrorKind::InvalidInput},
      {"NetworkError", 502, "Network error: ", ErrorKind::Unavailable},
      {"ProtocolError", 422, "Protocol error: ", ErrorKind::InvalidInput},
      {"ResourceExhausted", 429, "Resource exhausted: ", ErrorKind::Unavailable},
  };
  // The table is read by the kind's integer value, so each row must stay at the position of its
  // Kind enumerator.
  return table[static_cast<int>(k)];
}
}  // namespace

int32_t TcpClientError::status() const { return info(kind_).status; }

// The four kinds with their own fields build their own text; every other kind is its table prefix
// plus text_, e.g. client_not_found() displays "Client not found: No TCP client found. Please
// create a client first.".
std::string TcpClientError::display() const {
  switch (kind_) {
    case Kind::Io: return os_.text;
    case Kind::ConnectionTimeout:
      return "Connection timeout after " + std::to_string(number_) + "ms: " + reason_;
    case Kind::InvalidState:
      return "Invalid state transition from " + from_ + " to " + to_ + ": " + reason_;
    case Kind::MaxReconnectAttemptsReached:
      return "Max reconnect attempts (" + std::to_string(number_) + ") reached: " + reason_;
    default: return info(kind_).prefix + text_;
  }
}

std::string TcpClientError::debug() const {
  std::string name = info(kind_).name;
  switch (kind_) {
    case Kind::Io:
      // For an OS error the message drops the " (os error N)" suffix that from_errno added, since
      // the code is printed on its own; when rfind finds no suffix, substr keeps the whole text.
      if (os_.code != 0)
        return name + "(Os { code: " + std::to_string(os_.code) + ", kind: " + os_.kind +
               ", message: " + debug_quote(os_.text.substr(0, os_.text.rfind(" (os error "))) + " })";
      return name + "(Custom { kind: " + os_.kind + ", error: " + debug_quote(os_.text) + " })";
    case Kind::ConnectionTimeout:
      return name + " { timeout: " + std::to_string(number_) + ", reason: " + debug_quote(reason_) + " }";
    case Kind::InvalidState:
      return name + " { from: " + debug_quote(from_) + ", to: " + debug_quote(to_) +
             ", reason: " + debug_quote(reason_) + " }";
    case Kind::MaxReconnectAttemptsReached:
      return name + " { max_attempts: " + std::to_string(number_) + ", reason: " + debug_quote(reason_) + " }";
    default: return name + "(" + debug_quote(text_) + ")";
  }
}

// The response takes its code from the kind's status, e.g. 404 for ClientNotFound, and carries no
// data.
ApiResponse api_response_from_error(const TcpClientError& e) { return {e.status(), e.display(), std::nullopt}; }

korbi::Error to_failure(const TcpClientError& e) {
  ApiResponse answer = api_response_from_error(e);
  // Only Io errors pass their OS code on; every other kind passes 0.
  const int os_error = e.kind() == TcpClientError::Kind::Io ? e.os_code() : 0;
  return korbi::coded_record(info(e.kind()).failure, answer.code, std::move(answer.message), nullptr, os_error);
}

// ---- connection states ----------------------------------------------------

std::string_view connection_state_name(ConnectionState s) {
  // Read by the enum's integer value, so the names must follow the order Disconnected, Connecting,
  // Connected, Closed.
  static constexpr std::string_view names[] = {"disconnected", "connecting", "connected", "closed"};
  return names[static_cast<int>(s)];
}

std::string_view connection_state_member(ConnectionState s) {
  static constexpr std::string_view names[] = {"Disconnected", "Connecting", "Connected", "Closed"};
  return names[static_cast<int>(s)];
}

// ---- texts -----------------------------------------------------------------

std::string format_duration(std::chrono::nanoseconds d) {
  // A negative duration is shown as 0ns.
  uint64_t ns = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
  uint64_t unit;
  int digits;
  const char* suffix;
  // Picks the largest unit the value reaches and prints a trimmed decimal fraction: 1500000 ns is
  // 1 ms with remainder 500000, printed "1.5ms"; 1002000 ns leaves 2000, padded to "002000" and
  // trimmed to "1.002ms"; 999 ns gives "999ns".
  if (ns >= 1'000'000'000) unit = 1'000'000'000, digits = 9, suffix = "s";
  else if (ns >= 1'000'000) unit = 1'000'000, digits = 6, suffix = "ms";
  else if (ns >= 1'000) unit = 1'000, digits = 3, suffix = "µs";
  else return std::to_string(ns) + "ns";

  std::string out = std::to_string(ns / unit);
  if (uint64_t rem = ns % unit) {
    std::string frac = std::to_string(rem);
    // Padding on the left to the unit's digit count keeps the fraction's leading zeros, which the
    // trim of trailing zeros below leaves in place.
    frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + suffix;
}

std::string format_duration_since(std::chrono::steady_clock::time_point start) {
  // Measured on steady_clock, so changes to the wall clock don't affect the logged times.
  return format_duration(std::chrono::steady_clock::now() - start);
}


}  // namespace velantor::socket_detail
