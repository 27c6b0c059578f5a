// Texts shared by every command decoder: how a JSON value that was not
// expected is named, and the debug form of texts used in log lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korbi/core.hpp"

namespace korbi {

// "integer `5`", "string \"abc\"", "sequence", "map", "null", …
std::string describe_unexpected(const Json& value);
// "invalid type: <describe_unexpected>, expected <expected>"
std::string invalid_type(const Json& value, std::string_view expected);
// An unsigned integer of at most `max`; otherwise an InvalidInput error with
// the decoder's reason ("invalid value: …, expected u8" or "invalid type: …").
Result<uint64_t> decode_unsigned(const Json& value, uint64_t max, std::string_view what);

// A text in debug form: in double quotes, with quotes, backslashes and
// control characters escaped.
std::string debug_quote(std::string_view text);
// A list of texts in debug form: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

}  // namespace korbi
