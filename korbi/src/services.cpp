// The shell's own small services: events, windows, web views, menus,
// process, app, os, shell/open, dialogs, the page log and key
// suppression.
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "korbi/args.hpp"
#include "korbi/decode.hpp"
#include "korbi/log.hpp"
#include "korbi/shell.hpp"

namespace korbi {
namespace {

// The target window is the "label" argument when given, and otherwise the window the call came
// from.
std::string label_arg(const Args& a, const Invoke& call) { return a.optional_text("label").value_or(call.caller.window); }

// A service whose commands are a table of functions.
class TableService : public Plugin {
 public:
  using Fn = std::function<Json(App&, const Args&, const Invoke&)>;
  // The table maps each command name to its function. script is the page script this service
  // contributes, empty for none.
  TableService(std::string name, std::map<std::string, Fn> table, std::string script = {})
      : name_(std::move(name)), table_(std::move(table)), script_(std::move(script)) {}
  std::string name() const override { return name_; }
  void setup(App& app) override { app_ = &app; }
  void invoke(const std::string& cmd, Invoke call) override {
    auto it = table_.find(cmd);
    // An unknown command, or a service that was never set up, is answered with unknown_command and
    // never reaches a function.
    if (it == table_.end() || !app_) {
      call.reply.fail(unknown_command(call.cmd));
      return;
    }
    // Each function gets the App, the arguments wrapped for this command, and the whole call,
    // which includes the caller's window and the raw args.
    settle(call.reply, cmd, [&] { return it->second(*app_, Args(call.args, cmd), call); });
  }
  std::string page_script() const override { return script_; }
  // ordered() and at_once() only set these flags, which the dispatcher reads through these
  // overrides. Both return *this, so they chain as in make_event_service.
  bool ordered_per_window() const override { return ordered_; }
  bool runs_at_once(const std::string& cmd) const override { return at_once_.count(cmd) > 0; }
  // The commands of one window run in the order it sent them.
  TableService& ordered() {
    ordered_ = true;
    return *this;
  }
  // These commands run as soon as they arrive (they must never block).
  TableService& at_once(std::set<std::string> cmds) {
    at_once_ = std::move(cmds);
    return *this;
  }
  // Names come out in the map's sorted order, one per table entry.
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
  bool ordered_ = false;
  std::set<std::string> at_once_;
};

}  // namespace

std::shared_ptr<Plugin> make_event_service() {
  // The page keeps its own listeners (window.__KORBI__.listen) and tells the
  // shell which event names it listens to, so that its window is sent only
  // those: listening and its end are noted at once, before the page's next
  // command runs, so no event it listens to is left out meanwhile.
  auto next_listener = std::make_shared<std::atomic<uint64_t>>(1);
  // The events one page emits reach the pages in the order it emitted them.
  auto service = std::make_shared<TableService>(
      "event", std::map<std::string, TableService::Fn>{
                   {"listen",
                    [next_listener](App& app, const Args& a, const Invoke& call) {
                      const std::string event = a.text("event");
                      // An empty name is an input error, not a silent no-op.
                      if (event.empty()) throw Failure(ErrorKind::InvalidInput, "the event name is empty");
                      // A non-empty name that fails validation still gets an id, but it is never
                      // registered, so no event is ever sent for it.
                      if (is_valid_event_name(event)) app.events().listen(call.caller.window, event, true);
                      // One counter serves every window and starts at 1. fetch_add returns the
                      // value before the increment, so the first listen answers 1 and the next 2.
                      return Json(next_listener->fetch_add(1));
                    }},
                   {"unlisten",
                    [](App& app, const Args& a, const Invoke& call) {
                      const std::string event = a.text("event");
                      // "*": the page listens to nothing (yet).
                      if (event == "*" || is_valid_event_name(event)) app.events().listen(call.caller.window, event, false);
                      return Json();
                    }},
                   {"emit",
                    [](App& app, const Args& a, const Invoke&) {
                      const Json* payload = a.find("payload");
                      // A missing payload is sent as a null Json value.
                      app.events().emit(a.text("event"), payload ? *payload : Json());
                      return Json();
                    }},
                   {"emit_to",
                    [](App& app, const Args& a, const Invoke&) {
                      const Json* payload = a.find("payload");
                      const std::string target = a.text("target");
                      // An event for a window that is not there would reach
                      // nobody: the sender is told, and keeps what it carried.
                      if (!app.windows().exists(target))
                        throw Failure(ErrorKind::Unavailable, "window not found: " + target);
                      // The target is checked just before this line. emit_to itself is not told
                      // about a missing window.
                      app.events().emit_to(target, a.text("event"), payload ? *payload : Json());
                      return Json();
                    }},
               });
  // listen and unlisten bypass the per-window order so they take effect before the page's next
  // command. emit and emit_to keep the order the window sent them in.
  service->ordered().at_once({"listen", "unlisten"});
  return service;
}

// Produces {name, size{width,height}, position{x,y}, workArea{position,size}, scaleFactor} from
// the monitor's fields, with a null name when the monitor has none.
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
    // Each of these ops is forwarded by its name, with the raw call args, to window_op. window_op
    // alone decides what the op does and what it answers.
    table[op] = [op = std::string(op)](App& app, const Args& a, const Invoke& c) {
      return app.windows().window_op(label_arg(a, c), op, c.args);
    };
  }
  // A page holds the close requests of a window (its own by default) and
  // answers them by id; see korbi/close_guard.hpp.
  table["guard_close"] = [](App& app, const Args& a, const Invoke& c) {
    // With no "guard" argument the call turns guarding on. Passing false is how a page stops
    // holding close requests.
    const bool on = a.optional_bool("guard").value_or(true);
    // Both the target window and the calling window are passed, since the page that holds the
    // requests may not be the target's own page.
    if (auto done = app.windows().guard_close(label_arg(a, c), c.caller.window, on); !done.ok())
      throw Failure(done.error());
    return Json();
  };
  table["answer_close"] = [](App& app, const Args& a, const Invoke& c) {
    const auto id = a.optional_u64("id");
    if (!id) a.fail("id", "expected a close request id");
    return Json(app.windows().answer_close(label_arg(a, c), *id, a.boolean("close")));
  };
  table["get_all_windows"] = [](App& app, const Args&, const Invoke&) { return Json(app.windows().labels()); };
  table["available_monitors"] = [](App& app, const Args&, const Invoke&) {
    Json out = Json::array();
    for (const auto& m : app.windows().available_monitors()) out.push_back(monitor_json(m));
    return out;
  };
  table["primary_monitor"] = [](App& app, const Args&, const Invoke&) {
    auto m = app.windows().primary_monitor();
    return m ? monitor_json(*m) : Json();
  };
  table["monitor_from_point"] = [](App& app, const Args& a, const Invoke&) {
    // Physical pixels, as the monitors are given.
    auto coordinate = [&](const char* key) {
      const Json& v = a.required(key);
      if (!v.is_number()) a.fail(key, invalid_type(v, "a number"));
      return v.get<double>();
    };
    // Both coordinates are required and must be numbers. Integers are read as doubles too.
    const double x = coordinate("x"), y = coordinate("y");
    for (const auto& m : app.windows().available_monitors())
      if (x >= m.x && x < double(m.x) + m.width && y >= m.y && y < double(m.y) + m.height) return monitor_json(m);
    // A point on no monitor answers null rather than an error.
    return Json();
  };
  return std::make_shared<TableService>("window", std::move(table));
}

std::shared_ptr<Plugin> make_webview_service() {
  return std::make_shared<TableService>(
      "webview", std::map<std::string, TableService::Fn>{
                     {"internal_toggle_devtools",
                      [](App& app, const Args&, const Invoke& c) {
                        // The developer tools of the caller's own window.
                        auto& w = app.windows();
                        const auto& label = c.caller.window;
                        // Toggles the tools: open ones are closed and closed ones are opened,
                        // always for the caller's own window and never for a label argument.
                        auto done = w.devtools_open(label) ? w.close_devtools(label) : w.open_devtools(label);
                        if (!done.ok()) throw Failure(done.error());
                        return Json();
                      }},
                 });
}

namespace {

// A menu the page built: only its description is kept.
class MenuResource : public Resource {
 public:
  // The options are stored exactly as validated in "new". Nothing is built from them.
  explicit MenuResource(Json options) : options_(std::move(options)) {}
  const Json& options() const { return options_; }

 private:
  Json options_;
};

void require_menu(const ResourceTable& table, const Args& args) {
  auto rid = rid_arg(args);
  // Fails unless the id names a resource of the menu kind in this table.
  if (!table.get_as<MenuResource>(rid)) throw Failure(ErrorKind::InvalidInput, "resource " + std::to_string(rid) + " is not a menu");
}

}  // namespace

std::shared_ptr<Plugin> make_menu_service(std::shared_ptr<ResourceTable> resources) {
  if (!resources) resources = std::make_shared<ResourceTable>();
  return std::make_shared<TableService>(
      "menu",
      std::map<std::string, TableService::Fn>{
          {"new",
           [resources](App&, const Args& a, const Invoke&) {
             const Json* given = a.optional("options");
             // A missing "options" stands for an empty map. Anything present must be a map, and
             // its "items", if any, must be an array.
             Json options = given ? *given : Json::object();
             if (!options.is_object()) a.fail("options", invalid_type(options, "a map"));
             if (options.contains("items") && !options["items"].is_array())
               a.fail("options", "invalid type: " + describe_unexpected(options["items"]) + " for field `items`, expected a sequence");
             // The answer is the new resource id, which a page later passes to set_as_* or to
             // resources|close.
             return Json(resources->add(std::make_shared<MenuResource>(std::move(options))));
           }},
          // The windows are frameless and Linux has no application-wide menu
          // bar, so a menu set on either is kept but never shown.
          {"set_as_app_menu",
           [resources](App&, const Args& a, const Invoke&) {
             // Only checks that the id names a menu; the menu is never attached to anything.
             require_menu(*resources, a);
             return Json();
           }},
          {"set_as_window_menu",
           [resources](App&, const Args& a, const Invoke&) {
             require_menu(*resources, a);
             return Json();
           }},
      });
}

std::shared_ptr<Plugin> make_process_service() {
  return std::make_shared<TableService>(
      "process", std::map<std::string, TableService::Fn>{
                     {"exit",
                      [](App& app, const Args& a, const Invoke&) {
                        const Json* given = a.optional("code");
                        // A missing or non-integer code exits with 0. Huge values are clamped
                        // before the cast, so 2^40 becomes INT_MAX instead of wrapping.
                        const int code = given && given->is_number_integer()
                                             ? static_cast<int>(std::clamp<int64_t>(given->get<int64_t>(), INT_MIN, INT_MAX))
                                             : 0;
                        app.exit(code);
                        return Json();
                      }},
                     {"restart",
                      [](App& app, const Args&, const Invoke&) {
                        app.restart();
                        return Json();
                      }},
                 });
}

std::shared_ptr<Plugin> make_app_service(std::function<AppInfo()> info) {
  // Without a provider, name, version and identifier come from a default AppInfo.
  if (!info) info = [] { return AppInfo{}; };
  return std::make_shared<TableService>(
      "app", std::map<std::string, TableService::Fn>{
                 {"name", [info](App&, const Args&, const Invoke&) { return Json(info().name); }},
                 {"version", [info](App&, const Args&, const Invoke&) { return Json(info().version); }},
                 {"identifier", [info](App&, const Args&, const Invoke&) { return Json(info().identifier); }},
                 {"korbi_version", [](App&, const Args&, const Invoke&) { return Json(shell_version()); }},
                 // Linux builds ship as a Debian package.
                 {"bundle_type", [](App&, const Args&, const Invoke&) { return Json("deb"); }},
             });
}

namespace {

// The language of messages as a BCP-47 tag ("en-US"); nothing for the C locale.
std::optional<std::string> locale_tag(const char* lc_all, const char* lc_messages, const char* lang) {
  std::string value;
  // The first variable that is set and non-empty wins, so LC_ALL overrides LC_MESSAGES, which
  // overrides LANG.
  for (const char* v : {lc_all, lc_messages, lang})
    if (v && *v) {
      value = v;
      break;
    }
  // language[_territory][.codeset][@modifier] -> language[-territory]
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  // Underscores become hyphens, so "pt_BR" is answered as "pt-BR".
  for (char& ch : value)
    if (ch == '_') ch = '-';
  return value;
}

}  // namespace

std::shared_ptr<Plugin> make_os_service() {
  // Read once, at registration.
  struct utsname u {};
  // u starts zeroed, so if uname fails, arch and version read as empty strings.
  uname(&u);
  std::string arch = u.machine;
  std::string version = u.release;
  // The locale is read once here as well, so later changes to these variables are never seen.
  auto locale = locale_tag(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  return std::make_shared<TableService>(
      "os", std::map<std::string, TableService::Fn>{
                {"platform", [](App&, const Args&, const Invoke&) { return Json("linux"); }},
                {"os_type", [](App&, const Args&, const Invoke&) { return Json("linux"); }},
                {"family", [](App&, const Args&, const Invoke&) { return Json("unix"); }},
                {"arch", [arch](App&, const Args&, const Invoke&) { return Json(arch); }},
                {"version", [version](App&, const Args&, const Invoke&) { return Json(version); }},
                {"exe_extension", [](App&, const Args&, const Invoke&) { return Json(""); }},
                {"locale", [locale](App&, const Args&, const Invoke&) { return locale ? Json(*locale) : Json(); }},
                // Answered, but no grant lets a page ask for it.
                {"hostname",
                 [](App&, const Args&, const Invoke&) {
                   // The buffer is zeroed and gethostname gets one byte less than its size, so the
                   // final byte stays a terminator even if the name is truncated.
                   char name[HOST_NAME_MAX + 1] = {};
                   if (gethostname(name, sizeof name - 1) != 0) {
                     // errno is saved before strerror and the string building below can change it.
                     const int error = errno;
                     throw Failure(ErrorKind::Io, std::string("failed to read the host name: ") + std::strerror(error),
                                   error);
                   }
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
           [](App& app, const Args& a, const Invoke&) {
             auto url = a.text("path");
             // The page script filters links too, but this check also covers direct invokes from
             // page code.
             if (!is_openable_url(url)) throw Failure(ErrorKind::InvalidInput, "only http, https, mailto and tel links can be opened");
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
  // The shell shows a dialog and answers when the user does: no thread
  // waits for the user meanwhile.
  class DialogService : public Plugin {
   public:
    std::string name() const override { return "dialog"; }
    void setup(App& app) override { app_ = &app; }
    std::vector<std::string> command_names() const override { return {"ask", "confirm", "message", "open", "save"}; }
    std::string page_script() const override { return kScript; }
    void invoke(const std::string& cmd, Invoke call) override {
      const auto names = command_names();
      // An unknown command, or a service that was never set up, goes to the base Plugin::invoke.
      if (!app_ || std::find(names.begin(), names.end(), cmd) == names.end()) {
        Plugin::invoke(cmd, std::move(call));
        return;
      }
      // App::dialog gets the reply itself and answers it when the user acts, so nothing here
      // returns a result.
      app_->dialog(cmd, call.args, call.reply);
    }

   private:
    App* app_ = nullptr;
  };
  return std::make_shared<DialogService>();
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
    // Either callback may be empty, and then that step does nothing.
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
                  [](App&, const Args& a, const Invoke&) {
                    // The page numbers levels 1 trace … 5 error.
                    const Json* given = a.optional("level");
                    // A missing or non-numeric level counts as 3, which is info.
                    const int64_t level = given && given->is_number() ? given->get<int64_t>() : 3;
                    // Index 0 repeats Trace only so that the page's level can index the table
                    // directly: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
                    static const log::Level kMap[] = {log::Level::Trace, log::Level::Trace, log::Level::Debug,
                                                      log::Level::Info, log::Level::Warn, log::Level::Error};
                    // Out-of-range levels clamp to the ends: 0 logs as trace and 9 as error.
                    auto lvl = kMap[std::clamp<int64_t>(level, 1, 5)];
                    std::string target = "webview";
                    if (const Json* location = a.optional("location"); location && location->is_string())
                      target += ":" + location->get<std::string>();
                    log::write(lvl, target, a.text("message"));
                    return Json();
                  }},
             });
}

}  // namespace korbi
