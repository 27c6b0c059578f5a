// The parts of the shell shared by the GTK application and the headless
// harness: command routing, the shell's own services and the page scripts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "korbi/core.hpp"
#include "korbi/files.hpp"

namespace korbi {

// A file of the embedded page, ready to serve.
struct Asset {
  std::string bytes;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
};
using AssetLookup = std::function<std::optional<Asset>(const std::string& path)>;

// Routes page commands: "plugin:<name>|<cmd>" to the registered services after
// the judge, everything else to the application's own handler.
class Dispatcher {
 public:
  using AppHandler = std::function<bool(Invoke& call)>;

  explicit Dispatcher(App& app) : app_(app) {}

  // Services in registration order. A service is set up by setup_all().
  void add(std::shared_ptr<Plugin> plugin);
  // Registers and sets up a service after the shell was built (the log service).
  void add_late(std::shared_ptr<Plugin> plugin);
  void set_judge(std::shared_ptr<const Judge> judge);
  void set_app_handler(AppHandler handler);

  void setup_all();
  void drop_all();
  // The registered services, in registration order.
  std::vector<std::shared_ptr<Plugin>> plugins() const;
  // The scripts of every service, in registration order.
  std::string page_scripts() const;

  // Routes one call. Never blocks: services run on the runtime.
  void dispatch(Invoke call);

 private:
  App& app_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::map<std::string, std::shared_ptr<Plugin>> by_name_;
  std::shared_ptr<const Judge> judge_;
  AppHandler app_handler_;
  bool dropped_ = false;
};

// Things the page holds by number between calls: open files, menus, stores.
class Resource {
 public:
  virtual ~Resource() = default;
  // Releases what the resource holds. Called once, when it leaves the table.
  virtual void close() {}
};

// The resource ids handed to the pages. Thread-safe; ids are never reused.
class ResourceTable {
 public:
  using Rid = uint32_t;
  Rid add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(Rid rid) const;
  template <class T>
  std::shared_ptr<T> get_as(Rid rid) const {
    return std::dynamic_pointer_cast<T>(get(rid));
  }
  // Takes the resource out of the table and closes it; false for an id the
  // table does not hold.
  bool close(Rid rid);
  // Closes every resource (at exit).
  void close_all();
  size_t size() const;

 private:
  mutable std::mutex mu_;
  Rid next_ = 1;
  std::map<Rid, std::shared_ptr<Resource>> items_;
};

class Args;
// The resource id argument `key` of a call; refused (as Args refuses) when it is
// missing or not a resource id.
ResourceTable::Rid rid_arg(const Args& args, const char* key = "rid");

// The shell's own version.
std::string shell_version();

// What the application service tells the page about the application.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// A monitor as the page sees it: {name, size, position, workArea, scaleFactor}.
Json monitor_json(const Monitor& monitor);

// The base directories the page names by number (1 audio … 23 template), as
// paths on this system. Throws for an unknown number or a directory this
// system does not have.
std::filesystem::path base_directory(App& app, int64_t directory);

// The shell's own services (see korbi/API.md). Services that hand out
// resource ids share one table.
std::shared_ptr<Plugin> make_event_service();
std::shared_ptr<Plugin> make_window_service();
std::shared_ptr<Plugin> make_webview_service();
std::shared_ptr<Plugin> make_path_service();
std::shared_ptr<Plugin> make_menu_service(std::shared_ptr<ResourceTable> resources);
std::shared_ptr<Plugin> make_resources_service(std::shared_ptr<ResourceTable> resources);
std::shared_ptr<Plugin> make_store_service(std::shared_ptr<ResourceTable> resources = nullptr);
std::shared_ptr<Plugin> make_dialog_service();
std::shared_ptr<Plugin> make_fs_service(std::shared_ptr<ResourceTable> resources = nullptr);
std::shared_ptr<Plugin> make_os_service();
std::shared_ptr<Plugin> make_shell_open_service();
std::shared_ptr<Plugin> make_process_service();
// `info` is asked on every call: the application's identity may be filled in
// after registration (it comes with the application context).
std::shared_ptr<Plugin> make_app_service(std::function<AppInfo()> info);
// The updater lives in update/ (velantor/updater.hpp, library velantor_update).
// Key and context-menu suppression: only a page script.
std::shared_ptr<Plugin> make_prevent_default_service();
// A service without page commands whose set-up runs a callback (single instance).
std::shared_ptr<Plugin> make_hook_service(std::function<void(App&)> on_setup, std::function<void()> on_drop = {});
// The page writes its own log records through "plugin:log|log".
std::shared_ptr<Plugin> make_log_service();

// The bootstrap every page gets first (window.__KORBI__), for a window label.
std::string bootstrap_script(const std::string& label);

// Whether an address may be handed to the system's default handler
// (http, https, mailto and tel only).
bool is_openable_url(const std::string& url);


}  // namespace korbi
