// The process-wide logging facade. Records below the maximum level are
// dropped before anything is formatted. The maximum level starts at Off and
// is set when the application attaches its logger, so every record written
// before then reaches no output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korbi::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Logger = std::function<void(const Record&)>;

// True when a record at `level` would reach the attached logger.
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

// Attach the process's logger. Fails (returns false) when one is already attached.
bool attach(Logger logger);
void set_max_level(Level level);
Level max_level();
// Tests only: forget the attached logger and go back to Off.
void reset_for_tests();

const char* level_name(Level level);  // "ERROR", "WARN", ...

}  // namespace korbi::log
