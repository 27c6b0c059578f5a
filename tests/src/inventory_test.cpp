// The shell's services against the permission manifests and the grants: every
// command a service answers has its permissions, every granted command is
// answered. Then the smaller commands, through the dispatcher as the pages
// reach them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "korbi/testing/call.hpp"
#include "korbi/testing/fake_app.hpp"
#include "velantor/updater.hpp"
#include "core/services.hpp"
#ifdef VELANTOR_HAVE_CONFIG
#include "velantor/access.hpp"
#endif

namespace fs = std::filesystem;
using korbi::Json;

namespace {

using korbi::testing::Answer;

// One call through the dispatcher from a window of the application.
Answer call(korbi::Dispatcher& d, const std::string& cmd, Json args = Json::object(), std::string window = "main") {
  // Each call goes through the dispatcher as if from the named window; the default "main" is the
  // window Shell builds.
  return korbi::testing::call(d, cmd, std::move(args), korbi::Caller{std::move(window), true});
}

// The steady_clock tick count in the name gives each Shell its own folder, which is then created.
fs::path temp_dir() {
  auto d = fs::temp_directory_path() /
           ("velantor-inventory-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(d);
  return d;
}

// Binary mode, so bytes such as \0 and \xff are read back unchanged.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every service the application registers, the late log service included,
// on a fake application whose executable lives in a fresh folder.
struct Shell {
  // The members are initialised in declaration order (dir, app, dispatcher). dir must exist first
  // because the fake executable is dir/"velantor", and the dispatcher is built on app.
  explicit Shell(std::shared_ptr<const velantor::ShellContext> context = nullptr)
      : dir(temp_dir()), app(dir / "velantor"), dispatcher(app) {
    velantor::register_services(dispatcher, {}, std::move(context));
    // resolve_setup adds the log service once the logger is attached.
    dispatcher.add(korbi::make_log_service());
    dispatcher.setup_all();
    // The later window tests expect this label, title and 1180x946 size.
    korbi::WindowSpec main;
    main.label = "main";
    main.title = "Velantor";
    main.width = 1180;
    main.height = 946;
    main.maximizable = true;
    EXPECT_TRUE(app.fake_windows().build(main).ok());
  }
  // Services are dropped before the runtime stops. The folder is then removed with the error_code
  // overload, so a missing folder does not throw.
  ~Shell() {
    dispatcher.drop_all();
    app.runtime().stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Answer operator()(const std::string& cmd, Json args = Json::object(), std::string window = "main") {
    return call(dispatcher, cmd, std::move(args), std::move(window));
  }

  fs::path dir;
  korbi::testing::FakeApp app;
  korbi::Dispatcher dispatcher;
};

// A path in the form the path service gives: normal, no trailing separator.
std::string norm(const fs::path& p) {
  // lexically_normal keeps a trailing separator, so "/tmp/x/" becomes "/tmp/x" here. The size
  // check keeps a lone "/" intact.
  auto s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Only a failed answer with exactly this text counts as an unknown command; other failures do not.
bool not_found(const Answer& a, const std::string& key) {
  return !a.ok && a.value == Json("Command " + key + " not found");
}

}  // namespace

#ifdef VELANTOR_HAVE_CONFIG

namespace {

// The manifest of a command-key service: the nine built-in ones carry "core:".
std::string manifest_key(const std::string& service) {
  // For example, "window" maps to "core:window" and "store" stays "store".
  static const std::set<std::string> core = {"app",       "event", "image",   "menu",  "path",
                                             "resources", "tray",  "webview", "window"};
  return core.count(service) ? "core:" + service : service;
}

bool lists(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Services without a name must list no commands. For each named service, every command needs an
// allow-<id> permission that lists it among its allows and a deny-<id> permission that lists it
// among its denies. The id swaps underscores for hyphens, so set_as_app_menu is checked under
// allow-set-as-app-menu.
TEST(Inventory, EveryAnsweredCommandHasItsPermissionsAndEveryGrantIsAnswered) {
  Shell shell;
  const auto manifests = velantor::build_manifests();
  std::set<std::string> answered;
  for (const auto& plugin : shell.dispatcher.plugins()) {
    const auto service = plugin->name();
    const auto commands = plugin->command_names();
    if (service.empty()) {
      EXPECT_TRUE(commands.empty()) << "a service without a name cannot be called";
      continue;
    }
    EXPECT_FALSE(commands.empty()) << service << " lists no commands";
    const auto manifest = manifests.find(manifest_key(service));
    ASSERT_NE(manifest, manifests.end()) << "no manifest for " << service;
    for (const auto& cmd : commands) {
      // Built in the same "plugin:service|command" form as the keys of the granted commands, so
      // the two can be compared directly.
      answered.insert("plugin:" + service + "|" + cmd);
      std::string id = cmd;
      std::replace(id.begin(), id.end(), '_', '-');
      const auto& perms = manifest->second.permissions;
      const auto allow = perms.find("allow-" + id);
      const auto deny = perms.find("deny-" + id);
      EXPECT_TRUE(allow != perms.end() && lists(allow->second.commands.allow, cmd))
          << service << "|" << cmd << " has no allow- permission";
      EXPECT_TRUE(deny != perms.end() && lists(deny->second.commands.deny, cmd))
          << service << "|" << cmd << " has no deny- permission";
    }
  }
  const auto granted = velantor::build_granted_commands();
  // The exact number of grants is pinned, so adding or removing a grant changes this test.
  EXPECT_EQ(granted.size(), 115u);
  for (const auto& [key, grants] : granted) EXPECT_TRUE(answered.count(key)) << key << " is granted but not answered";
}

#endif  // VELANTOR_HAVE_CONFIG

TEST(Inventory, EveryListedCommandIsAnswered) {
  // Called without arguments a command may fail, but never as unknown: the
  // list a service gives and the commands it serves are the same.
  Shell shell;
  size_t count = 0;
  for (const auto& plugin : shell.dispatcher.plugins())
    for (const auto& cmd : plugin->command_names()) {
      const auto key = "plugin:" + plugin->name() + "|" + cmd;
      EXPECT_FALSE(not_found(shell(key), key)) << key;
      ++count;
    }
  EXPECT_GT(count, 100u);
  // These os commands are served by no service and must be reported as unknown.
  EXPECT_TRUE(not_found(shell("plugin:os|type"), "plugin:os|type"));
  EXPECT_TRUE(not_found(shell("plugin:os|eol"), "plugin:os|eol"));
}

TEST(PathService, LexicalHelpers) {
  Shell shell;
  struct Case {
    const char* cmd;
    Json args;
    Json expected;
  };
  // Some less obvious results: join skips empty parts and does not restart at a later absolute
  // part ("a", "", "/b" gives "a/b"); ".." at the root stays at the root ("/../../x" gives "/x");
  // an empty list or an empty path gives "."; resolve restarts at each absolute part, and a
  // relative path is resolved against the executable's folder.
  const std::vector<Case> cases = {
      {"join", {{"paths", {"a", "b", "c.txt"}}}, "a/b/c.txt"},
      {"join", {{"paths", {"/a/", "./b", "../c"}}}, "/a/c"},
      {"join", {{"paths", {"a", "", "/b"}}}, "a/b"},
      {"join", {{"paths", Json::array()}}, "."},
      {"join", {{"paths", {"..", "a", "..", ".."}}}, "../.."},
      {"normalize", {{"path", "/a//b/./c/../d/"}}, "/a/b/d"},
      {"normalize", {{"path", "/../../x"}}, "/x"},
      {"normalize", {{"path", "a/../.."}}, ".."},
      {"normalize", {{"path", "./"}}, "."},
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "logs/设备/./a.log"}}, "logs/设备/a.log"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "c.txt"}}, "."},
      {"basename", {{"path", "/a/b/c.txt"}}, "c.txt"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, "c"},
      {"basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}, ".txt"},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.config"}}, ""},
      {"extname", {{"path", "/a.d/file"}}, ""},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a/b"}}, false},
      {"is_absolute", {{"path", ""}}, false},
      {"resolve", {{"paths", {"/x", "y", "/z", "w/../v"}}}, "/z/v"},
      {"resolve", {{"paths", {"config.json"}}}, norm(shell.dir / "config.json")},
  };
  for (const auto& c : cases) {
    auto a = shell(std::string("plugin:path|") + c.cmd, c.args);
    EXPECT_TRUE(a.ok) << c.cmd << " " << c.args.dump() << ": " << a.value.dump();
    EXPECT_EQ(a.value, c.expected) << c.cmd << " " << c.args.dump();
  }
  // Refused inputs: paths given as a string rather than an array, a part that is not a string, and
  // a missing path.
  for (const auto& [cmd, args] : std::vector<std::pair<const char*, Json>>{
           {"join", {{"paths", "a/b"}}}, {"join", {{"paths", {"a", 1}}}}, {"normalize", Json::object()}})
    EXPECT_FALSE(shell(std::string("plugin:path|") + cmd, args).ok) << cmd << " " << args.dump();
}

TEST(PathService, BaseDirectoriesLiveBesideTheExecutable) {
  Shell shell;
  const auto dir = norm(shell.dir);
  struct Case {
    int directory;
    Json path;
    std::string expected;
  };
  // The application's folders all resolve to the executable's folder, the log folder adds "logs",
  // and a given path is appended to the folder.
  const std::vector<Case> cases = {
      {11, nullptr, dir},                      // resource
      {13, nullptr, dir},                      // app config
      {14, "config.json", dir + "/config.json"},  // app data
      {16, nullptr, dir},                      // app cache
      {17, "velantor", dir + "/logs/velantor"},  // app log
      {19, nullptr, dir},                      // executable
      {12, nullptr, norm(fs::temp_directory_path())},
  };
  for (const auto& c : cases) {
    Json args{{"directory", c.directory}};
    if (!c.path.is_null()) args["path"] = c.path;
    auto a = shell("plugin:path|resolve_directory", args);
    EXPECT_TRUE(a.ok) << args.dump() << ": " << a.value.dump();
    EXPECT_EQ(a.value, Json(norm(c.expected))) << args.dump();
  }
  // The home folder is checked only when HOME is set and absolute.
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    EXPECT_EQ(shell("plugin:path|resolve_directory", {{"directory", 21}}).value, Json(norm(home)));
  }
  // Refused: directory 0, directory 24, a number given as a string (even though 13 as a number is
  // accepted) and a missing key.
  for (const Json& bad : {Json{{"directory", 0}}, Json{{"directory", 24}}, Json{{"directory", "13"}}, Json::object()}) {
    auto a = shell("plugin:path|resolve_directory", bad);
    EXPECT_FALSE(a.ok) << bad.dump();
  }
}

TEST(StoreService, HasLengthValuesResetAndItsHandle) {
  Shell shell;
  const Json p{{"path", "config.json"}};
  auto with = [&](Json extra) {
    Json a = p;
    a.update(extra);
    return a;
  };
  // get_store returns null until load has been called for that path.
  EXPECT_EQ(shell("plugin:store|get_store", p).value, Json()) << "not loaded yet";
  ASSERT_TRUE(shell("plugin:store|load", p).ok);
  ASSERT_TRUE(shell("plugin:store|set", with({{"key", "lang"}, {"value", "zh-CN"}})).ok);
  ASSERT_TRUE(shell("plugin:store|set", with({{"key", "logLevel"}, {"value", 3}})).ok);
  EXPECT_EQ(shell("plugin:store|has", with({{"key", "lang"}})).value, true);
  // Keys are matched case-sensitively.
  EXPECT_EQ(shell("plugin:store|has", with({{"key", "Lang"}})).value, false);
  EXPECT_EQ(shell("plugin:store|length", p).value, 2);
  EXPECT_EQ(shell("plugin:store|values", p).value, Json::parse(R"(["zh-CN", 3])"));

  // Once loaded, a store has an unsigned resource id, and asking again returns the same id.
  auto rid = shell("plugin:store|get_store", p);
  ASSERT_TRUE(rid.ok && rid.value.is_number_unsigned()) << rid.value.dump();
  EXPECT_EQ(shell("plugin:store|get_store", p).value, rid.value) << "one handle per store";
  // Closing the handle forgets the copy in memory; the file keeps the data.
  EXPECT_TRUE(shell("plugin:resources|close", {{"rid", rid.value}}).ok);
  // Closing the id makes get_store null again, while length still reports the two keys that are in
  // the file.
  EXPECT_EQ(shell("plugin:store|get_store", p).value, Json());
  EXPECT_EQ(shell("plugin:store|length", p).value, 2);
  EXPECT_NE(shell("plugin:store|get_store", p).value, rid.value) << "ids are never reused";

  // The relative path resolves against the executable's folder, and reset writes an empty object
  // there.
  ASSERT_TRUE(shell("plugin:store|reset", p).ok);
  EXPECT_EQ(shell("plugin:store|length", p).value, 0);
  EXPECT_EQ(shell("plugin:store|values", p).value, Json::array());
  EXPECT_EQ(read_text(shell.dir / "config.json"), "{}");
}

TEST(FsService, OpenWriteAndCloseThroughAResourceId) {
  Shell shell;
  const auto file = (shell.dir / "logs" / "device.log").string();
  fs::create_directories(shell.dir / "logs");
  const Json create{{"write", true}, {"create", true}, {"truncate", true}};

  auto rid = shell("plugin:fs|open", {{"path", file}, {"options", create}});
  ASSERT_TRUE(rid.ok && rid.value.is_number_unsigned()) << rid.value.dump();
  // Data is a JSON array of byte values, so {104, 105, 0, 255} writes the four bytes "hi\0\xff".
  // An empty array writes 0 bytes.
  EXPECT_EQ(shell("plugin:fs|write", {{"rid", rid.value}, {"data", {104, 105, 0, 255}}}).value, 4);
  EXPECT_EQ(shell("plugin:fs|write", {{"rid", rid.value}, {"data", Json::array()}}).value, 0);
  EXPECT_TRUE(shell("plugin:resources|close", {{"rid", rid.value}}).ok);
  EXPECT_EQ(read_text(file), std::string("hi\0\xff", 4));
  auto late = shell("plugin:fs|write", {{"rid", rid.value}, {"data", {1}}});
  EXPECT_FALSE(late.ok);
  // Once closed, the id is unknown to the resource table.
  EXPECT_EQ(late.value, "unknown resource id " + std::to_string(rid.value.get<uint32_t>()));

  // Appending to it, by a path relative to the executable's folder.
  auto again = shell("plugin:fs|open", {{"path", "logs/device.log"}, {"options", {{"append", true}}}});
  // The relative path resolves against the executable's folder, and the new id differs from the
  // closed one. Appending adds 33, which is "!".
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_NE(again.value, rid.value);
  EXPECT_EQ(shell("plugin:fs|write", {{"rid", again.value}, {"data", {33}}}).value, 1);
  EXPECT_TRUE(shell("plugin:resources|close", {{"rid", again.value}}).ok);
  EXPECT_EQ(read_text(file), std::string("hi\0\xff!", 5));

  // Refusals: bad options, a file that must be new, bad data, a menu's id.
  for (const Json& options : {Json{{"create", true}}, Json{{"append", true}, {"truncate", true}}, Json("w")}) {
    // Refused options: create without write, append together with truncate, and options that are
    // not an object.
    auto a = shell("plugin:fs|open", {{"path", file}, {"options", options}});
    EXPECT_FALSE(a.ok) << options.dump();
  }
  auto exists = shell("plugin:fs|open", {{"path", file}, {"options", {{"write", true}, {"createNew", true}}}});
  EXPECT_FALSE(exists.ok);
  // The message carries the system's "File exists" text when createNew meets an existing file.
  EXPECT_NE(exists.value.get<std::string>().find("File exists"), std::string::npos) << exists.value;
  auto reading = shell("plugin:fs|open", {{"path", file}});
  ASSERT_TRUE(reading.ok);
  // A handle opened without options can be read but not written; 256 is outside the byte range,
  // and string data is refused.
  EXPECT_FALSE(shell("plugin:fs|write", {{"rid", reading.value}, {"data", {1}}}).ok) << "opened for reading";
  EXPECT_FALSE(shell("plugin:fs|write", {{"rid", reading.value}, {"data", {256}}}).ok);
  EXPECT_FALSE(shell("plugin:fs|write", {{"rid", reading.value}, {"data", "text"}}).ok);
  auto menu = shell("plugin:menu|new", {{"options", {{"items", Json::array()}}}});
  ASSERT_TRUE(menu.ok);
  auto not_a_file = shell("plugin:fs|write", {{"rid", menu.value}, {"data", {1}}});
  // File handles and menus share one id space, so a menu's id reaches the file check and is
  // refused by kind. The file is unchanged after all these refusals.
  EXPECT_EQ(not_a_file.value, "resource " + std::to_string(menu.value.get<uint32_t>()) + " is not a file");
  EXPECT_EQ(read_text(file), std::string("hi\0\xff!", 5));
}

TEST(ResourcesService, ClosingAnUnknownOrClosedIdIsRefused) {
  Shell shell;
  auto menu = shell("plugin:menu|new", Json::object());
  ASSERT_TRUE(menu.ok);
  EXPECT_TRUE(shell("plugin:menu|set_as_app_menu", {{"rid", menu.value}}).ok);
  EXPECT_TRUE(shell("plugin:menu|set_as_window_menu", {{"rid", menu.value}}).ok);
  // A menu that has been set as both the app menu and a window menu can still be closed once.
  EXPECT_TRUE(shell("plugin:resources|close", {{"rid", menu.value}}).ok);
  // Refused: the same id a second time, an id never issued, 0, -1, a string id and a missing id.
  for (const Json& args : {Json{{"rid", menu.value}}, Json{{"rid", 999999}}, Json{{"rid", 0}}, Json{{"rid", -1}},
                           Json{{"rid", "1"}}, Json::object()}) {
    auto a = shell("plugin:resources|close", args);
    EXPECT_FALSE(a.ok) << args.dump();
  }
  EXPECT_EQ(shell("plugin:resources|close", {{"rid", 999999}}).value, "unknown resource id 999999");
  EXPECT_FALSE(shell("plugin:menu|set_as_app_menu", {{"rid", menu.value}}).ok) << "closed";
  EXPECT_FALSE(shell("plugin:menu|new", {{"options", {{"items", "x"}}}}).ok);
}

TEST(ShellServices, IdentityEventsOsUpdaterWebviewAndWindows) {
  auto context = std::make_shared<velantor::ShellContext>();
  context->product_name = "Velantor";
  context->version = "0.0.43";
  context->identifier = "com.example.velantor";
  Shell shell(context);
  EXPECT_EQ(shell("plugin:app|identifier").value, "com.example.velantor");
  EXPECT_EQ(shell("plugin:app|version").value, "0.0.43");
  EXPECT_EQ(shell("plugin:app|name").value, "Velantor");
  // "deb" is returned even though none of the context fields set here holds it.
  EXPECT_EQ(shell("plugin:app|bundle_type").value, "deb");
  EXPECT_EQ(shell("plugin:app|korbi_version").value, korbi::shell_version());
  EXPECT_FALSE(korbi::shell_version().empty());

  // Each listen on the same event gets its own id. unlisten by that id answers null, and an empty
  // event name is refused.
  auto first = shell("plugin:event|listen", {{"event", "device_logger"}, {"handler", 7}});
  auto second = shell("plugin:event|listen", {{"event", "device_logger"}, {"handler", 8}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value, second.value);
  EXPECT_EQ(shell("plugin:event|unlisten", {{"event", "device_logger"}, {"eventId", first.value}}).value, Json());
  EXPECT_FALSE(shell("plugin:event|listen", {{"event", ""}}).ok);

  EXPECT_EQ(shell("plugin:os|os_type").value, "linux");
  auto host = shell("plugin:os|hostname");
  EXPECT_TRUE(host.ok && host.value.is_string() && !host.value.get<std::string>().empty());

  // This build does not check for updates (it says so), and nothing is
  // downloaded or installed.
  auto check = shell("plugin:updater|check");
  // The refusal is an object whose "kind" is "disabled", not a plain message.
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.value.value("kind", ""), "disabled");
  for (const char* cmd : {"download", "install", "download_and_install"})
    EXPECT_FALSE(shell(std::string("plugin:updater|") + cmd).ok) << cmd;

  // The developer tools of the caller's window, on and off.
  EXPECT_TRUE(shell("plugin:webview|internal_toggle_devtools").ok);
  // Each toggle flips the developer tools state of the calling window. A caller label with no
  // window, such as "gone", fails.
  EXPECT_TRUE(shell.app.fake_windows().devtools_open("main"));
  EXPECT_TRUE(shell("plugin:webview|internal_toggle_devtools").ok);
  EXPECT_FALSE(shell.app.fake_windows().devtools_open("main"));
  EXPECT_FALSE(shell("plugin:webview|internal_toggle_devtools", Json::object(), "gone").ok);

  // The left monitor covers x from 0 to 1919, and the right one starts at x = 1920. Fields not set
  // keep their defaults: position 0,0 and scale 1, reported as 1.0. The work area comes from
  // work_width and work_height.
  korbi::Monitor left, right;
  left.name = "left";
  left.width = 1920;
  left.height = 1080;
  left.work_height = 1040;
  left.work_width = 1920;
  right.name = "right";
  right.x = 1920;
  right.width = 2560;
  right.height = 1440;
  right.scale_factor = 2;
  shell.app.fake_windows().monitors = {left, right};
  shell.app.fake_windows().primary = left;
  auto all = shell("plugin:window|available_monitors").value;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], Json::parse(R"({"name":"left","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},
      "workArea":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}},"scaleFactor":1.0})"));
  EXPECT_EQ(shell("plugin:window|primary_monitor").value, all[0]);
  EXPECT_EQ(shell("plugin:window|current_monitor").value, all[0]);
  // x = 1920 falls on the right monitor and 1919.5 on the left, so a monitor's right edge belongs
  // to the next one; x = -1 is on neither, which answers null, and a missing y is refused.
  EXPECT_EQ(shell("plugin:window|monitor_from_point", {{"x", 1920}, {"y", 10}}).value, all[1]);
  EXPECT_EQ(shell("plugin:window|monitor_from_point", {{"x", 1919.5}, {"y", 0}}).value, all[0]);
  EXPECT_EQ(shell("plugin:window|monitor_from_point", {{"x", -1}, {"y", 0}}).value, Json());
  EXPECT_FALSE(shell("plugin:window|monitor_from_point", {{"x", 1}}).ok);
  // These values come from the main window that Shell builds, at position 0,0 on the left monitor.
  EXPECT_EQ(shell("plugin:window|inner_size").value, Json::parse(R"({"width":1180,"height":946})"));
  EXPECT_EQ(shell("plugin:window|outer_position").value, Json::parse(R"({"x":0,"y":0})"));
  EXPECT_EQ(shell("plugin:window|scale_factor").value, 1.0);
  EXPECT_EQ(shell("plugin:window|theme").value, "light");
  EXPECT_EQ(shell("plugin:window|is_resizable").value, true);
  EXPECT_EQ(shell("plugin:window|is_always_on_top").value, false);
  EXPECT_EQ(shell("plugin:window|title").value, "Velantor");
  // A label argument selects a different window, and "logs" does not exist.
  EXPECT_FALSE(shell("plugin:window|inner_size", {{"label", "logs"}}).ok) << "no such window";
}

TEST(ShellServices, LocaleFromTheEnvironment) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    Json expected;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and empty values are skipped. "_" becomes
  // "-" and the codeset and "@" suffix are dropped. C, POSIX or nothing set answers null; POSIX in
  // LC_ALL gives null even though LANG is set.
  const std::vector<Case> cases = {
      {"de_DE.UTF-8@euro", "fr_FR.UTF-8", "en_US.UTF-8", "de-DE"},
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", "zh-CN"},
      {"", "", "en_GB", "en-GB"},
      {nullptr, nullptr, "fr", "fr"},
      {nullptr, nullptr, "C.UTF-8", nullptr},
      {"POSIX", nullptr, "en_US.UTF-8", nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  auto set = [](const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  for (const auto& c : cases) {
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    // The facts are read once, when the service is made.
    korbi::testing::FakeApp app;
    // Each case builds a fresh app and dispatcher holding only the os service, so the locale is
    // read under that case's variables.
    korbi::Dispatcher d(app);
    d.add(korbi::make_os_service());
    d.setup_all();
    auto a = call(d, "plugin:os|locale");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, c.expected) << (c.lc_all ? c.lc_all : "-") << " " << (c.lang ? c.lang : "-");
  }
  for (const auto& [name, value] : saved) set(name, value ? value->c_str() : nullptr);
}

TEST(ShellServices, UpdatesNeedAPublicKey) {
  korbi::testing::FakeApp app;
  korbi::Dispatcher d(app);
  // Endpoints but no key: nothing is looked for, nothing installed.
  d.add(velantor::updater::make_service(
      [] {
        // The settings come from a provider function; these have endpoints but no key.
        velantor::updater::Settings s;
        s.endpoints = {"https://127.0.0.1:9/manifest.json"};
        return s;
      },
      nullptr));
  d.setup_all();
  auto check = call(d, "plugin:updater|check");
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.value.value("kind", ""), "disabled");
  for (const char* cmd : {"download", "install", "download_and_install"}) {
    auto a = call(d, std::string("plugin:updater|") + cmd, {{"rid", 1}});
    EXPECT_FALSE(a.ok) << cmd;
    // Without a key, every download or install is refused with the same message before the rid is
    // looked at.
    EXPECT_EQ(a.value, "updates cannot be installed without a public key") << cmd;
  }

  korbi::testing::FakeApp keyed_app;
  korbi::Dispatcher keyed(keyed_app);
  keyed.add(velantor::updater::make_service(
      [] {
        velantor::updater::Settings s;
        s.key = velantor::minisign::PublicKey{};
        return s;
      },
      nullptr));
  keyed.setup_all();
  // With a key set, the key check passes and the request fails only because rid 1 is not an
  // update.
  auto b = call(keyed, "plugin:updater|install", {{"rid", 1}});
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.value, "resource 1 is not an update");
}
