// The command judge: grants by key, window and locality; path scopes; the
// application's own commands.
#include <gtest/gtest.h>

#include <thread>

#include "velantor/access.hpp"

using namespace velantor;
using korbi::Caller;
using korbi::Json;

namespace {

// One judge over the application's access tables, built on first call and shared by every test
// that does not need a table of its own.
const AccessJudge& judge() {
  static const AccessJudge j(build_access_control());
  return j;
}

// A caller is a local page unless the second argument says otherwise.
Caller caller(std::string window, bool local = true) { return Caller{std::move(window), local}; }

// One check together with its expected outcome.
struct Case {
  const char* cmd;
  Caller who;
  // The command's arguments; the filesystem commands read their paths from these.
  Json args;
  const char* refusal;  // nullptr: allowed; else a piece of the refusal text
};

// Runs each case through check, which yields either a refusal message or nothing. The label names
// the command, window, locality and arguments, so a failure shows which case broke.
void run_cases(const AccessJudge& j, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto verdict = j.check(c.cmd, c.who, c.args);
    const std::string label =
        std::string(c.cmd) + " from \"" + c.who.window + "\"" + (c.who.local ? "" : " (remote)") + " " + c.args.dump();
    if (!c.refusal) {
      // value_or prints the unexpected refusal text, if there is one.
      EXPECT_FALSE(verdict.has_value()) << label << ": " << verdict.value_or("");
    } else {
      // ASSERT ends the run at the first unexpected allowance, before verdict is dereferenced
      // below.
      ASSERT_TRUE(verdict.has_value()) << label;
      EXPECT_NE(verdict->find(c.refusal), std::string::npos) << label << ": " << *verdict;
    }
  }
}

}  // namespace

TEST(Judge, GrantsByKeyWindowAndPage) {
  const Json none = Json::object();
  // Only the windows main and logs hold grants. Locality is checked even for commands the window
  // is granted. The application's own commands need no grant and pass from any window label, but
  // only for local pages.
  const std::vector<Case> cases = {
      {"plugin:serialport|open", caller("main"), none, nullptr},
      {"plugin:serialport|open", caller("logs"), none, nullptr},
      {"plugin:socket|emit_tcp_client", caller("logs"), none, nullptr},
      {"plugin:store|set", caller("main"), none, nullptr},
      {"plugin:event|emit_to", caller("main"), none, nullptr},
      {"plugin:window|start_dragging", caller("main"), none, nullptr},
      {"plugin:window|internal_toggle_maximize", caller("main"), none, nullptr},
      {"plugin:updater|download_and_install", caller("main"), none, nullptr},
      {"plugin:os|platform", caller("main"), none, nullptr},
      // a window label that no grant names: whole label, case counts
      {"plugin:serialport|open", caller("other"), none, "not allowed in window \"other\""},
      {"plugin:serialport|open", caller("mainx"), none, "not allowed in window"},
      {"plugin:serialport|open", caller("Main"), none, "not allowed in window"},
      {"plugin:serialport|open", caller(""), none, "not allowed in window"},
      // keys that no grant names
      {"plugin:window|maximize", caller("main"), none, "no permission grants it"},
      {"plugin:window|set_title", caller("main"), none, "no permission grants it"},
      {"plugin:image|new", caller("main"), none, "no permission grants it"},
      {"plugin:tray|new", caller("main"), none, "no permission grants it"},
      {"plugin:os|hostname", caller("main"), none, "no permission grants it"},
      {"plugin:shell|execute", caller("main"), none, "no permission grants it"},
      {"plugin:shell|spawn", caller("main"), none, "no permission grants it"},
      {"plugin:fs|read_dir", caller("main"), none, "no permission grants it"},
      {"plugin:fs|remove", caller("main"), none, "no permission grants it"},
      {"plugin:serialport|Open", caller("main"), none, "no permission grants it"},
      {"plugin:serialport|open ", caller("main"), none, "no permission grants it"},
      {"plugin:nothing|at_all", caller("main"), none, "no permission grants it"},
      {"plugin:", caller("main"), none, "no permission grants it"},
      // a page that is not the application's own
      {"plugin:serialport|open", caller("main", false), none, "remote page"},
      {"plugin:app|version", caller("logs", false), none, "remote page"},
      // the application's own commands: no grant needed, local pages only
      {"get_exe_path", caller("main"), none, nullptr},
      {"create_log_window", caller("logs"), none, nullptr},
      {"get_exe_path", caller("anything"), none, nullptr},
      {"get_exe_path", caller("main", false), none, "remote page"},
  };
  run_cases(judge(), cases);
  // The same locality rule, asked directly: the local caller passes and the remote one does not.
  EXPECT_TRUE(app_command_allowed(caller("main")));
  EXPECT_FALSE(app_command_allowed(caller("main", false)));
}

TEST(Judge, TheOsTypeIsGrantedUnderItsOwnName) {
  // Only the exact key counts: no other spelling of a granted command passes.
  const std::vector<Case> cases = {
      {"plugin:os|os_type", caller("main"), Json::object(), nullptr},
      {"plugin:os|type", caller("main"), Json::object(), "no permission grants it"},
      {"plugin:os|eol", caller("main"), Json::object(), "no permission grants it"},
  };
  run_cases(judge(), cases);
}

TEST(Judge, FileSystemPathsAgainstTheScopes) {
  // Wraps a value as the "path" argument. The value may be any JSON, so that non-string paths can
  // be tested.
  auto path = [](Json p) { return Json{{"path", std::move(p)}}; };
  run_cases(judge(),
            {
                {"plugin:fs|write_text_file", caller("main"), path("/home/u/velantor/logs/device/a.log"), nullptr},
                {"plugin:fs|read_file", caller("logs"), path("relative/file.bin"), nullptr},
                // components that begin with a dot
                {"plugin:fs|exists", caller("main"), path("/opt/velantor/.config/PORTABLE"), nullptr},
                {"plugin:fs|mkdir", caller("main"), path(".config"), nullptr},
                {"plugin:fs|read_text_file", caller("main"), path("/home/u/.hidden/.x"), nullptr},
                {"plugin:fs|write_file", caller("main"), path("/a/./b/../c.txt"), nullptr},
                {"plugin:fs|open", caller("main"), Json{{"path", "/tmp/x"}, {"options", {{"read", true}}}}, nullptr},
                {"plugin:fs|write", caller("main"), Json{{"rid", 3}, {"data", {1, 2}}}, nullptr},  // no path to check
                {"plugin:fs|exists", caller("main"), Json::object(), nullptr},  // the service reports it
                // what no path glob admits, or what is not a path at all
                {"plugin:fs|exists", caller("main"), path(""), "forbidden path"},
                {"plugin:fs|exists", caller("main"), path("/"), "forbidden path"},
                {"plugin:fs|write_file", caller("main"), path(std::string("/tmp/a\0b", 8)), "forbidden path"},
                {"plugin:fs|write_file", caller("main"), path(42), "invalid argument path"},
                {"plugin:fs|write_file", caller("main"), path(Json::array()), "invalid argument path"},
                // the window and the page still count
                {"plugin:fs|write_file", caller("other"), path("/tmp/x"), "not allowed in window"},
                {"plugin:fs|write_file", caller("main", false), path("/tmp/x"), "remote page"},
            });
}

TEST(Judge, ScopedCommandsReceiveTheJoinedScopes) {
  // The one scope value that every command scope of the application's table holds.
  const ScopeValue all{{"path", "**/*"}};
  // fs|write has two grants, each with its own scope id, so the joined allow list holds the same
  // value twice. The deny list stays empty.
  const auto write = judge().scopes_for("plugin:fs|write", caller("main"));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->allow, (std::vector<ScopeValue>{all, all}));  // scopes 5 and 6
  EXPECT_TRUE(write->deny.empty());
  // matching_grants returns both grants for the logs window as well.
  EXPECT_EQ(judge().matching_grants("plugin:fs|write", caller("logs")).size(), 2u);

  // A command with a single scoped grant gets exactly one allow value.
  for (const char* cmd : {"plugin:fs|open", "plugin:fs|write_file", "plugin:fs|mkdir"}) {
    const auto s = judge().scopes_for(cmd, caller("main"));
    ASSERT_TRUE(s) << cmd;
    EXPECT_EQ(s->allow, std::vector<ScopeValue>{all}) << cmd;
  }
  // scopes_for yields nothing for a command that has no scope, and for a window that has no grant.
  EXPECT_FALSE(judge().scopes_for("plugin:serialport|open", caller("main")));
  EXPECT_FALSE(judge().scopes_for("plugin:fs|write", caller("other")));
  // Two identical grants behave as one.
  EXPECT_EQ(judge().matching_grants("plugin:os|platform", caller("main")).size(), 2u);
  // process|restart, also granted twice, is allowed from the logs window: check returns no
  // refusal.
  EXPECT_FALSE(judge().check("plugin:process|restart", caller("logs"), Json::object()));
}

TEST(Judge, NarrowScopesAndDenials) {
  // A table unlike the application's, to show that scopes really decide.
  AccessControl access;
  ResolvedCommand grant;
  // One grant for windows named exactly main or matching "tool-*", pointing at scope 1.
  grant.window_patterns = {GlobPattern::compile("main"), GlobPattern::compile("tool-*")};
  grant.command_scope_id = 1;
  // Both commands share this grant, and through it the same scope.
  access.granted_commands["plugin:fs|rename"] = {grant};
  access.granted_commands["plugin:fs|read_file"] = {grant};
  CommandScope scope;
  // The scope allows anything under /data and any .log file directly inside /srv; it denies
  // anything under /data/secret.
  scope.allow = {ScopeValue{{"path", "/data/**"}}, ScopeValue{{"path", "/srv/*.log"}}};
  scope.deny = {ScopeValue{{"path", "/data/secret/**"}}};
  access.command_scopes[1] = scope;
  // Each scope id needs a store. It starts empty and is filled as the judge compiles the scope.
  access.command_scope_caches[1] = std::make_shared<ScopeStore>();
  // read_file is both granted and denied through the same grant; the case list expects the denial
  // to win.
  access.denied_commands["plugin:fs|read_file"] = {grant};
  const AccessJudge j(access);

  // rename takes two paths, oldPath and newPath, and both are checked. A refusal names the path
  // that failed.
  auto move = [](const char* from, const char* to) { return Json{{"oldPath", from}, {"newPath", to}}; };
  const std::vector<Case> cases = {
      {"plugin:fs|rename", caller("main"), move("/data/a", "/data/b/c"), nullptr},
      {"plugin:fs|rename", caller("tool-2"), move("/data/.cache/x", "/srv/app.log"), nullptr},
      {"plugin:fs|rename", caller("main"), move("/data/a", "/etc/passwd"), "forbidden path: /etc/passwd"},
      {"plugin:fs|rename", caller("main"), move("/etc/passwd", "/data/a"), "forbidden path: /etc/passwd"},
      {"plugin:fs|rename", caller("main"), move("/data/../etc/passwd", "/data/a"), "forbidden path"},
      {"plugin:fs|rename", caller("main"), move("/data/secret/k", "/data/a"), "forbidden path"},
      {"plugin:fs|rename", caller("main"), move("/srv/sub/app.log", "/data/a"), "forbidden path"},
      {"plugin:fs|rename", caller("main"), Json{{"path", "/etc/x"}}, "forbidden path"},
      {"plugin:fs|rename", caller("tool"), move("/data/a", "/data/b"), "not allowed in window"},
      {"plugin:fs|read_file", caller("main"), Json{{"path", "/data/a"}}, "denied"},
  };
  run_cases(j, cases);
  // The judge has filled the very store that was placed into access above.
  EXPECT_FALSE(access.command_scope_caches[1]->empty());  // compiled on first use
}

TEST(Judge, PathGlobs) {
  // A pattern, a path, and whether the pattern admits that path.
  struct G {
    const char* pattern;
    std::string path;
    bool match;
  };
  const G cases[] = {
      {"**/*", "/a/b", true},
      {"**/*", "a", true},
      {"**/*", "/.config", true},
      {"**/*", "./x", true},
      {"**/*", "../x", true},
      {"**/*", "/", false},
      {"**/*", "", false},
      {"/data/*", "/data/.hidden", true},
      {"/data/*", "/data/a/b", false},
      {"/data/*", "data/a", false},
      {"/data/**", "/data/a/b/c", true},
      {"/data/**", "/data", true},
      {"/data/**", "/database/x", false},
      {"/data/**", "/data/../etc/passwd", false},
      {"/data/*.log", "/data/x.log", true},
      {"/data/*.log", "/data/x.txt", false},
      {"/data/?.[lt]og", "/data/a.tog", true},
      {"/data/*", "/data//a", true},
      {"/data/*", "/data/a/", true},
      {"/data/[", "/data/[", false},  // a malformed pattern admits nothing
  };
  for (const auto& c : cases) EXPECT_EQ(path_glob_matches(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(Judge, WindowGlobs) {
  // Window patterns must match the whole label, so "main" misses both "main2" and a label with an
  // embedded NUL. ? takes one character, classes are case-sensitive, and * here also crosses '/'.
  EXPECT_TRUE(GlobPattern::compile("main").matches("main"));
  EXPECT_FALSE(GlobPattern::compile("main").matches("main2"));
  EXPECT_FALSE(GlobPattern::compile("main").matches(std::string("main\0x", 6)));
  EXPECT_TRUE(GlobPattern::compile("ma?n").matches("main"));
  EXPECT_TRUE(GlobPattern::compile("[lm]*").matches("logs"));
  EXPECT_FALSE(GlobPattern::compile("[lm]*").matches("Logs"));
  EXPECT_TRUE(GlobPattern::compile("*").matches("a/b"));
  // An unclosed class or a trailing backslash throws when compiled. A ']' right after '[' is taken
  // as a class member, so "[]a]" compiles.
  EXPECT_THROW(GlobPattern::compile("[ab"), std::invalid_argument);
  EXPECT_THROW(GlobPattern::compile("ab\\"), std::invalid_argument);
  EXPECT_NO_THROW(GlobPattern::compile("[]a]"));
}

TEST(Judge, ManyThreadsAtOnce) {
  // A judge of its own, so its scope caches start empty and are first filled while four threads
  // check at the same time.
  const AccessJudge j(build_access_control());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Odd-numbered threads ask as main and even-numbered ones as logs; both windows hold the
        // same grants.
        const Caller who{t % 2 ? "main" : "logs", true};
        // A check counts as wrong when its answer differs from the expected one: fs|write on a
        // /tmp path must be allowed, and window|maximize must be refused. 4 threads × 500 rounds ×
        // 2 checks = 4000 checks.
        if (j.check("plugin:fs|write", who, Json{{"path", "/tmp/f" + std::to_string(i)}})) ++wrong;
        if (!j.check("plugin:window|maximize", who, Json::object())) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Judge, TheShellsOwnCommands) {
  // Every command the shell offers the page, with what the grants say of it.
  const std::vector<std::string> allowed = {
      "event|emit",
      "event|emit_to",
      "window|minimize",
      "window|is_maximized",
      "window|close",
      "window|start_dragging",
      "store|load",
      "store|get",
      "store|set",
      "store|delete",
      "store|entries",
      "store|clear",
      "store|save",
      "store|reload",
      "dialog|message",
      "dialog|confirm",
      "dialog|ask",
      "dialog|open",
      "dialog|save",
      "fs|read_file",
      "fs|read_text_file",
      "fs|write_file",
      "fs|write_text_file",
      "fs|exists",
      "fs|mkdir",
      "os|platform",
      "os|arch",
      "os|family",
      "os|os_type",
      "os|version",
      "os|exe_extension",
      "shell|open",
      "process|exit",
      "process|restart",
      "log|log",
      "app|version",
      "app|name",
  };
  // Offered by the shell but granted to no window.
  const std::vector<std::string> refused = {
      "window|maximize",  "window|unmaximize", "window|toggle_maximize",
      "window|hide",      "window|show",       "window|set_focus",
      "window|set_title", "fs|read_dir",       "fs|remove",
      "fs|rename",        "fs|stat",           "os|hostname",
  };
  const korbi::Json args{{"path", "/tmp/velantor/config.json"}};
  // "plugin:" is prefixed to form each key. An allowed command must yield no refusal, and a
  // refused one must yield one.
  for (const auto& c : allowed) EXPECT_FALSE(judge().check("plugin:" + c, caller("main"), args)) << c;
  for (const auto& c : refused) EXPECT_TRUE(judge().check("plugin:" + c, caller("main"), args)) << c;
}
