// An absolute address taken apart, read the way the HTTPS client reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velantor {

struct Url {
  std::string text;  // as given
  std::string scheme, host, path;
  std::optional<uint16_t> port;
  // Throws std::invalid_argument for text that is not an absolute URL.
  static Url parse(std::string_view text);
  bool operator==(const Url&) const = default;
};

}  // namespace velantor
