// JSON entering the host. Every place JSON comes in from outside (a page's
// message, a line of the harness, a settings or store file, the
// single-instance hand-over) parses it here, under a size and a nesting
// limit: a value nested deeper than the limit would overflow the stack of
// the code that copies, compares or writes it later, and a huge one would
// exhaust memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "korbi/core.hpp"

namespace korbi {

struct JsonLimits {
  std::size_t max_bytes;  // of the text
  int max_depth;          // arrays and objects inside each other
};

// A page's message or a harness line: byte arrays of a few MiB travel as
// JSON numbers, so the size allows for them.
inline constexpr JsonLimits kMessageLimits{std::size_t{32} << 20, 128};
// Settings and store files.
inline constexpr JsonLimits kFileLimits{std::size_t{16} << 20, 128};

// Parses `text` within `limits`. Text that is not JSON or goes past a limit
// throws a Failure (InvalidInput) whose text says which ("invalid JSON: …"),
// for the page or the log.
Json parse_json(std::string_view text, const JsonLimits& limits);

// Reads and parses a regular file within `limits` (its size included).
// Throws the Failure of read_regular_file (korbi/files.hpp) when the file
// cannot be read, and that of parse_json, the path in front, when it is not
// JSON within the limits.
Json read_json_file(const std::filesystem::path& path, const JsonLimits& limits);

}  // namespace korbi
