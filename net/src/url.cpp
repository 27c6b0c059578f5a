// Addresses parsed with libcurl's URL parser. See velantor/url.hpp.
#include "velantor/url.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <new>
#include <stdexcept>

namespace velantor {

// The CURLU handle below is released by curl_url_cleanup on every exit, including each of the
// throws.
Url Url::parse(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
  if (!h) throw std::bad_alloc();
  const std::string s(text);
  // An embedded NUL is refused first: c_str() would cut the text there, and libcurl would parse
  // only the prefix.
  if (s.find('\0') != std::string::npos || curl_url_set(h.get(), CURLUPART_URL, s.c_str(), 0) != CURLUE_OK)
    throw std::invalid_argument("invalid address: " + s);
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(h.get(), which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  Url u;
  u.text = s;
  u.scheme = part(CURLUPART_SCHEME).value_or("");
  u.host = part(CURLUPART_HOST).value_or("");
  // When libcurl reports no path, "/" is used.
  u.path = part(CURLUPART_PATH).value_or("/");
  if (const auto port = part(CURLUPART_PORT)) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The port must be only digits and at most 65535, so "8080x" (end stops early) and "70000"
    // both make the address invalid.
    if (ec != std::errc() || end != port->data() + port->size() || value > 65535)
      throw std::invalid_argument("invalid address: " + s);
    u.port = static_cast<uint16_t>(value);
  }
  // Both scheme and host are required, and this is checked after the port.
  if (u.scheme.empty() || u.host.empty()) throw std::invalid_argument("invalid address: " + s);
  return u;
}

}  // namespace velantor
