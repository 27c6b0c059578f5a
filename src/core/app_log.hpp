// Log helpers of the application core: records under the target "app".
#pragma once

#include <string_view>

#include "korbi/log.hpp"

namespace velantor {

inline constexpr std::string_view kAppTarget = "app";

void log_info(std::string_view message);
void log_debug(std::string_view message);
void log_warn(std::string_view message);
void log_error(std::string_view message);
void log_trace(std::string_view message);

}  // namespace velantor
