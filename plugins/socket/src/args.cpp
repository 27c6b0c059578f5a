/*
 * Decodes the "payload" object of create_tcp_client into a CreateTcpClientRequest. Every field
 * reason, whether from a missing field, a wrong type or an out-of-range number, is reported
 * through a.fail under the key "payload". Host and port are required, and the other fields treat
 * an absent value and a null value alike.
 */
#include "args.hpp"

#include <limits>

#include "korbi/decode.hpp"

namespace velantor::socket_detail {

using korbi::Json;

CreateTcpClientRequest decode_create_request(const korbi::Args& a) {
  const char* key = "payload";
  const Json& p = a.required(key);
  if (!p.is_object()) a.fail(key, korbi::invalid_type(p, "struct CreateTcpClientRequest"));

  CreateTcpClientRequest r;
  // Each field's reason goes out under the argument's key.
  auto field = [&](const char* name, auto decode) {
    try {
      return decode(p.at(name));
    } catch (const korbi::Failure& e) {
      a.fail(key, e.what());
    }
  };
  // Gives nullopt for an absent or null field; any other value must be an unsigned number no
  // greater than max.
  auto optional_unsigned = [&](const char* name, uint64_t max, const char* what) -> std::optional<uint64_t> {
    if (!p.contains(name) || p.at(name).is_null()) return std::nullopt;
    return field(name, [&](const Json& v) { return korbi::value_unsigned(v, max, what); });
  };

  // Required fields.
  if (!p.contains("host")) a.fail(key, "missing field `host`");
  r.host = field("host", [](const Json& v) { return korbi::value_text(v); });
  if (!p.contains("port")) a.fail(key, "missing field `port`");
  // The u16 bound on the decode makes this cast lossless, so a port of 70000 is refused rather
  // than wrapped.
  r.port = static_cast<uint16_t>(
      field("port", [](const Json& v) { return korbi::value_unsigned(v, std::numeric_limits<uint16_t>::max(), "u16"); }));

  // Optional fields: absent or null count as not given.
  constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();
  r.connect_timeout = optional_unsigned("connect_timeout", u64max, "u64");
  r.read_timeout = optional_unsigned("read_timeout", u64max, "u64");
  if (p.contains("auto_reconnect") && !p.at("auto_reconnect").is_null()) {
    // The type is checked before get<bool>, so a non-boolean is refused with the payload's key.
    if (!p.at("auto_reconnect").is_boolean()) a.fail(key, korbi::invalid_type(p.at("auto_reconnect"), "a boolean"));
    r.auto_reconnect = p.at("auto_reconnect").get<bool>();
  }
  r.reconnect_interval = optional_unsigned("reconnect_interval", u64max, "u64");
  // Bounded to the u32 range, so the narrowing cast keeps the value.
  if (auto n = optional_unsigned("max_reconnect_attempts", std::numeric_limits<uint32_t>::max(), "u32"))
    r.max_reconnect_attempts = static_cast<uint32_t>(*n);
  return r;
}

}  // namespace velantor::socket_detail
