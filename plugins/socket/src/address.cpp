/*
 * Turns literal IPv4 "a.b.c.d:port" or bracketed IPv6 "[addr%scope]:port" text into a
 * LiteralAddress without name lookup, and prints one back in the same shape. Parsing splits host
 * from port, reads the port and any scope with a strict decimal reader, then hands the host text
 * to inet_pton.
 */
#include "address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace velantor::socket_detail {
namespace {

// Decimal digits only, no sign, value within `max`; leading zeros are
// allowed as in "0080".
std::optional<uint64_t> parse_decimal(std::string_view s, uint64_t max) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking against max after every digit keeps v at most the bound, so with the bounds used
    // here (at most UINT32_MAX) the next v * 10 cannot wrap.
    if (v > max) return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<LiteralAddress> parse_socket_address(std::string_view text) {
  LiteralAddress a;
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The closing bracket must be followed directly by ':' and a port; "[::1]" and "[::1]x80" are
    // refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    a.v6 = true;
    if (auto pct = host.find('%'); pct != std::string_view::npos) {
      auto scope = parse_decimal(host.substr(pct + 1), UINT32_MAX);
      if (!scope) return std::nullopt;
      a.scope_id = static_cast<uint32_t>(*scope);
      host = host.substr(0, pct);
    }
  } else {
    // The last colon splits host from port, so an unbracketed "::1:80" gives host "::1", which the
    // IPv4 parse below refuses.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }

  auto p = parse_decimal(port, UINT16_MAX);
  if (!p) return std::nullopt;
  a.port = static_cast<uint16_t>(*p);

  std::string h(host);
  if (h.empty() || h.find('\0') != std::string::npos) return std::nullopt;
  if (a.v6) {
    if (inet_pton(AF_INET6, h.c_str(), a.bytes.data()) != 1) return std::nullopt;
  } else {
    if (inet_pton(AF_INET, h.c_str(), a.bytes.data()) != 1) return std::nullopt;
  }
  return a;
}

std::string LiteralAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (!v6) {
    inet_ntop(AF_INET, bytes.data(), buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port);
  }
  inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  std::string out = "[" + std::string(buf);
  // A zero scope is left out, so "[fe80::1]:80" prints without a '%' part.
  if (scope_id != 0) out += "%" + std::to_string(scope_id);
  return out + "]:" + std::to_string(port);
}

}  // namespace velantor::socket_detail
