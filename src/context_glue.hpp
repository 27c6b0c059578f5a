// What the shell takes from the application configuration.
#pragma once

#include <memory>
#include <string>

#include "korbi/shell.hpp"
#include "velantor/minisign.hpp"

namespace velantor {

struct ShellContext {
  std::string product_name = "Velantor";
  std::string version;
  std::string identifier;  // reverse-domain name of the application
  korbi::AssetLookup assets;
  std::shared_ptr<const korbi::Judge> judge;
  // The updater's release manifests and release key (none: nothing is
  // offered or installed).
  std::vector<std::string> updater_endpoints;
  std::optional<minisign::PublicKey> updater_key;
  // Whether a caller may use the application's own commands.
  std::function<bool(const korbi::Caller&)> app_command_allowed;
};

// Builds the context. May throw; start-up turns that into exit code 101.
ShellContext make_shell_context();

// The application's own command handler, behind the caller check.
bool handle_app_command(const ShellContext& context, korbi::Invoke& call);

}  // namespace velantor
