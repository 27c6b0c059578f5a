#include "korbi/text.hpp"

#include <cstdint>
#include <cstdio>

namespace korbi {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or 0 when there is none;
// `skip` is then the length of the maximal ill-formed part to replace.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& skip) {
  const auto b = static_cast<unsigned char>(s[i]);
  skip = 1;
  if (b < 0x80) return 1;
  // Continuation bytes needed, and the range of the first one (which rules
  // out overlong forms, surrogates and values above U+10FFFF).
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  std::size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[j]);
    if (k == 0 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) break;
    if (k == need - 1) return static_cast<std::size_t>(need) + 1;
  }
  skip = j - i;
  return 0;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

uint32_t code_point(std::string_view seq) {
  const auto b = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return b;
  uint32_t cp = seq.size() == 2 ? (b & 0x1Fu) : seq.size() == 3 ? (b & 0x0Fu) : (b & 0x07u);
  for (std::size_t k = 1; k < seq.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(seq[k]) & 0x3Fu);
  return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t skip = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_at(text, i, skip);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// Calls `valid` with each well-formed sequence and `invalid` once for each
// ill-formed run the shared mending turns into one U+FFFD.
template <typename Valid, typename Invalid>
void each_sequence(std::string_view text, Valid valid, Invalid invalid) {
  std::size_t skip = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_at(text, i, skip);
    if (n == 0) {
      invalid();
      i += skip;
    } else {
      valid(text.substr(i, n));
      i += n;
    }
  }
}

}  // namespace

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_sequence(
      text, [&](std::string_view seq) { out.append(seq); }, [&] { out += kReplacement; });
  return out;
}

std::string log_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto valid = [&](std::string_view seq) {
    const uint32_t cp = code_point(seq);
    if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F) && cp != 0x2028 && cp != 0x2029) {
      out.append(seq);
      return;
    }
    switch (cp) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
        out += buf;
      }
    }
  };
  each_sequence(text, valid, [&] { out += kReplacement; });
  return out;
}

}  // namespace korbi
