// Decoding of the TCP client service's command arguments, on the shell's
// one decoder (korbi/args.hpp): a failure throws korbi::Failure with the
// complete refusal text "invalid args `key` for command `cmd`: reason".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "korbi/args.hpp"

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

// The record under `payload`, with its own field names.
CreateTcpClientRequest decode_create_request(const korbi::Args& args);

}  // namespace velantor::socket_detail
