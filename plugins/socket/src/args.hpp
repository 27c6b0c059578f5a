// Decoding of the TCP client service's command arguments. A failure gives
// the complete refusal text: "invalid args `key` for command `cmd`: reason".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "korbi/core.hpp"

namespace velantor::socket_detail {

struct CreateTcpClientRequest {
  std::string host;
  uint16_t port = 0;
  std::optional<uint64_t> connect_timeout;
  std::optional<uint64_t> read_timeout;
  std::optional<bool> auto_reconnect;
  std::optional<uint64_t> reconnect_interval;
  std::optional<uint32_t> max_reconnect_attempts;
};

template <class T>
using Decoded = std::variant<T, std::string>;  // the value, or the refusal text

Decoded<CreateTcpClientRequest> decode_create_request(const korbi::Json& args, const std::string& cmd);
Decoded<std::vector<uint8_t>> decode_bytes(const korbi::Json& args, const char* key, const std::string& cmd);
// Missing or null: false.
Decoded<bool> decode_optional_flag(const korbi::Json& args, const char* key, const std::string& cmd);

}  // namespace velantor::socket_detail
