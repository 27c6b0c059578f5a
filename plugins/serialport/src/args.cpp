/*
 * Implements Args, which reads named values from a command's JSON argument record. On a missing or
 * wrongly typed value it throws ArgError, with the "invalid args `key` for command `cmd`: reason"
 * text built by fail(). Lookups go through find, which treats a record that is not an object as
 * having no keys. required turns absence into a failure, and each optional_ reader returns nullopt
 * for both an absent key and null. Unsigned numbers are checked by korbi::decode_unsigned against
 * the type's maximum.
 */
#include "args.hpp"

#include <limits>

#include "korbi/decode.hpp"

namespace velantor::serial {
namespace {

using korbi::invalid_type;
using korbi::Json;

std::optional<uint64_t> unsigned_value(const Json& v, uint64_t max, const std::string& name, std::string& reason) {
  return korbi::decode_unsigned(v, max, name, reason);
}

}  // namespace

const Json* Args::find(const char* key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Args::fail(const char* key, const std::string& reason) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

const Json& Args::required(const char* key) const {
  const Json* v = find(key);
  // fail always throws, so *v is reached only when the key was found.
  if (v == nullptr) fail(key, "command " + command_ + " missing required key " + key);
  return *v;
}

std::string Args::text(const char* key) const {
  const Json& v = required(key);
  if (!v.is_string()) fail(key, invalid_type(v, "a string"));
  return v.get<std::string>();
}

uint32_t Args::u32(const char* key) const {
  const Json& v = required(key);
  std::string reason;
  auto n = unsigned_value(v, std::numeric_limits<uint32_t>::max(), "u32", reason);
  if (!n) fail(key, reason);
  return static_cast<uint32_t>(*n);
}

std::optional<uint64_t> Args::optional_u64(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  std::string reason;
  auto n = unsigned_value(*v, std::numeric_limits<uint64_t>::max(), "u64", reason);
  if (!n) fail(key, reason);
  return n;
}

std::optional<bool> Args::optional_bool(const char* key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) fail(key, invalid_type(*v, "a boolean"));
  return v->get<bool>();
}

std::vector<uint8_t> Args::bytes(const char* key) const {
  const Json& v = required(key);
  if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
  std::vector<uint8_t> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    std::string reason;
    // Each element must be an unsigned number up to 255, and the first bad element fails the whole
    // key.
    auto n = unsigned_value(e, 255, "u8", reason);
    if (!n) fail(key, reason);
    out.push_back(static_cast<uint8_t>(*n));
  }
  return out;
}

std::optional<size_t> Args::optional_variant(const char* key, const char* type_name,
                                             std::initializer_list<const char*> variants) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  std::string name;
  if (v->is_string()) {
    name = v->get<std::string>();
  } else if (v->is_object()) {
    // The {"Name": null} form needs exactly one key, and its value must be null.
    if (v->size() != 1) fail(key, "invalid value: map, expected map with a single key");
    name = v->begin().key();
    if (!v->begin().value().is_null()) fail(key, invalid_type(v->begin().value(), "unit variant"));
  } else {
    fail(key, invalid_type(*v, std::string("enum ") + type_name));
  }
  size_t i = 0;
  std::string expected;
  for (const char* variant : variants) {
    // Matching is exact and case-sensitive: for variants {"None", "Odd"}, the name "Odd" gives 1.
    if (name == variant) return i;
    // The expected list grows as matching goes, so on failure it names every variant, as "`None`,
    // `Odd`".
    expected += (i == 0 ? "`" : ", `") + std::string(variant) + "`";
    ++i;
  }
  // fail always throws, so control never reaches the end of the function without a return.
  fail(key, "unknown variant `" + name + "`, expected one of " + expected);
}

}  // namespace velantor::serial
