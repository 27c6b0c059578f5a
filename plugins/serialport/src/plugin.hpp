// The korbi::Plugin face of the serial service, with the internal
// configuration (thread starter) the module's tests use.
#pragma once

#include <memory>

#include "korbi/core.hpp"
#include "service.hpp"

namespace velantor::serial {

std::unique_ptr<korbi::Plugin> make_plugin(Config config);

}  // namespace velantor::serial
