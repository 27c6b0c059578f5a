/*
 * Exercises the korbi shell layer through a FakeApp and the testing call helper: a Reply that
 * answers once, a Dispatcher routing plain and plugin commands past a Judge and an app handler,
 * and the store, event and os services. It also covers URL filtering for opened links, atomic file
 * writes and the single-instance handover of a second launch's arguments. Most tests build a
 * Dispatcher, add services and call setup_all before calling, then read each answer as an ok flag
 * plus a Json value. Events the services emit are read back from the FakeApp's record with
 * wait_for. Tests that touch the disk work in a fresh temporary folder and remove it at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "korbi/shell.hpp"
#include "korbi/single_instance.hpp"
#include "korbi/testing/call.hpp"
#include "korbi/testing/fake_app.hpp"

namespace fs = std::filesystem;
using korbi::Json;

namespace {

using korbi::testing::call;

// Makes a new folder under the system temp directory, named from the steady clock's tick count so
// that tests run one after another get separate folders.
fs::path temp_dir() {
  auto d = fs::temp_directory_path() /
           ("korbi-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(d);
  return d;
}

// Judge that refuses every command from the window labelled intruder and lets all others through;
// the returned text becomes the refusal the caller sees, as the Dispatcher cases below expect.
class DenyWindow : public korbi::Judge {
 public:
  std::optional<std::string> check(const std::string& cmd, const korbi::Caller& c, const Json&) const override {
    if (c.window == "intruder") return "command " + cmd + " not allowed";
    return std::nullopt;
  }
};

TEST(Reply, AnswersExactlyOnce) {
  int answers = 0;
  {
    korbi::Reply r([&](bool, Json) { ++answers; });
    // The copy shares the answer state with r: once r answers, the copy counts as answered and its
    // later err is dropped, so the callback runs once in total.
    auto copy = r;
    r.ok(1);
    copy.err("late");
    EXPECT_TRUE(copy.answered());
  }
  EXPECT_EQ(answers, 1);
  // Records what the callback receives, so the check below can see the ok flag a Reply passes when
  // it is destroyed unanswered.
  Json last;
  { korbi::Reply dropped([&](bool ok, Json v) { last = Json{{"ok", ok}, {"v", v}}; }); }
  EXPECT_EQ(last["ok"], false);  // a dropped call still gets an answer
}

TEST(Dispatcher, RoutesJudgesAndRefusesUnknownCommands) {
  korbi::testing::FakeApp app;
  korbi::Dispatcher d(app);
  d.add(korbi::make_event_service());
  d.add(korbi::make_os_service());
  d.set_judge(std::make_shared<DenyWindow>());
  // The handler claims a command by replying and returning true; returning false leaves the
  // command to the Dispatcher, so only get_exe_path is answered here.
  d.set_app_handler([](korbi::Invoke& c) {
    if (c.cmd != "get_exe_path") return false;
    c.reply.ok("/x/velantor");
    return true;
  });
  d.setup_all();

  // Names match exactly, so a changed letter case or a trailing space gives Command ... not found,
  // as do an unknown plugin and an unknown command of a known plugin. For intruder the judge's
  // text replaces the platform answer.
  struct Case {
    std::string cmd;
    std::string window;
    bool ok;
    Json value;
  } cases[] = {
      {"get_exe_path", "main", true, "/x/velantor"},
      {"Get_exe_path", "main", false, "Command Get_exe_path not found"},
      {"get_exe_path ", "main", false, "Command get_exe_path  not found"},
      {"plugin:os|platform", "main", true, "linux"},
      {"plugin:os|platform", "intruder", false, "command plugin:os|platform not allowed"},
      {"plugin:nothing|here", "main", false, "Command plugin:nothing|here not found"},
      {"plugin:os|nothing", "main", false, "Command plugin:os|nothing not found"},
  };
  for (auto& c : cases) {
    auto a = call(d, c.cmd, Json::object(), {c.window, true});
    EXPECT_EQ(a.ok, c.ok) << c.cmd;
    EXPECT_EQ(a.value, c.value) << c.cmd;
  }

  // An event for a window that is not there reaches nobody: the sender is told.
  auto absent = call(d, "plugin:event|emit_to", {{"target", "logs"}, {"event", "device_logger"}, {"payload", {0}}});
  // emit_to fails with a message naming the missing label instead of dropping the event silently.
  EXPECT_FALSE(absent.ok);
  EXPECT_EQ(absent.value, "window not found: logs");
  korbi::WindowSpec logs;
  logs.label = "logs";
  // Once FakeApp has a window labelled logs, the same emit succeeds and the event is recorded with
  // that target and its payload array.
  ASSERT_TRUE(app.windows().build(logs).ok());
  auto a = call(d, "plugin:event|emit_to", {{"target", "logs"}, {"event", "device_logger"}, {"payload", {1, 2}}});
  EXPECT_TRUE(a.ok);
  // wait_for returns an empty result if no matching event is recorded, so ASSERT_TRUE stops the
  // test before ev is dereferenced.
  auto ev = app.recorded().wait_for([](auto& e) { return e.name == "device_logger"; });
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->target, "logs");
  EXPECT_EQ(ev->payload, Json::array({1, 2}));
}

// A page's listening is noted before dispatch() returns, in the order the
// page said it and for the window the message came from, so no command the
// page sends next can start a device's events before its window is known to
// listen to them.
TEST(Dispatcher, ListeningIsNotedAtOnceInThePagesOrder) {
  korbi::testing::FakeApp app;
  korbi::Dispatcher d(app);
  d.add(korbi::make_event_service());
  d.set_judge(std::make_shared<DenyWindow>());
  d.setup_all();
  int answered = 0;
  // send builds an Invoke by hand and passes it straight to dispatch, so the recorded listens are
  // read right after the last send without waiting.
  auto send = [&](const std::string& cmd, const std::string& event, const std::string& window = "main") {
    korbi::Invoke inv;
    inv.cmd = cmd;
    inv.args = {{"event", event}};
    inv.caller = {window, true};
    inv.reply = korbi::Reply([&](bool ok, Json) { answered += ok; });
    d.dispatch(std::move(inv));
  };
  send("plugin:event|unlisten", "*");
  send("plugin:event|listen", "socket://data");
  send("plugin:event|unlisten", "socket://data");
  send("plugin:event|listen", "socket://data");
  send("plugin:event|listen", "socket://data", "logs");
  send("plugin:event|listen", "socket://data", "intruder");  // refused by the judge
  send("plugin:event|listen", "bad name!");                  // no event is named so
  // Only the five accepted changes are noted, each as window, plus for listen or minus for
  // unlisten, and event name, in send order; the intruder and the bad name leave no entry.
  EXPECT_EQ(app.recorded().listens(),
            (std::vector<std::string>{"main -*", "main +socket://data", "main -socket://data", "main +socket://data",
                                      "logs +socket://data"}));
  // answered counts only replies with ok true, so exactly one of the seven sends is counted as
  // failed.
  EXPECT_EQ(answered, 6);
}

TEST(StoreService, KeepsSettingsBesideTheExecutable) {
  auto dir = temp_dir();
  // FakeApp is given dir/velantor as its executable path, so the store resolves config.json inside
  // dir.
  korbi::testing::FakeApp app(dir / "velantor");
  korbi::Dispatcher d(app);
  d.add(korbi::make_store_service());
  d.setup_all();
  Json p = {{"path", "config.json"}};

  // A key not yet stored comes back as the pair [false, null].
  EXPECT_EQ(call(d, "plugin:store|get", {{"path", "config.json"}, {"key", "logLevel"}}).value, Json::array({false, nullptr}));
  ASSERT_TRUE(call(d, "plugin:store|set", {{"path", "config.json"}, {"key", "logLevel"}, {"value", 3}}).ok);
  ASSERT_TRUE(call(d, "plugin:store|set", {{"path", "config.json"}, {"key", "lang"}, {"value", "zh-CN"}}).ok);
  std::ifstream in(dir / "config.json");
  std::stringstream text;
  text << in.rdbuf();
  // The file has two-space indents, keys in the order they were first set and no trailing newline.
  EXPECT_EQ(text.str(), "{\n  \"logLevel\": 3,\n  \"lang\": \"zh-CN\"\n}");
  auto change = app.recorded().wait_for([](auto& e) { return e.name == "store://change"; });
  ASSERT_TRUE(change);
  EXPECT_EQ(change->payload["key"], "logLevel");
  // entries lists key and value pairs in that same first-set order.
  EXPECT_EQ(call(d, "plugin:store|entries", p).value, Json::parse(R"([["logLevel",3],["lang","zh-CN"]])"));

  // A name that reaches out of the folder is refused.
  for (const char* bad : {"../config.json", "/etc/passwd", "sub/config.json", ".."}) {
    // Absolute paths, parent references and subfolders are all refused, so only a plain name
    // directly in the folder passes.
    auto a = call(d, "plugin:store|get", {{"path", bad}, {"key", "x"}});
    EXPECT_FALSE(a.ok) << bad;
  }
  fs::remove_all(dir);
}

TEST(StoreService, AMalformedFileIsNeverOverwritten) {
  auto dir = temp_dir();
  std::ofstream(dir / "config.json") << "{ not json";
  korbi::testing::FakeApp app(dir / "velantor");
  korbi::Dispatcher d(app);
  d.add(korbi::make_store_service());
  d.setup_all();
  // set fails rather than replacing content it cannot parse, and the bytes on disk stay exactly as
  // written.
  auto a = call(d, "plugin:store|set", {{"path", "config.json"}, {"key", "k"}, {"value", 1}});
  EXPECT_FALSE(a.ok);
  std::ifstream in(dir / "config.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "{ not json");
  fs::remove_all(dir);
}

// The cases show that the scheme test ignores letter case, that only https, http, mailto and tel
// pass, that a web link needs a host, that a newline fails a link, and that a bare path is
// refused.
TEST(ShellOpen, OnlyWebMailAndPhoneLinks) {
  struct {
    const char* url;
    bool ok;
  } cases[] = {{"https://example.com/x", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true},
               {"tel:+123", true},              {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
               {"https://", false},             {"ftp://x", false},          {"https://a\nb", false},
               {"/usr/bin/xterm", false}};
  for (auto& c : cases) EXPECT_EQ(korbi::is_openable_url(c.url), c.ok) << c.url;
}

TEST(AtomicWrite, ReplacesWholeOrNotAtAll) {
  auto dir = temp_dir();
  korbi::write_file_atomically(dir / "f", "old");
  korbi::write_file_atomically(dir / "f", "new content");
  std::ifstream in(dir / "f");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new content");
  // A parent folder that does not exist makes the write throw korbi::Failure instead of creating
  // the folder.
  EXPECT_THROW(korbi::write_file_atomically(dir / "missing" / "f", "x"), korbi::Failure);
  // Counting regular files checks that neither the successful writes nor the failed one left a
  // temporary file beside f.
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  EXPECT_EQ(n, 1u);  // no temporary left behind
  fs::remove_all(dir);
}

TEST(SingleInstance, ASecondClaimHandsItsArgumentsOver) {
  // The pid in the name keeps concurrent test runs from claiming each other's name.
  auto name = "velantor-test-" + std::to_string(::getpid());
  std::promise<std::pair<std::vector<std::string>, std::string>> got;
  // The first claim owns the name and holds the callback that later claims hand their arguments
  // and working folder to.
  auto first = korbi::SingleInstance::claim(name, {"first"}, [&](std::vector<std::string> a, std::string cwd) {
    got.set_value({std::move(a), std::move(cwd)});
  });
  ASSERT_NE(first, nullptr);
  // The second claim returns nullptr and forwards its argument list unchanged, an argument with a
  // space and quotes included, plus its current folder.
  auto second = korbi::SingleInstance::claim(name, {"/x/velantor", "--flag", "a \"b\""}, nullptr);
  EXPECT_EQ(second, nullptr);
  auto fut = got.get_future();
  // The test waits at most five seconds for the callback to fulfil the promise.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [args, cwd] = fut.get();
  EXPECT_EQ(args, (std::vector<std::string>{"/x/velantor", "--flag", "a \"b\""}));
  EXPECT_EQ(cwd, fs::current_path().string());
  // A command line that is not UTF-8 is handed over too, mended.
  std::promise<std::vector<std::string>> got2;
  // Releasing the first handle and claiming again gives a new owner with a new callback.
  first.reset();
  first = korbi::SingleInstance::claim(name, {"first"}, [&](std::vector<std::string> a, std::string) {
    got2.set_value(std::move(a));
  });
  ASSERT_NE(first, nullptr);
  // The 0xff byte is not valid UTF-8; the owner still receives the argument, with that byte
  // replaced by the three bytes expected below.
  EXPECT_EQ(korbi::SingleInstance::claim(name, {"/x/velantor", "bad\xff"}, nullptr), nullptr);
  auto fut2 = got2.get_future();
  ASSERT_EQ(fut2.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(fut2.get(), (std::vector<std::string>{"/x/velantor", "bad\xEF\xBF\xBD"}));
  first.reset();
  // Released: the next claim owns the name.
  auto third = korbi::SingleInstance::claim(name, {}, nullptr);
  EXPECT_NE(third, nullptr);
}

}  // namespace
