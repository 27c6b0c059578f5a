// The one failure of native code. Every service reports a failure as an
// Error: what kind of failure it was, the text the caller shows or answers
// with, the system's error number when there was one, and, where the page
// reads a record rather than a text, that record (`detail`).
//
// Code that can go on after a failure returns it in a Result<T>, which holds
// either a value or an Error; code that ends early throws it as a Failure.
// One function of the shell (korbi::failure_answer, korbi/core.hpp) turns an
// Error into what a command answers; korbi/API.md lists the shapes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace korbi {

using Json = nlohmann::ordered_json;

enum class ErrorKind {
  InvalidInput,  // the caller's input does not qualify (an argument, JSON, a path that is no regular file)
  NotFound,      // nothing at the given name: a file, a command, a port, a client
  Io,            // the operating system refused or failed (see os_error)
  Crypto,        // sealing, opening or checking a signature failed
  Unavailable,   // a window, device, peer or service is not there (any more), or cannot be reached
  TooLarge,      // past a size limit
  Timeout,       // a time limit ran out
  Cancelled,     // stopped on request (the application is closing, a newer call)
  InvalidState,  // the call does not fit the present state (already connecting, not connected)
  Denied,        // the caller may not make this call (no grant, not the application's own page)
  Internal,      // a fault of the host itself: nothing the caller did
};

struct Error {
  ErrorKind kind = ErrorKind::Io;
  std::string message;
  int os_error = 0;  // errno, when the failure came with one
  // Null: the page is answered `message`. Otherwise the record the page is
  // answered instead, `message` included (see coded_record, kind_record).
  Json detail;
};

// A failure the page reads as the record {kind, message}: `name` is the kind
// as the page knows it ("refused", "timeout", "verify", …).
inline Error kind_record(ErrorKind kind, std::string_view name, std::string message) {
  Json record = Json::object();
  record["kind"] = name;
  record["message"] = message;
  return Error{kind, std::move(message), 0, std::move(record)};
}

// A failure the page reads as the coded record {code, message, data} (the
// TCP client service's answers).
inline Error coded_record(ErrorKind kind, int32_t code, std::string message, Json data = nullptr,
                          int os_error = 0) {
  Json record = Json::object();
  record["code"] = code;
  record["message"] = message;
  record["data"] = std::move(data);
  return Error{kind, std::move(message), os_error, std::move(record)};
}

// An Error thrown: what a command that cannot go on throws. what() is the
// error's message.
class Failure : public std::exception {
 public:
  explicit Failure(Error error) : error_(std::move(error)) {}
  Failure(ErrorKind kind, std::string message, int os_error = 0) : error_{kind, std::move(message), os_error, {}} {}

  const Error& error() const noexcept { return error_; }
  ErrorKind kind() const noexcept { return error_.kind; }
  const char* what() const noexcept override { return error_.message.c_str(); }

 private:
  Error error_;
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
    return Result(Error{kind, std::move(message), os_error, {}});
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
    return Result(Error{kind, std::move(message), os_error, {}});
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
