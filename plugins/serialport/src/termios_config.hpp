// The termios form of a port's line settings.
#pragma once

#include <termios.h>

#include "port.hpp"

namespace velantor::serial {

// Sets `tio` up for raw binary I/O with `settings`. Returns false when the
// baud rate has no B* constant; the speed is then left for set_custom_baud.
bool configure_termios(termios& tio, const LineSettings& settings);

}  // namespace velantor::serial
