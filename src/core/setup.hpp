// The setup routine, run once when the event loop has started.
#pragma once

#include <string>

#include "korbi/core.hpp"
#include "korbi/log.hpp"
#include "korbi/shell.hpp"

namespace velantor {

struct SetupOptions {
  bool log_to_stdout = true;  // false in the harness, whose stdout is its protocol
  std::string package_name = "Velantor";
};

void resolve_setup(korbi::App& app, korbi::Dispatcher& dispatcher, const SetupOptions& options = {});

// The log level a `logLevel` value selects (1 error … 5 trace, 4 otherwise),
// writing the records the setup routine writes for it.
korbi::log::Level log_level_from(const korbi::Json* value);

// A JSON value in debug form: Number(4), String("3"), Bool(true), Null, …
std::string debug_form(const korbi::Json& value);

}  // namespace velantor
