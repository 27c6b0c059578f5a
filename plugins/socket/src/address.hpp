// Literal socket addresses: "a.b.c.d:port" or "[v6(%scope)]:port". No name
// resolution.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velantor::socket_detail {

struct LiteralAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
  uint32_t scope_id = 0;
  uint16_t port = 0;
  // The standard text form: "127.0.0.1:80", "[::1]:80", "[fe80::1%2]:80".
  std::string text() const;
};

std::optional<LiteralAddress> parse_socket_address(std::string_view text);

}  // namespace velantor::socket_detail
