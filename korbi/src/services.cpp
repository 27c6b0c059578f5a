// The shell's own small services: events, windows, process, app, os,
// shell/open, dialogs, updater, the page log and key suppression.
#include <sys/utsname.h>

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

 private:
  std::string name_;
  std::map<std::string, Fn> table_;
  std::string script_;
  App* app_ = nullptr;
};

}  // namespace

std::shared_ptr<Plugin> make_event_service() {
  return std::make_shared<TableService>(
      "event", std::map<std::string, TableService::Fn>{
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

std::shared_ptr<Plugin> make_window_service() {
  std::map<std::string, TableService::Fn> table;
  for (const char* op : {"minimize", "maximize", "unmaximize", "toggle_maximize", "internal_toggle_maximize",
                         "is_maximized", "is_minimized", "is_visible", "is_focused", "is_fullscreen", "is_decorated",
                         "is_maximizable", "title", "close", "destroy", "hide", "show", "set_focus", "start_dragging",
                         "set_title"}) {
    table[op] = [op = std::string(op)](App& app, const Invoke& c) {
      return app.windows().window_op(label_arg(c), op, c.args);
    };
  }
  table["get_all_windows"] = [](App& app, const Invoke&) { return Json(app.windows().labels()); };
  return std::make_shared<TableService>("window", std::move(table));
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

std::shared_ptr<Plugin> make_app_service(std::string name, std::string version) {
  return std::make_shared<TableService>(
      "app", std::map<std::string, TableService::Fn>{
                 {"name", [name](App&, const Invoke&) { return Json(name); }},
                 {"version", [version](App&, const Invoke&) { return Json(version); }},
             });
}

std::shared_ptr<Plugin> make_os_service() {
  // Read once, at registration.
  struct utsname u {};
  uname(&u);
  std::string arch = u.machine;
  std::string version = u.release;
  return std::make_shared<TableService>(
      "os", std::map<std::string, TableService::Fn>{
                {"platform", [](App&, const Invoke&) { return Json("linux"); }},
                {"type", [](App&, const Invoke&) { return Json("linux"); }},
                {"family", [](App&, const Invoke&) { return Json("unix"); }},
                {"arch", [arch](App&, const Invoke&) { return Json(arch); }},
                {"version", [version](App&, const Invoke&) { return Json(version); }},
                {"exe_extension", [](App&, const Invoke&) { return Json(""); }},
                {"eol", [](App&, const Invoke&) { return Json("\n"); }},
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

std::shared_ptr<Plugin> make_updater_service() {
  // Checking and installing updates arrive with the updater proper; until
  // then a check finds nothing.
  return std::make_shared<TableService>(
      "updater", std::map<std::string, TableService::Fn>{
                     {"check", [](App&, const Invoke&) { return Json(); }},
                 });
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
