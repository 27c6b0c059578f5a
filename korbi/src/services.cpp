// The shell's own small services: events, windows, web views, menus,
// process, app, os, shell/open, dialogs, the page log and key
// suppression.
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "korbi/log.hpp"
#include "korbi/shell.hpp"

namespace korbi {
namespace {

std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    throw std::runtime_error(std::string("missing or invalid argument `") + key + "`");
  return args[key].get<std::string>();
}

std::string label_arg(const Invoke& call) {
  if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
    return call.args["label"].get<std::string>();
  return call.caller.window;
}

// A service whose commands are a table of functions.
class TableService : public Plugin {
 public:
  using Fn = std::function<Json(App&, const Invoke&)>;
  TableService(std::string name, std::map<std::string, Fn> table, std::string script = {})
      : name_(std::move(name)), table_(std::move(table)), script_(std::move(script)) {}
  std::string name() const override { return name_; }
  void setup(App& app) override { app_ = &app; }
  void invoke(const std::string& cmd, Invoke call) override {
    auto it = table_.find(cmd);
    if (it == table_.end() || !app_) {
      call.reply.err("Command " + call.cmd + " not found");
      return;
    }
    call.reply.ok(it->second(*app_, call));
  }
  std::string page_script() const override { return script_; }
  std::vector<std::string> command_names() const override {
    std::vector<std::string> out;
    for (const auto& [cmd, fn] : table_) out.push_back(cmd);
    return out;
  }

 private:
  std::string name_;
  std::map<std::string, Fn> table_;
  std::string script_;
  App* app_ = nullptr;
};

}  // namespace

std::shared_ptr<Plugin> make_event_service() {
  // The page keeps its own listeners (window.__KORBI__.listen); the shell
  // sends every event to every page, so listening only hands out an id.
  auto next_listener = std::make_shared<std::atomic<uint64_t>>(1);
  return std::make_shared<TableService>(
      "event", std::map<std::string, TableService::Fn>{
                   {"listen",
                    [next_listener](App&, const Invoke& c) {
                      if (text_arg(c.args, "event").empty()) throw std::runtime_error("the event name is empty");
                      return Json(next_listener->fetch_add(1));
                    }},
                   {"unlisten",
                    [](App&, const Invoke& c) {
                      text_arg(c.args, "event");
                      return Json();
                    }},
                   {"emit",
                    [](App& app, const Invoke& c) {
                      app.events().emit(text_arg(c.args, "event"), c.args.value("payload", Json()));
                      return Json();
                    }},
                   {"emit_to",
                    [](App& app, const Invoke& c) {
                      app.events().emit_to(text_arg(c.args, "target"), text_arg(c.args, "event"),
                                           c.args.value("payload", Json()));
                      return Json();
                    }},
               });
}

Json monitor_json(const Monitor& m) {
  Json size = Json::object();
  size["width"] = m.width;
  size["height"] = m.height;
  Json position = Json::object();
  position["x"] = m.x;
  position["y"] = m.y;
  Json work_size = Json::object();
  work_size["width"] = m.work_width;
  work_size["height"] = m.work_height;
  Json work_position = Json::object();
  work_position["x"] = m.work_x;
  work_position["y"] = m.work_y;
  Json work_area = Json::object();
  work_area["position"] = std::move(work_position);
  work_area["size"] = std::move(work_size);
  Json out = Json::object();
  out["name"] = m.name ? Json(*m.name) : Json();
  out["size"] = std::move(size);
  out["position"] = std::move(position);
  out["workArea"] = std::move(work_area);
  out["scaleFactor"] = m.scale_factor;
  return out;
}

std::shared_ptr<Plugin> make_window_service() {
  std::map<std::string, TableService::Fn> table;
  for (const char* op :
       {"minimize", "maximize", "unmaximize", "toggle_maximize", "internal_toggle_maximize", "is_maximized",
        "is_minimized", "is_visible", "is_focused", "is_fullscreen", "is_decorated", "is_maximizable", "title", "close",
        "destroy", "hide", "show", "set_focus", "start_dragging", "set_title", "current_monitor", "cursor_position",
        "inner_position", "inner_size", "outer_position", "outer_size", "scale_factor", "theme", "is_always_on_top",
        "is_closable", "is_enabled", "is_minimizable", "is_resizable"}) {
    table[op] = [op = std::string(op)](App& app, const Invoke& c) {
      return app.windows().window_op(label_arg(c), op, c.args);
    };
  }
  table["get_all_windows"] = [](App& app, const Invoke&) { return Json(app.windows().labels()); };
  table["available_monitors"] = [](App& app, const Invoke&) {
    Json out = Json::array();
    for (const auto& m : app.windows().available_monitors()) out.push_back(monitor_json(m));
    return out;
  };
  table["primary_monitor"] = [](App& app, const Invoke&) {
    auto m = app.windows().primary_monitor();
    return m ? monitor_json(*m) : Json();
  };
  table["monitor_from_point"] = [](App& app, const Invoke& c) {
    // Physical pixels, as the monitors are given.
    if (!c.args.is_object() || !c.args.contains("x") || !c.args["x"].is_number() || !c.args.contains("y") ||
        !c.args["y"].is_number())
      throw std::runtime_error("missing or invalid arguments `x` and `y`: expected a point");
    const double x = c.args["x"].get<double>(), y = c.args["y"].get<double>();
    for (const auto& m : app.windows().available_monitors())
      if (x >= m.x && x < double(m.x) + m.width && y >= m.y && y < double(m.y) + m.height) return monitor_json(m);
    return Json();
  };
  return std::make_shared<TableService>("window", std::move(table));
}

std::shared_ptr<Plugin> make_webview_service() {
  return std::make_shared<TableService>(
      "webview", std::map<std::string, TableService::Fn>{
                     {"internal_toggle_devtools",
                      [](App& app, const Invoke& c) {
                        // The developer tools of the caller's own window.
                        auto& w = app.windows();
                        const auto& label = c.caller.window;
                        auto failed = w.devtools_open(label) ? w.close_devtools(label) : w.open_devtools(label);
                        if (failed) throw std::runtime_error(*failed);
                        return Json();
                      }},
                 });
}

namespace {

// A menu the page built: only its description is kept.
class MenuResource : public Resource {
 public:
  explicit MenuResource(Json options) : options_(std::move(options)) {}
  const Json& options() const { return options_; }

 private:
  Json options_;
};

void require_menu(const ResourceTable& table, const Json& args) {
  auto rid = rid_arg(args);
  if (!table.get_as<MenuResource>(rid)) throw std::runtime_error("resource " + std::to_string(rid) + " is not a menu");
}

}  // namespace

std::shared_ptr<Plugin> make_menu_service(std::shared_ptr<ResourceTable> resources) {
  if (!resources) resources = std::make_shared<ResourceTable>();
  return std::make_shared<TableService>(
      "menu",
      std::map<std::string, TableService::Fn>{
          {"new",
           [resources](App&, const Invoke& c) {
             Json options = c.args.is_object() && c.args.contains("options") ? c.args["options"] : Json::object();
             if (!options.is_object()) throw std::runtime_error("invalid argument `options`: expected an object");
             if (options.contains("items") && !options["items"].is_array())
               throw std::runtime_error("invalid argument `options.items`: expected a list");
             return Json(resources->add(std::make_shared<MenuResource>(std::move(options))));
           }},
          // The windows are frameless and Linux has no application-wide menu
          // bar, so a menu set on either is kept but never shown.
          {"set_as_app_menu",
           [resources](App&, const Invoke& c) {
             require_menu(*resources, c.args);
             return Json();
           }},
          {"set_as_window_menu",
           [resources](App&, const Invoke& c) {
             require_menu(*resources, c.args);
             return Json();
           }},
      });
}

std::shared_ptr<Plugin> make_process_service() {
  return std::make_shared<TableService>(
      "process", std::map<std::string, TableService::Fn>{
                     {"exit",
                      [](App& app, const Invoke& c) {
                        int code = c.args.is_object() && c.args.contains("code") && c.args["code"].is_number_integer()
                                       ? c.args["code"].get<int>()
                                       : 0;
                        app.exit(code);
                        return Json();
                      }},
                     {"restart",
                      [](App& app, const Invoke&) {
                        app.restart();
                        return Json();
                      }},
                 });
}

std::shared_ptr<Plugin> make_app_service(std::function<AppInfo()> info) {
  if (!info) info = [] { return AppInfo{}; };
  return std::make_shared<TableService>(
      "app", std::map<std::string, TableService::Fn>{
                 {"name", [info](App&, const Invoke&) { return Json(info().name); }},
                 {"version", [info](App&, const Invoke&) { return Json(info().version); }},
                 {"identifier", [info](App&, const Invoke&) { return Json(info().identifier); }},
                 {"korbi_version", [](App&, const Invoke&) { return Json(shell_version()); }},
                 // Linux builds ship as a Debian package.
                 {"bundle_type", [](App&, const Invoke&) { return Json("deb"); }},
             });
}

namespace {

// The language of messages as a BCP-47 tag ("en-US"); nothing for the C locale.
std::optional<std::string> locale_tag(const char* lc_all, const char* lc_messages, const char* lang) {
  std::string value;
  for (const char* v : {lc_all, lc_messages, lang})
    if (v && *v) {
      value = v;
      break;
    }
  // language[_territory][.codeset][@modifier] -> language[-territory]
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  for (char& ch : value)
    if (ch == '_') ch = '-';
  return value;
}

}  // namespace

std::shared_ptr<Plugin> make_os_service() {
  // Read once, at registration.
  struct utsname u {};
  uname(&u);
  std::string arch = u.machine;
  std::string version = u.release;
  auto locale = locale_tag(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  return std::make_shared<TableService>(
      "os", std::map<std::string, TableService::Fn>{
                {"platform", [](App&, const Invoke&) { return Json("linux"); }},
                {"os_type", [](App&, const Invoke&) { return Json("linux"); }},
                {"family", [](App&, const Invoke&) { return Json("unix"); }},
                {"arch", [arch](App&, const Invoke&) { return Json(arch); }},
                {"version", [version](App&, const Invoke&) { return Json(version); }},
                {"exe_extension", [](App&, const Invoke&) { return Json(""); }},
                {"locale", [locale](App&, const Invoke&) { return locale ? Json(*locale) : Json(); }},
                // Answered, but no grant lets a page ask for it.
                {"hostname",
                 [](App&, const Invoke&) {
                   char name[HOST_NAME_MAX + 1] = {};
                   if (gethostname(name, sizeof name - 1) != 0)
                     throw std::runtime_error(std::string("failed to read the host name: ") + std::strerror(errno));
                   return Json(std::string(name));
                 }},
            });
}

bool is_openable_url(const std::string& url) {
  for (const char* scheme : {"http://", "https://", "mailto:", "tel:"}) {
    std::string s = scheme;
    if (url.size() > s.size() && std::equal(s.begin(), s.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        }))
      return url.find_first_of("\r\n") == std::string::npos;
  }
  return false;
}

std::shared_ptr<Plugin> make_shell_open_service() {
  // Links with target "_blank" to web pages, e-mail addresses and phone
  // numbers go to the system's default handler instead of the web view.
  static const char* kScript = R"JS((() => {
  document.addEventListener('click', (ev) => {
    const a = ev.target && ev.target.closest ? ev.target.closest('a[href]') : null;
    if (!a || a.target !== '_blank') return;
    const href = a.href || '';
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    ev.preventDefault();
    window.__KORBI__.invoke('plugin:shell|open', { path: href }).catch(() => {});
  }, true);
})();)JS";
  return std::make_shared<TableService>(
      "shell",
      std::map<std::string, TableService::Fn>{
          {"open",
           [](App& app, const Invoke& c) {
             auto url = text_arg(c.args, "path");
             if (!is_openable_url(url)) throw std::runtime_error("only http, https, mailto and tel links can be opened");
             app.open_external(url);
             return Json();
           }},
      },
      kScript);
}

std::shared_ptr<Plugin> make_dialog_service() {
  // alert and confirm become the native message and confirmation dialogs.
  static const char* kScript = R"JS((() => {
  window.alert = (message) => { window.__KORBI__.invoke('plugin:dialog|message', { message: String(message) }).catch(() => {}); };
  window.confirm = (message) => window.__KORBI__.invoke('plugin:dialog|confirm', { message: String(message) });
})();)JS";
  std::map<std::string, TableService::Fn> table;
  for (const char* kind : {"message", "confirm", "ask", "open", "save"})
    table[kind] = [kind = std::string(kind)](App& app, const Invoke& c) { return app.dialog(kind, c.args); };
  return std::make_shared<TableService>("dialog", std::move(table), kScript);
}

std::shared_ptr<Plugin> make_prevent_default_service() {
  // Browser shortcuts that make no sense in the application. Keys compare
  // without case; modifiers must match exactly.
  static const char* kScript = R"JS((() => {
  const combos = [
    ['f3'], ['f', 'ctrl'], ['g', 'ctrl'], ['g', 'ctrl', 'shift'],
    ['f7'],
    ['i', 'ctrl', 'shift'],
    ['j', 'ctrl'],
    ['tab', 'shift'],
    ['f5'], ['f5', 'ctrl'], ['f5', 'shift'], ['r', 'ctrl'], ['r', 'ctrl', 'shift'],
    ['u', 'ctrl'],
    ['o', 'ctrl'],
    ['p', 'ctrl'], ['p', 'ctrl', 'shift'],
  ];
  document.addEventListener('keydown', (ev) => {
    const key = String(ev.key || '').toLowerCase();
    for (const [k, ...mods] of combos) {
      if (k !== key) continue;
      if (ev.altKey !== mods.includes('alt') || ev.ctrlKey !== mods.includes('ctrl') ||
          ev.metaKey !== mods.includes('meta') || ev.shiftKey !== mods.includes('shift')) continue;
      ev.preventDefault();
      return;
    }
  }, true);
  document.addEventListener('contextmenu', (ev) => ev.preventDefault(), true);
})();)JS";
  class PreventDefault : public Plugin {
   public:
    std::string name() const override { return ""; }
    std::string page_script() const override { return kScript; }
  };
  return std::make_shared<PreventDefault>();
}

std::shared_ptr<Plugin> make_hook_service(std::function<void(App&)> on_setup, std::function<void()> on_drop) {
  class Hook : public Plugin {
   public:
    Hook(std::function<void(App&)> s, std::function<void()> d) : setup_(std::move(s)), drop_(std::move(d)) {}
    std::string name() const override { return ""; }
    void setup(App& app) override {
      if (setup_) setup_(app);
    }
    void drop() override {
      if (drop_) drop_();
    }

   private:
    std::function<void(App&)> setup_;
    std::function<void()> drop_;
  };
  return std::make_shared<Hook>(std::move(on_setup), std::move(on_drop));
}

std::shared_ptr<Plugin> make_log_service() {
  return std::make_shared<TableService>(
      "log", std::map<std::string, TableService::Fn>{
                 {"log",
                  [](App&, const Invoke& c) {
                    // The page numbers levels 1 trace … 5 error.
                    int level = c.args.value("level", 3);
                    static const log::Level kMap[] = {log::Level::Trace, log::Level::Trace, log::Level::Debug,
                                                      log::Level::Info, log::Level::Warn, log::Level::Error};
                    auto lvl = kMap[std::clamp(level, 1, 5)];
                    std::string target = "webview";
                    if (c.args.contains("location") && c.args["location"].is_string())
                      target += ":" + c.args["location"].get<std::string>();
                    log::write(lvl, target, text_arg(c.args, "message"));
                    return Json();
                  }},
             });
}

}  // namespace korbi
