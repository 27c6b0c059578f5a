// Progress lines of the serial service.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velantor::serial {

using Print = std::function<void(const std::string& line)>;

// A printer that forwards to the process-wide serial output at the time of
// each line (standard output unless the host redirected it).
Print process_output();

}  // namespace velantor::serial
