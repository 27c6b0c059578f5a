// Command line of velantor-devsim.
#pragma once

#include <string>
#include <vector>

#include "device.hpp"
#include "mcu.hpp"
#include "simulator.hpp"

namespace devsim {

struct CommandLine {
    Profile profile;
    RunOptions run;
    McuOptions mcu;
    bool help = false;
};

// Parses the arguments (without the program name). Throws std::runtime_error
// with a message fit for the user on bad input.
CommandLine parse_command_line(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace devsim
