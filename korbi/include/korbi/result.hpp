// The one way native code reports an expected failure without throwing: a
// Result<T> holds either a value or an Error, which says what kind of failure
// it was and carries the text the caller shows or answers with (as it stands:
// page answers are built from it), and the system's error number when there
// was one. Failures that end a command early are thrown instead.
//
// A service whose failures are a richer record of their own (a status number,
// payload fields) names it as E: the shape stays the same, only the error
// differs.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korbi {

enum class ErrorKind {
  InvalidInput,  // the caller's input does not qualify
  NotFound,      // nothing at the given name or path
  Io,            // the operating system refused or failed (see os_error)
  Crypto,        // sealing or opening data failed
  Unavailable,   // a window, device or service is not there (any more)
};

struct Error {
  ErrorKind kind = ErrorKind::Io;
  std::string message;
  int os_error = 0;  // errno, when the failure came with one
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}
  static Result success(T value) { return Result(std::move(value)); }
  static Result failure(ErrorKind kind, std::string message, int os_error = 0)
    requires std::is_same_v<E, Error>
  {
    return Result(Error{kind, std::move(message), os_error});
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}
  static Result failure(ErrorKind kind, std::string message, int os_error = 0)
    requires std::is_same_v<E, Error>
  {
    return Result(Error{kind, std::move(message), os_error});
  }

  bool ok() const { return !failed_; }
  // Asked as ok() only: statuses used to be optional error texts, where a
  // value meant failure, so `if (status)` would read either way.
  explicit operator bool() const = delete;
  const E& error() const { return error_; }

 private:
  E error_;
  bool failed_ = false;
};

}  // namespace korbi
