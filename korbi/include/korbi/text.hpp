// Texts at the host's edges. Everything that leaves the host as a JSON string
// must be UTF-8, and everything that reaches a log line must stay on that
// line: these are the only helpers for either, used by every service.
#pragma once

#include <string>
#include <string_view>

namespace korbi {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each maximal ill-formed part replaced by one U+FFFD.
std::string utf8_lossy(std::string_view text);

// `text` fit for one log line: ill-formed UTF-8 becomes U+FFFD, and control
// characters (C0, DEL, C1, U+2028 and U+2029) are written as escapes ("\n",
// "\r", "\t", "\u{1b}"), so outside text can never start a line of its own.
// Backslashes stay as they are.
std::string log_safe(std::string_view text);

}  // namespace korbi
