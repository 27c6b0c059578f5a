/*
 * Forwards each message to the korbi log writer at a fixed level, always tagged with the target
 * kAppTarget so the application's records can be told apart from the shell's.
 */
#include "core/app_log.hpp"

namespace velantor {

using korbi::log::Level;

void log_info(std::string_view message) { korbi::log::write(Level::Info, kAppTarget, message); }
void log_debug(std::string_view message) { korbi::log::write(Level::Debug, kAppTarget, message); }
void log_warn(std::string_view message) { korbi::log::write(Level::Warn, kAppTarget, message); }
void log_error(std::string_view message) { korbi::log::write(Level::Error, kAppTarget, message); }
void log_trace(std::string_view message) { korbi::log::write(Level::Trace, kAppTarget, message); }

}  // namespace velantor
