// The command boundary: how every service decodes a page command's named
// JSON arguments and how it answers. One decoder and one answer path, so a
// page sees the same texts whichever service it called:
//
//  - a missing or mistyped argument is a Failure (InvalidInput) with the
//    text "invalid args `key` for command `cmd`: reason";
//  - every other failure a service reports is the one korbi::Error, thrown
//    as a Failure or returned in a Result, and answers as failure_answer
//    (korbi/core.hpp) gives it: its text, or its record;
//  - anything else that escapes a command is a fault, answered as
//    "Command <cmd> failed: <what>".
//
// Services throw; `settle` (or the dispatcher, which settles every service
// call) turns the outcome into exactly one answer.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korbi/core.hpp"

namespace korbi {

// "invalid args `key` for command `command`: reason"
std::string arg_refusal(std::string_view key, std::string_view command, std::string_view reason);

// The named arguments of one call. `command` is the name the texts use (the
// part after "|" for services, the whole name for the application's own
// commands). Null arguments count as an empty object; any other value that
// is not an object is a raw payload, which every named argument refuses.
class Args {
 public:
  Args(const Json& args, std::string command) : args_(args), command_(std::move(command)) {}
  // The arguments are looked at where they are: they must outlive the decoder.
  Args(Json&& args, std::string command) = delete;

  const std::string& command() const { return command_; }

  // The value under `key`; nullptr when absent.
  const Json* find(const char* key) const;
  // The value under `key`; refused when absent.
  const Json& required(const char* key) const;
  // Absent and null both give nothing.
  const Json* optional(const char* key) const;

  std::string text(const char* key) const;
  std::optional<std::string> optional_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> optional_bool(const char* key) const;
  uint32_t u32(const char* key) const;
  std::optional<uint64_t> optional_u64(const char* key) const;
  int64_t i64(const char* key) const;
  // A JSON array of numbers 0 to 255.
  std::vector<uint8_t> bytes(const char* key) const;
  std::vector<std::string> texts(const char* key) const;
  // A unit variant of an enumeration, given as its name or as {"Name": null};
  // the result is its index in `variants`. nullopt when missing or null.
  std::optional<size_t> optional_variant(const char* key, const char* type_name,
                                         std::initializer_list<const char*> variants) const;

  // Refuses the call for `key` with `reason`.
  [[noreturn]] void fail(const char* key, const std::string& reason) const;

 private:
  const Json& args_;
  std::string command_;
};

// Decoders of single values with the reasons Args uses, for records nested
// inside an argument. They throw a Failure (InvalidInput) carrying only the
// reason; callers rethrow it through Args::fail under the argument's key.
std::string value_text(const Json& value);
std::vector<uint8_t> value_bytes(const Json& value);
uint64_t value_unsigned(const Json& value, uint64_t max, std::string_view what);

// Runs `body` and answers `reply` with its value, or as the header says.
// `command` names the command in the text of a fault.
void settle(const Reply& reply, std::string_view command, const std::function<Json()>& body);
// The answer for an exception caught at the boundary (as settle gives it): a
// Failure answers its error, anything else is a fault of `command`.
void answer_exception(const Reply& reply, std::string_view command, std::exception_ptr error);

}  // namespace korbi
