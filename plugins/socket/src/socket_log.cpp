/*
 * Formats one service log record as "[component] message" and writes it under kLogTarget, doing no
 * work when the level is off.
 */
#include "socket_log.hpp"

#include <string>

namespace velantor::socket_detail {

void socket_log(korbi::log::Level level, std::string_view component, std::string_view message) {
  if (!korbi::log::enabled(level)) return;
  std::string line;
  line.reserve(component.size() + message.size() + 3);
  line += '[';
  line += component;
  line += "] ";
  line += message;
  korbi::log::write(level, kLogTarget, line);
}

}  // namespace velantor::socket_detail
