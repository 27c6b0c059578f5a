/*
 * Builds the text of decoding errors from JSON values. describe_unexpected names a value's kind
 * and quotes scalars. invalid_type and decode_unsigned wrap that name into "invalid type" or
 * "invalid value" messages, and debug_quote and debug_list render strings and string lists with
 * escapes for such messages.
 */
#include "korbi/decode.hpp"

#include <cstdio>

namespace korbi {

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    // A boolean reads as, for example, "boolean `true`", and an integer as "integer `-3`".
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
    // Floats and strings go through dump, so they appear as the JSON library serializes them. A
    // string keeps its JSON quotes and escapes.
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    default: return "unknown value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

// Takes signed or unsigned integer nodes within 0..max. With max 5, the value -1 fails as invalid
// value "integer `-1`", 7 also fails as an invalid value, and 3.0 fails as an invalid type because
// a float is not an integer node.
Result<uint64_t> decode_unsigned(const Json& v, uint64_t max, std::string_view what) {
  using R = Result<uint64_t>;
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // A negative signed value is rejected here, before get<uint64_t> could wrap it into a huge
    // number.
    if (v.is_number_unsigned() || v.get<int64_t>() >= 0) {
      uint64_t n = v.get<uint64_t>();
      if (n <= max) return n;
    }
    return R::failure(ErrorKind::InvalidInput,
                      "invalid value: " + describe_unexpected(v) + ", expected " + std::string(what));
  }
  return R::failure(ErrorKind::InvalidInput, invalid_type(v, what));
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  // Items are joined by ", "; an empty vector gives "[]".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + debug_quote(items[i]);
  return out + "]";
}

}  // namespace korbi
