// Files the host reads and writes for the page and for itself. Every
// service goes through these helpers, so each file is treated the same
// whichever command touched it:
//
//  - reading takes regular files only (a device, FIFO or directory is
//    refused before anything could block on it) and never more than a limit
//    into memory;
//  - writing replaces a file atomically, keeps its permissions and owner,
//    and writes through a symbolic link to the file it names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korbi {

// The most a command reads of a file into memory.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{32} << 20;

// A file that could not be read or written. what() is a complete sentence
// for the page ("failed to read /dev/zero: not a regular file").
class FileError : public std::runtime_error {
 public:
  enum class Kind { NotFound, NotRegular, TooLarge, System };
  FileError(Kind kind, int error, const std::string& text) : std::runtime_error(text), kind_(kind), error_(error) {}
  Kind kind() const { return kind_; }
  int error() const { return error_; }  // errno, 0 when the cause is not the system's

 private:
  Kind kind_;
  int error_;
};

// The whole content of the regular file at `path`, at most `max_bytes`.
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes = kMaxReadBytes);

// Replaces the file at `path` by `bytes`: a temporary file beside the target
// is written, flushed to disk and renamed over it, so a crash or a full disk
// leaves the previous content whole. An existing file keeps its mode and
// owner; a new one gets the usual mode (0666 less the umask). A symbolic link
// stays a link and the file it names is replaced. Anything other than a
// regular file at the target is refused. Throws FileError.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` to the file at `path`, creating it (mode 0666 less the
// umask) when missing. Throws FileError.
void append_file(const std::filesystem::path& path, std::string_view bytes);

// Marks every descriptor above standard error close-on-exec, so that a
// process the host execs (its own restart) inherits none of them: neither
// ours nor those that libraries opened without the flag.
void mark_descriptors_cloexec();

}  // namespace korbi
