#include "lib.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context_glue.hpp"
#include "context_thread.hpp"
#include "korbi/decode.hpp"
#include "korbi/gtk_app.hpp"
#include "korbi/single_instance.hpp"
#include "core/app_log.hpp"
#include "core/logging.hpp"
#include "core/services.hpp"
#include "core/setup.hpp"
#include "velantor/https.hpp"

namespace velantor {

void single_instance_callback(korbi::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  log_info("Another instance detected. Args: " + korbi::debug_list(args) + ", CWD: " + cwd);
  log_debug("Attempting to show and focus window");
  auto labels = app.windows().labels();
  if (labels.empty()) {
    log_error("Failed to show window");
    return;
  }
  if (!app.windows().focus(labels.front()).ok())
    log_error("Failed to bring window to focus");
  else
    log_debug("Window focused successfully");
}

namespace {

// GLib, GTK and WebKit messages go to the application log under the
// platform module's target, where only errors pass the filter.
void route_platform_messages() {
  g_log_set_default_handler(
      [](const gchar* domain, GLogLevelFlags flags, const gchar* message, gpointer) {
        korbi::log::Level level = korbi::log::Level::Debug;
        if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
          level = korbi::log::Level::Error;
        else if (flags & G_LOG_LEVEL_WARNING)
          level = korbi::log::Level::Warn;
        else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
          level = korbi::log::Level::Info;
        std::string target = std::string(kPlatformTargetPrefix) + "::" + (domain ? domain : "glib");
        korbi::log::write(level, target, message ? message : "");
      },
      nullptr);
}

// Tests (under automation only, with VELANTOR_TEST_HOLD_AT_EXIT set) hold
// the end after the main loop, as a service whose thread never ends would
// hold it: a termination signal must still end the process.
void hold_end_for_test(bool automation) {
  const char* hold = std::getenv("VELANTOR_TEST_HOLD_AT_EXIT");
  if (!automation || !hold || !*hold) return;
  log_info("The end is held for a test");
  for (;;) ::pause();
}

}  // namespace

int run(int argc, char** argv) {
  log_info("Starting application initialization");
  log_info("WebKitGTK version: " + korbi::webview_runtime_version());

  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  // Tests (under automation only) may trust a certificate authority of their
  // own for the updater's and the platform's https peers.
  if (const char* ca = std::getenv("VELANTOR_TEST_CA_FILE"); automation && ca && *ca) {
    try {
      velantor::https::trust_test_ca(ca);
    } catch (const std::exception& e) {
      // The log is not attached yet.
      std::fprintf(stderr, "Failed to trust the test CA: %s\n", e.what());
    }
  }

  korbi::GtkOptions options;
  options.automation = automation;
  options.on_page_load = [](const std::string& label) { log_info("Page loaded in window: " + label); };
  options.on_ready = [](korbi::App& a) {
    log_info("Starting application setup");
    resolve_setup(a, static_cast<korbi::GtkApp&>(a).dispatcher());
  };
  auto app = std::make_unique<korbi::GtkApp>(options);
  auto& dispatcher = app->dispatcher();

  std::vector<std::string> args(argv, argv + argc);
  std::shared_ptr<korbi::SingleInstance> instance;
  // Filled in once the context is built, before any page can ask.
  auto context = std::make_shared<ShellContext>();
  register_services(
      dispatcher,
      [&instance, args](korbi::App& a) {
        auto name = korbi::SingleInstance::name_for(a.exe_path().string());
        instance = korbi::SingleInstance::claim(name, args, [&a](std::vector<std::string> second, std::string cwd) {
          // Answer on the main thread.
          korbi::post_main(
              [&a, second = std::move(second), cwd = std::move(cwd)] { single_instance_callback(a, second, cwd); });
        });
        if (!instance) {
          // Handed over to the running copy.
          std::fflush(nullptr);
          std::_Exit(0);
        }
      },
      context);

  log_info("Registering command handlers");
  dispatcher.set_app_handler([context](korbi::Invoke& call) { return handle_app_command(*context, call); });
  log_info("Command handlers registered successfully");

  log_info("Starting application");
  *context = build_context_on_thread(make_shell_context);
  app->set_assets(context->assets);
  dispatcher.set_judge(context->judge);

  route_platform_messages();
  if (!app->build(&argc, &argv)) {
    korbi::log::write(korbi::log::Level::Error, kAppTarget, "Application failed to start");
    return 1;
  }
  const int code = app->run();
  hold_end_for_test(automation);
  return code;
}

}  // namespace velantor
