// Files the host reads and writes for the page and for itself. Every
// service goes through these helpers, so each file is treated the same
// whichever command touched it:
//
//  - reading takes regular files only (a device, FIFO or directory is
//    refused before anything could block on it) and never more than a limit
//    into memory;
//  - writing replaces a file atomically, keeps its permissions and owner,
//    and writes through a symbolic link to the file it names.
//
// A file that cannot be read or written throws a Failure whose text is a
// complete sentence for the page ("failed to read /dev/zero: not a regular
// file"), of kind NotFound (nothing at the path or a folder on the way; with
// os_error), InvalidInput (something other than a regular file), TooLarge
// (past the limit) or Io (the system refused; with os_error).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "korbi/result.hpp"

namespace korbi {

// The most a command reads of a file into memory.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{32} << 20;

// The whole content of the regular file at `path`, at most `max_bytes`.
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxReadBytes);

// Replaces the file at `path` by `bytes`: a temporary file beside the target
// is written, flushed to disk and renamed over it, so a crash or a full disk
// leaves the previous content whole. An existing file keeps its mode and
// owner; a new one gets the usual mode (0666 less the umask). A symbolic link
// stays a link and the file it names is replaced. Anything other than a
// regular file at the target is refused.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` to the file at `path`, creating it (mode 0666 less the
// umask) when missing.
void append_file(const std::filesystem::path& path, std::string_view bytes);

// Marks every descriptor above standard error close-on-exec, so that a
// process the host execs (its own restart) inherits none of them: neither
// ours nor those that libraries opened without the flag.
void mark_descriptors_cloexec();

}  // namespace korbi
