// Process-wide values fixed once by the setup routine and read anywhere.
#pragma once

#include <optional>

#include "korbi/core.hpp"

namespace velantor {

// Portable flag: set at most once; reads false while unset.
void set_portable_flag(bool value);
bool get_portable_flag();

// The application handle (the shell's App), or nullptr before setup stored it.
void store_app_handle(korbi::App* app);
korbi::App* get_app_handle();

// The primary monitor as the shell reported it during setup.
void store_saved_monitor(std::optional<korbi::Monitor> monitor);
std::optional<korbi::Monitor> saved_monitor();

}  // namespace velantor
