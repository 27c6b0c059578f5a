/*
 * Turns a command's JSON arguments into typed values, and turns a handler's outcome into one
 * answer. Args looks keys up through find, required and optional. Each typed getter runs a value_*
 * decoder through under, so any refusal is rethrown by fail as an InvalidInput Failure whose text
 * arg_refusal builds from key, command and reason. settle runs a handler body and hands its value
 * to Reply::ok, or its exception to answer_exception.
 */
#include "korbi/args.hpp"

#include <limits>

#include "korbi/decode.hpp"

namespace korbi {

// Example: key "path", command "read" and reason "missing" give "invalid args `path` for command
// `read`: missing".
std::string arg_refusal(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

const Json* Args::find(const char* key) const {
  // A call with null arguments reads as one with no keys: optional keys come back absent and
  // required ones are refused.
  if (args_.is_null()) return nullptr;
  // Any other non-object payload refuses every key lookup, even an optional one.
  if (!args_.is_object())
    fail(key, "command " + command_ + " expected a value for key " + key + " but the IPC call used a bytes payload");
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

const Json& Args::required(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr) fail(key, "command " + command_ + " missing required key " + key);
  return *v;
}

const Json* Args::optional(const char* key) const {
  const Json* v = find(key);
  // An explicit null counts the same as a missing key.
  return v == nullptr || v->is_null() ? nullptr : v;
}

void Args::fail(const char* key, const std::string& reason) const {
  throw Failure(ErrorKind::InvalidInput, arg_refusal(key, command_, reason));
}

namespace {

// Runs a single-value decoder, moving its reason under the argument's key.
template <class Fn>
auto under(const Args& a, const char* key, Fn fn) -> decltype(fn()) {
  // Only Failure is caught: its message becomes the reason under the key and its kind becomes
  // InvalidInput. Other exceptions pass through unchanged.
  try {
    return fn();
  } catch (const Failure& e) {
    a.fail(key, e.what());
  }
}

}  // namespace

std::string value_text(const Json& v) {
  if (!v.is_string()) throw Failure(ErrorKind::InvalidInput, invalid_type(v, "a string"));
  return v.get<std::string>();
}

uint64_t value_unsigned(const Json& v, uint64_t max, std::string_view what) {
  auto n = decode_unsigned(v, max, what);
  if (!n) throw Failure(n.error());
  return n.value();
}

std::vector<uint8_t> value_bytes(const Json& v) {
  if (!v.is_array()) throw Failure(ErrorKind::InvalidInput, invalid_type(v, "a sequence"));
  std::vector<uint8_t> out;
  out.reserve(v.size());
  // Each element must fit in 0..255; in [1, 256] the second element is refused and no vector is
  // returned.
  for (const Json& e : v) out.push_back(static_cast<uint8_t>(value_unsigned(e, 255, "u8")));
  return out;
}

std::string Args::text(const char* key) const {
  const Json& v = required(key);
  return under(*this, key, [&] { return value_text(v); });
}

std::optional<std::string> Args::optional_text(const char* key) const {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  return under(*this, key, [&] { return value_text(*v); });
}

bool Args::boolean(const char* key) const {
  const Json& v = required(key);
  if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::optional<bool> Args::optional_bool(const char* key) const {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

uint32_t Args::u32(const char* key) const {
  const Json& v = required(key);
  // value_unsigned is given the uint32 maximum as its bound before the cast.
  return static_cast<uint32_t>(
      under(*this, key, [&] { return value_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32"); }));
}

std::optional<uint64_t> Args::optional_u64(const char* key) const {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  return under(*this, key, [&] { return value_unsigned(*v, std::numeric_limits<uint64_t>::max(), "u64"); });
}

int64_t Args::i64(const char* key) const {
  const Json& v = required(key);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(v.get<uint64_t>());
  // fail always throws, so floats, strings and other types never reach the end of the function.
  fail(key, invalid_type(v, "i64"));
}

std::vector<uint8_t> Args::bytes(const char* key) const {
  const Json& v = required(key);
  return under(*this, key, [&] { return value_bytes(v); });
}

std::vector<std::string> Args::texts(const char* key) const {
  const Json& v = required(key);
  if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  // One non-string element refuses the whole list, under the list's key.
  for (const Json& e : v) out.push_back(under(*this, key, [&] { return value_text(e); }));
  return out;
}

std::optional<size_t> Args::optional_variant(const char* key, const char* type_name,
                                             std::initializer_list<const char*> variants) const {
  const Json* v = optional(key);
  if (!v) return std::nullopt;
  std::string name;
  // A variant arrives as its name or as a single-key object with a null value. With variants {"a",
  // "b"}, both "b" and {"b": null} give 1, while "c" is refused with "unknown variant `c`,
  // expected one of `a`, `b`".
  if (v->is_string()) {
    name = v->get<std::string>();
  } else if (v->is_object()) {
    if (v->size() != 1) fail(key, "invalid value: map, expected map with a single key");
    name = v->begin().key();
    if (!v->begin().value().is_null()) fail(key, invalid_type(v->begin().value(), "unit variant"));
  } else {
    fail(key, invalid_type(*v, std::string("enum ") + type_name));
  }
  size_t i = 0;
  std::string expected;
  for (const char* variant : variants) {
    if (name == variant) return i;
    expected += (i == 0 ? "`" : ", `") + std::string(variant) + "`";
    ++i;
  }
  fail(key, "unknown variant `" + name + "`, expected one of " + expected);
}

void answer_exception(const Reply& reply, std::string_view command, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Failure& e) {
    reply.fail(e.error());
  } catch (const std::exception& e) {
    reply.fail(command_fault(command, e.what()));
  } catch (...) {
    reply.fail(command_fault(command));
  }
}

void settle(const Reply& reply, std::string_view command, const std::function<Json()>& body) {
  Json value;
  try {
    value = body();
  } catch (...) {
    answer_exception(reply, command, std::current_exception());
    return;
  }
  // Outside the try, so only the body's exceptions turn into failures.
  reply.ok(std::move(value));
}

}  // namespace korbi
