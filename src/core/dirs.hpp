// Everything the application keeps on disk lives beside its executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velantor {

// The directory of the running executable. Throws std::runtime_error
// ("failed to get resource dir: ...") when it cannot be determined.
std::filesystem::path resource_dir();
// resource_dir()/logs, and /<dirname> when given.
std::filesystem::path log_dir(const std::optional<std::string>& dirname = std::nullopt);
// resource_dir()/config.json, whether or not it exists.
std::filesystem::path config_path();
// True when `a` was last written earlier than `b` (false when equal or unreadable).
bool log_file_order(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velantor
