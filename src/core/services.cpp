/*
 * Fills a dispatcher with the shell's core services and the application's own, in a fixed order.
 * Optional services left out of the build are replaced by placeholders that answer every call with
 * an Unavailable error naming the service. The app and updater services capture the shared context
 * and read it only when invoked, so values that start-up writes into it after registration still
 * reach them. One resource table is shared by the menu, resources, store, fs and updater services.
 */
#include "core/services.hpp"

#include "core/app_log.hpp"
#include "velantor/updater.hpp"

#ifdef VELANTOR_HAVE_SERIALPORT
#include "velantor/serialport.hpp"
#endif
#ifdef VELANTOR_HAVE_SOCKET
#include "velantor/socket.hpp"
#endif
#ifdef VELANTOR_HAVE_SECRETS
#include "velantor/secrets.hpp"
#endif
#ifdef VELANTOR_HAVE_PLATFORM
#include "velantor/platform.hpp"
#endif
#ifdef VELANTOR_HAVE_CONFIG
#include "velantor/context.hpp"
#endif

namespace velantor {

namespace {

// Stands in for a service this build does not include.
class MissingService : public korbi::Plugin {
 public:
  explicit MissingService(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  // Every call is rejected whatever its method name or arguments, for example with "the socket
  // service is not part of this build".
  void invoke(const std::string&, korbi::Invoke call) override {
    call.reply.fail({korbi::ErrorKind::Unavailable, "the " + name_ + " service is not part of this build"});
  }

 private:
  std::string name_;
};

std::shared_ptr<korbi::Plugin> serialport_service() {
#ifdef VELANTOR_HAVE_SERIALPORT
  return std::shared_ptr<korbi::Plugin>(make_serialport_plugin());
#else
  return std::make_shared<MissingService>("serialport");
#endif
}

std::shared_ptr<korbi::Plugin> socket_service() {
#ifdef VELANTOR_HAVE_SOCKET
  return std::shared_ptr<korbi::Plugin>(make_socket_plugin());
#else
  return std::make_shared<MissingService>("socket");
#endif
}

std::shared_ptr<korbi::Plugin> secrets_service() {
#ifdef VELANTOR_HAVE_SECRETS
  return std::shared_ptr<korbi::Plugin>(make_secrets_plugin());
#else
  return std::make_shared<MissingService>("secrets");
#endif
}

std::shared_ptr<korbi::Plugin> platform_service() {
#ifdef VELANTOR_HAVE_PLATFORM
  return std::shared_ptr<korbi::Plugin>(make_platform_plugin());
#else
  return std::make_shared<MissingService>("platform");
#endif
}

// Read when the shell is built, after start-up has filled in the context.
updater::Settings updater_settings_of(const std::shared_ptr<const ShellContext>& context) {
  updater::Settings settings;
  // The version is looked up each time it is asked for, falling back to the build's
  // VELANTOR_VERSION when there is no context or its version is empty.
  settings.current_version = [context] {
    return context && !context->version.empty() ? context->version : std::string(VELANTOR_VERSION);
  };
  // Without a context, endpoints and key keep their defaults from Settings.
  if (context) {
    settings.endpoints = context->updater_endpoints;
    settings.key = context->updater_key;
  }
  return settings;
}

}  // namespace

void register_services(korbi::Dispatcher& d, std::function<void(korbi::App&)> single_instance,
                       std::shared_ptr<const ShellContext> context) {
  // Open files, menus and store handles the pages hold by id.
  auto resources = std::make_shared<korbi::ResourceTable>();
  // The shell's core services come first; then the application's, in order.
  d.add(korbi::make_event_service());
  d.add(korbi::make_window_service());
  d.add(korbi::make_webview_service());
  // The context's name and version override the build's defaults only when non-empty, but
  // identifier is copied as it is, empty or not.
  d.add(korbi::make_app_service([context] {
    korbi::AppInfo info{"Velantor", VELANTOR_VERSION, ""};
    if (context) {
      if (!context->product_name.empty()) info.name = context->product_name;
      if (!context->version.empty()) info.version = context->version;
      info.identifier = context->identifier;
    }
    return info;
  }));
  d.add(korbi::make_path_service());
  d.add(korbi::make_menu_service(resources));
  d.add(korbi::make_resources_service(resources));
  log_info("Initializing plugins");
  d.add(korbi::make_store_service(resources));
  d.add(korbi::make_dialog_service());
  d.add(korbi::make_fs_service(resources));
  d.add(korbi::make_os_service());
  d.add(serialport_service());
  d.add(korbi::make_shell_open_service());
  d.add(socket_service());
  d.add(korbi::make_process_service());
  log_debug("Initializing single_instance plugin");
  // single_instance is moved into the hook service, which runs it as the single-instance set-up.
  d.add(korbi::make_hook_service(std::move(single_instance)));
  log_debug("Initializing prevent_default plugin");
  log_info("Release mode: Using default prevent_default configuration");
  d.add(korbi::make_prevent_default_service());
  // Settings are rebuilt from the context on each request rather than fixed at registration.
  d.add(updater::make_service([context] { return updater_settings_of(context); }, resources));
  // The remote mode: the maker's platform over HTTPS, remembered passwords.
  d.add(platform_service());
  d.add(secrets_service());
  log_info("All plugins initialized successfully");
}

}  // namespace velantor
