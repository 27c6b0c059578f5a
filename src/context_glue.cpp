/*
 * Builds the shell's context, either from the generated application configuration when
 * VELANTOR_HAVE_CONFIG is defined or as a minimal context with a built-in placeholder page.
 * handle_app_command forwards to the command dispatcher only when cmds/dispatch.hpp was found at
 * build time; otherwise no command is ever claimed.
 */
#include "context_glue.hpp"

#if __has_include("cmds/dispatch.hpp")
#include "cmds/dispatch.hpp"
// Defined only when the dispatcher header exists, which decides the branch taken in
// handle_app_command.
#define VELANTOR_HAVE_CMDS 1
#endif
#ifdef VELANTOR_HAVE_CONFIG
#include "velantor/context.hpp"
#endif

namespace velantor {

#ifndef VELANTOR_HAVE_CONFIG
namespace {

// Shown when the build carries no page.
const char* kNoPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Velantor</title></head>
<body><h1>Velantor</h1><p>This build carries no page.</p></body></html>
)HTML";

}  // namespace
#endif

ShellContext make_shell_context() {
  ShellContext ctx;
#ifdef VELANTOR_HAVE_CONFIG
  // Held by a shared pointer so the asset lambda below keeps the configuration alive after this
  // function returns.
  auto context = std::make_shared<const Context>(generated_context());
  ctx.product_name = context->package_info.name;
  ctx.version = context->package_info.version.to_string();
  ctx.identifier = context->configuration.identifier;
  ctx.judge = make_judge(*context);
  const UpdaterSettings updater = updater_settings(*context);
  ctx.updater_endpoints = updater.endpoints;
  ctx.updater_key = updater.key;
  ctx.app_command_allowed = [](const korbi::Caller& c) { return app_command_allowed(c); };
  ctx.assets = [context](const std::string& path) -> std::optional<korbi::Asset> {
    auto served = serve_page_asset(*context, path);
    if (!served) return std::nullopt;
    return korbi::Asset{std::string(served->body.begin(), served->body.end()), served->mime_type,
                        std::move(served->headers)};
  };
#else
  ctx.version = VELANTOR_VERSION;
  // Without a configuration, only local callers may use the application's commands.
  ctx.app_command_allowed = [](const korbi::Caller& c) { return c.local; };
  ctx.assets = [](const std::string& path) -> std::optional<korbi::Asset> {
    // Only "/" and "/index.html" are served; every other path is reported as missing.
    if (path == "/" || path == "/index.html") return korbi::Asset{kNoPage, "text/html", {}};
    return std::nullopt;
  };
#endif
  return ctx;
}

bool handle_app_command(const ShellContext& context, korbi::Invoke& call) {
#ifdef VELANTOR_HAVE_CMDS
  (void)context;
  return invoke_handler(call);
#else
  (void)context;
  (void)call;
  // False leaves the call to the shell, which answers that the command was not found.
  return false;
#endif
}

}  // namespace velantor
