// The application logger: the line format, the record filter, the log file
// and its rotation and pruning.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korbi/log.hpp"
#include "korbi/shell.hpp"

namespace velantor {

// The record filter: errors always pass; other records pass unless their
// target belongs to the windowing layer's platform module.
inline constexpr std::string_view kPlatformTargetPrefix = "korbi::platform";
bool log_target_filter(korbi::log::Level level, std::string_view target);

struct LoggerConfig {
  std::filesystem::path folder;           // logs/velantor
  std::string package_name = "Velantor";  // names the file
  korbi::log::Level level = korbi::log::Level::Debug;
  bool to_stdout = true;  // the harness keeps stdout for its protocol
  bool to_stderr = true;
  korbi::App* app = nullptr;  // pages get every line as "log://log"
};

// Builds the logger: creates the folder, rotates the file when due, opens it.
// Throws std::runtime_error when any of that fails.
korbi::log::Logger build_logger(const LoggerConfig& config);

// The current application log file, once the logger is built (pruning keeps it).
std::optional<std::filesystem::path> current_log_file();

// Deletes the oldest regular files of `folder` until `keep` remain; the file
// the running process writes is never deleted. Entries that cannot be read
// are passed over; the first deletion that fails ends pruning. Silent.
// `after_listing` runs once the folder is listed (tests change the folder
// there).
void prune_log_files(const std::filesystem::path& folder, size_t keep = 10,
                     const std::function<void()>& after_listing = {});

// One formatted line: "[date][time][LEVEL][target] message". Control
// characters in the target and the message are escaped (korbi::log_safe).
std::string format_line(korbi::log::Level level, std::string_view target, std::string_view message);

}  // namespace velantor
