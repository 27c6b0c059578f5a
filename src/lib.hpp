// Start-up of the application.
#pragma once

#include <string>
#include <vector>

#include "korbi/core.hpp"

namespace velantor {

// The program: registers the services, builds the shell and runs its loop.
int run(int argc, char** argv);

// A second start of the program reached the running copy.
void single_instance_callback(korbi::App& app, const std::vector<std::string>& args, const std::string& cwd);


}  // namespace velantor
