// The TCP client service's logger: one record per line under the service's
// target, "[component] message".
#pragma once

#include <string_view>

#include "korbi/log.hpp"

namespace velantor::socket_detail {

// Every record of the service carries this target (and module path); log
// readers filter the service's lines by it, so the text stays as it is
// although no module of that name exists in this code.
inline constexpr std::string_view kLogTarget = "korbi_plugin_socket::logger";

// Writes "[component] message" under the service's target.
void socket_log(korbi::log::Level level, std::string_view component, std::string_view message);

inline bool log_on(korbi::log::Level level) { return korbi::log::enabled(level); }
inline void log_error(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Error, c, m); }
inline void log_warn(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Warn, c, m); }
inline void log_info(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Info, c, m); }
inline void log_debug(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Debug, c, m); }
inline void log_trace(std::string_view c, std::string_view m) { socket_log(korbi::log::Level::Trace, c, m); }

// Builds the message only when the level is on.
#define VELANTOR_SOCKET_LOG(level, component, expr)                                    \
  do {                                                                                 \
    if (::velantor::socket_detail::log_on(::korbi::log::Level::level))                 \
      ::velantor::socket_detail::socket_log(::korbi::log::Level::level, component, expr); \
  } while (0)

}  // namespace velantor::socket_detail
