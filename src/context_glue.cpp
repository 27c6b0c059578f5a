#include "context_glue.hpp"

#if __has_include("cmds/dispatch.hpp")
#include "cmds/dispatch.hpp"
#define VELANTOR_HAVE_CMDS 1
#endif
#ifdef VELANTOR_HAVE_CONFIG
#include "velantor/context.hpp"
#endif

namespace velantor {

namespace {

// Shown when the build carries no page.
const char* kNoPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Velantor</title></head>
<body><h1>Velantor</h1><p>This build carries no page.</p></body></html>
)HTML";

}  // namespace

ShellContext make_shell_context() {
  ShellContext ctx;
  ctx.version = VELANTOR_VERSION;
  ctx.app_command_allowed = [](const korbi::Caller& c) { return c.local; };
  ctx.assets = [](const std::string& path) -> std::optional<korbi::Asset> {
    if (path == "/" || path == "/index.html") return korbi::Asset{kNoPage, "text/html", {}};
    return std::nullopt;
  };
  return ctx;
}

bool handle_app_command(const ShellContext& context, korbi::Invoke& call) {
#ifdef VELANTOR_HAVE_CMDS
  (void)context;
  return invoke_handler(call);
#else
  (void)context;
  (void)call;
  return false;
#endif
}

}  // namespace velantor
