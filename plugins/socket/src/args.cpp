#include "args.hpp"

#include <limits>

#include "korbi/decode.hpp"

namespace velantor::socket_detail {
namespace {

using korbi::invalid_type;
using korbi::Json;

std::optional<uint64_t> as_unsigned(const Json& v, uint64_t max, const char* what, std::string& error) {
  return korbi::decode_unsigned(v, max, what, error);
}

std::string refusal(const char* key, const std::string& cmd, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + cmd + "`: " + reason;
}

std::string missing(const char* key, const std::string& cmd) {
  return refusal(key, cmd, "command " + cmd + " missing required key " + key);
}

}  // namespace

Decoded<CreateTcpClientRequest> decode_create_request(const Json& args, const std::string& cmd) {
  const char* key = "payload";
  if (!args.is_object() || !args.contains(key)) return missing(key, cmd);
  const Json& p = args.at(key);
  if (!p.is_object()) return refusal(key, cmd, invalid_type(p, "struct CreateTcpClientRequest"));

  CreateTcpClientRequest r;
  std::string error;
  auto fail = [&](const std::string& reason) { return Decoded<CreateTcpClientRequest>(refusal(key, cmd, reason)); };

  // Required fields.
  if (!p.contains("host")) return fail("missing field `host`");
  if (!p.at("host").is_string()) return fail(invalid_type(p.at("host"), "a string"));
  r.host = p.at("host").get<std::string>();
  if (!p.contains("port")) return fail("missing field `port`");
  auto port = as_unsigned(p.at("port"), std::numeric_limits<uint16_t>::max(), "u16", error);
  if (!port) return fail(error);
  r.port = static_cast<uint16_t>(*port);

  // Optional fields: absent or null count as not given.
  auto opt_unsigned = [&](const char* name, uint64_t max, const char* what, auto& out) -> bool {
    if (!p.contains(name) || p.at(name).is_null()) return true;
    auto v = as_unsigned(p.at(name), max, what, error);
    if (!v) return false;
    out = static_cast<typename std::remove_reference_t<decltype(out)>::value_type>(*v);
    return true;
  };
  constexpr uint64_t u64max = std::numeric_limits<uint64_t>::max();
  if (!opt_unsigned("connect_timeout", u64max, "u64", r.connect_timeout)) return fail(error);
  if (!opt_unsigned("read_timeout", u64max, "u64", r.read_timeout)) return fail(error);
  if (p.contains("auto_reconnect") && !p.at("auto_reconnect").is_null()) {
    if (!p.at("auto_reconnect").is_boolean()) return fail(invalid_type(p.at("auto_reconnect"), "a boolean"));
    r.auto_reconnect = p.at("auto_reconnect").get<bool>();
  }
  if (!opt_unsigned("reconnect_interval", u64max, "u64", r.reconnect_interval)) return fail(error);
  if (!opt_unsigned("max_reconnect_attempts", std::numeric_limits<uint32_t>::max(), "u32",
                    r.max_reconnect_attempts))
    return fail(error);
  return r;
}

Decoded<std::vector<uint8_t>> decode_bytes(const Json& args, const char* key, const std::string& cmd) {
  if (!args.is_object() || !args.contains(key)) return missing(key, cmd);
  const Json& v = args.at(key);
  if (!v.is_array()) return refusal(key, cmd, invalid_type(v, "a sequence"));
  std::vector<uint8_t> out;
  out.reserve(v.size());
  std::string error;
  for (const Json& e : v) {
    auto b = as_unsigned(e, 255, "u8", error);
    if (!b) return refusal(key, cmd, error);
    out.push_back(static_cast<uint8_t>(*b));
  }
  return out;
}

Decoded<bool> decode_optional_flag(const Json& args, const char* key, const std::string& cmd) {
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) return false;
  const Json& v = args.at(key);
  if (!v.is_boolean()) return refusal(key, cmd, invalid_type(v, "a boolean"));
  return v.get<bool>();
}

}  // namespace velantor::socket_detail
