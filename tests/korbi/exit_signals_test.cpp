// Termination signals sent to this very process: it must live on, and the
// main loop end only as the signal watch says; a restart asked for around
// one is not carried out. As in the application, the signals are blocked
// before anything else runs; a program opened for the user gets them back.
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "korbi/exit_signals.hpp"
#include "korbi/log.hpp"
#include "korbi/main_queue.hpp"

namespace {

// Before main and so before any thread: every thread has them blocked.
const bool blocked = [] {
  korbi::block_exit_signals();
  return true;
}();

void send(int sig) { ASSERT_EQ(::kill(::getpid(), sig), 0); }

// Runs `fn` on the main loop once it runs.
void soon(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

struct Outcome {
  std::vector<std::string> announced;
  int quits = 0;
  bool gave_up = false;  // nothing ended the loop within 20 s
};

// Runs the main loop with a signal watch until the watch ends it. `start`
// runs on the loop first; `on_announce` each time a page is asked to end
// the application: the first `pages` times one listens.
Outcome run_loop(int pages, unsigned limit_ms, const std::function<void(korbi::ExitSignals&)>& start,
             const std::function<void(korbi::ExitSignals&)>& on_announce = {}) {
  Outcome run;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  korbi::ExitSignals* watch = nullptr;
  {
    korbi::ExitSignals signals(
        {[&](const std::string& name) {
           run.announced.push_back(name);
           if (pages-- <= 0) return false;
           if (on_announce) soon([&] { on_announce(*watch); });
           return true;
         },
         [&] {
           ++run.quits;
           g_main_loop_quit(loop);
         }},
        limit_ms);
    watch = &signals;
    soon([&] { start(signals); });
    struct Guard {
      Outcome* run;
      GMainLoop* loop;
    } guard{&run, loop};
    const guint limit = g_timeout_add(
        20000,
        [](gpointer p) -> gboolean {
          auto* g = static_cast<Guard*>(p);
          g->run->gave_up = true;
          g_main_loop_quit(g->loop);
          return G_SOURCE_REMOVE;
        },
        &guard);
    g_main_loop_run(loop);
    if (!run.gave_up) g_source_remove(limit);
    // What is still queued (the signals sent last) reaches the watch too.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  g_main_loop_unref(loop);
  return run;
}

class EachSignal : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(EachSignal, TheFirstAsksAPageOnceAndTheLimitEndsTheLoopWhenNoOtherListens) {
  const auto [sig, name] = GetParam();
  Outcome run = run_loop(
      1, 300, [sig = sig](korbi::ExitSignals&) { send(sig); },
      [sig = sig](korbi::ExitSignals&) {
        // Once asked: the same again, and the others, ask nothing more.
        send(sig);
        send(SIGTERM);
        send(SIGINT);
        send(SIGHUP);
      });
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  // The page asked did not end it in time: the next one would have been
  // asked, but none listens.
  EXPECT_EQ(run.announced, (std::vector<std::string>{name, name}));
}

INSTANTIATE_TEST_SUITE_P(Signals, EachSignal,
                         ::testing::Values(std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                           std::pair{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.second); });

// A limit no test waits for: only the watch's own reason ends these loops.
constexpr unsigned kNever = 600000;

TEST(ExitSignals, NoPageToAskEndsTheLoopAtOnce) {
  Outcome run = run_loop(0, kNever, [](korbi::ExitSignals&) { send(SIGTERM); });
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  EXPECT_EQ(run.announced, std::vector<std::string>{"SIGTERM"});
}

TEST(ExitSignals, ASignalSentBeforeTheWatchIsReceivedOnceItWatches) {
  // As across a restart: the signal waits, blocked, for the watch.
  ASSERT_TRUE(blocked);
  send(SIGINT);
  Outcome run = run_loop(0, kNever, [](korbi::ExitSignals&) {});
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  EXPECT_EQ(run.announced, std::vector<std::string>{"SIGINT"});
}

TEST(ExitSignals, ThePageAskedGoneAsksTheNextOneAndEndsTheLoopWhenNoneListens) {
  Outcome run = run_loop(
      2, kNever,
      [&](korbi::ExitSignals& signals) {
        // A page gone while nothing asked for the end: nothing ends (else
        // the signal after would not be announced).
        signals.asked_page_gone();
        EXPECT_EQ(signals.received(), "");
        send(SIGHUP);
      },
      // The page asked (the main window's, then the log window's) is gone
      // each time.
      [&](korbi::ExitSignals& signals) { signals.asked_page_gone(); });
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  EXPECT_EQ(run.announced, (std::vector<std::string>{"SIGHUP", "SIGHUP", "SIGHUP"}));
}

TEST(ExitSignals, APageThatDoesNotEndItWithinTheLimitMakesWayForTheNext) {
  // Two pages listen and neither ends the application (they stand still):
  // each is asked in turn with the limit from then on, then the loop ends.
  int asked_after_limit = 0;
  Outcome run = run_loop(
      2, 200, [](korbi::ExitSignals&) { send(SIGTERM); },
      [&](korbi::ExitSignals& signals) {
        EXPECT_EQ(signals.received(), "SIGTERM");
        ++asked_after_limit;
      });
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  EXPECT_EQ(asked_after_limit, 2);
  EXPECT_EQ(run.announced, (std::vector<std::string>{"SIGTERM", "SIGTERM", "SIGTERM"}));
}

// The application's run, ended as the application ends it: the main loop
// runs with the signal watch until the watch or a restart ends it, then the
// calls still queued run and the run's end says whether it restarts.
struct AppRun {
  GMainLoop* loop = nullptr;
  korbi::RunEnd end;
  int asked_in_drain = 0;  // restarts asked for by a call the loop left to the drain

  // As the application's restart: a call queued for the main loop that asks
  // for the restart and ends the loop.
  void restart() {
    korbi::post_main([this] {
      if (!g_main_loop_is_running(loop)) ++asked_in_drain;
      end.ask_restart();
      g_main_loop_quit(loop);
    });
  }
};

struct RestartCase {
  const char* name;
  // On the loop, first. A signal sent here waits for the watch, which the
  // loop serves before any queued call.
  std::function<void(AppRun&)> start;
  // A page listens for the end, and answers the signal with a restart.
  bool page_restarts;
  bool restarts;
  bool asked_in_drain;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class RestartAndSignal : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartAndSignal, TheSignalWinsWhateverTheirOrder) {
  const RestartCase& c = GetParam();
  std::vector<std::string> warned;
  korbi::log::reset_for_tests();
  ASSERT_TRUE(korbi::log::attach([&](const korbi::log::Record& r) {
    if (r.level == korbi::log::Level::Warn) warned.emplace_back(r.message);
  }));
  korbi::log::set_max_level(korbi::log::Level::Warn);

  AppRun run;
  run.loop = g_main_loop_new(nullptr, FALSE);
  std::string signal;
  bool gave_up = false;
  {
    korbi::ExitSignals signals({[&](const std::string&) {
                                  if (c.page_restarts) run.restart();
                                  return c.page_restarts;
                                },
                                [&] { g_main_loop_quit(run.loop); }},
                               kNever);
    soon([&] { c.start(run); });
    struct Guard {
      bool* gave_up;
      GMainLoop* loop;
    } guard{&gave_up, run.loop};
    const guint limit = g_timeout_add(
        20000,
        [](gpointer p) -> gboolean {
          auto* g = static_cast<Guard*>(p);
          *g->gave_up = true;
          g_main_loop_quit(g->loop);
          return G_SOURCE_REMOVE;
        },
        &guard);
    g_main_loop_run(run.loop);
    if (!gave_up) g_source_remove(limit);
    signal = signals.received();
  }
  const bool restarts = run.end.close(signal);
  g_main_loop_unref(run.loop);
  korbi::log::reset_for_tests();

  EXPECT_FALSE(gave_up);
  EXPECT_EQ(restarts, c.restarts);
  EXPECT_EQ(run.asked_in_drain, c.asked_in_drain ? 1 : 0);
  const auto said = std::count(warned.begin(), warned.end(),
                               std::string("A restart was asked for after SIGTERM: the application ends instead"));
  EXPECT_EQ(said, c.restarts ? 0 : 1);
  // Calls from other threads are refused from now on: nothing would run them.
  bool queued = true;
  std::thread([&] { queued = korbi::invoke_main([] {}); }).join();
  EXPECT_FALSE(queued);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RestartAndSignal,
    ::testing::Values(
        RestartCase{"RestartInTheLoop", [](AppRun& r) { r.restart(); }, false, true, false},
        // The loop ends (as an exit ends it) before the restart's call runs.
        RestartCase{"RestartLeftToTheDrain",
                    [](AppRun& r) {
                      g_main_loop_quit(r.loop);
                      r.restart();
                    },
                    false, true, true},
        // The page asked for the end asks for a restart instead (an update
        // installed meanwhile).
        RestartCase{"SignalThenRestartInTheLoop", [](AppRun&) { send(SIGTERM); }, true, false, false},
        // The loop reads the signal first and ends: the restart's call runs
        // only in the drain after it.
        RestartCase{"RestartThenSignalLeftToTheDrain",
                    [](AppRun& r) {
                      r.restart();
                      send(SIGTERM);
                    },
                    false, false, true},
        RestartCase{"SignalThenRestartLeftToTheDrain",
                    [](AppRun& r) {
                      send(SIGTERM);
                      r.restart();
                    },
                    false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The SigBlk line of /proc/<pid>/status, as a mask.
unsigned long long blocked_mask(const std::string& status) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  ADD_FAILURE() << "no SigBlk in: " << status;
  return ~0ULL;
}

unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

const unsigned long long kExitBits = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);

// A desktop of its own in a fresh folder: a "browser" program that writes
// down its own signal mask and the address it was given, the default
// handler of https addresses; no session bus unless one is given.
class Desktop {
 public:
  explicit Desktop(const std::string& bus = "") {
    gchar* dir = g_dir_make_tmp("korbi-open-XXXXXX", nullptr);
    EXPECT_NE(dir, nullptr);
    root_ = dir ? dir : "/nonexistent";
    g_free(dir);
    const std::string apps = root_ + "/data/applications";
    g_mkdir_with_parents(apps.c_str(), 0700);
    g_mkdir_with_parents((root_ + "/config").c_str(), 0700);
    // Its mask is read by the shell's builtins alone: a command it started
    // would catch it in the middle of a fork, when it blocks all it can.
    std::ofstream(browser()) << "#!/bin/sh\n"
                                "while IFS= read -r line; do case \"$line\" in SigBlk:*) blk=$line;; esac; done </proc/$$/status\n"
                                "printf '%s\\nurl: %s\\n' \"$blk\" \"$1\" >'"
                             << out() << ".tmp' && mv '" << out() << ".tmp' '" << out() << "'\n";
    ::chmod(browser().c_str(), 0700);
    std::ofstream(apps + "/testbrowser.desktop") << "[Desktop Entry]\nType=Application\nName=Test browser\nExec="
                                                 << browser() << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(root_ + "/config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=testbrowser.desktop\n";
    for (auto [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"XDG_DATA_HOME", root_ + "/data"},
             {"XDG_DATA_DIRS", root_ + "/none"},
             {"XDG_CONFIG_HOME", root_ + "/config"},
             {"XDG_CONFIG_DIRS", root_ + "/none"},
             {"DBUS_SESSION_BUS_ADDRESS", bus.empty() ? "unix:path=" + root_ + "/no-bus" : bus}})
      ::setenv(name, value.c_str(), 1);
  }
  ~Desktop() {
    for (const char* name : {"/out", "/browser", "/data/applications/testbrowser.desktop", "/config/mimeapps.list"})
      g_remove((root_ + name).c_str());
    for (const char* name : {"/data/applications", "/data", "/config", ""}) g_rmdir((root_ + name).c_str());
  }

  std::string browser() const { return root_ + "/browser"; }
  std::string out() const { return root_ + "/out"; }

  // What the browser wrote down, once it has ("" after 20 s without).
  std::string started() const {
    for (int i = 0; i < 2000; ++i) {
      if (g_file_test(out().c_str(), G_FILE_TEST_EXISTS))
        return std::string(std::istreambuf_iterator<char>(std::ifstream(out()).rdbuf()), {});
      g_usleep(10000);
    }
    return "";
  }

 private:
  std::string root_;
};

TEST(OpenWithDefaultHandler, TheProgramStartedHasTheSignalsUnblocked) {
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked_mask(std::string(std::istreambuf_iterator<char>(std::ifstream("/proc/self/status").rdbuf()), {})) &
                kExitBits,
            kExitBits);
  Desktop desktop;
  std::string error;
  ASSERT_TRUE(korbi::open_with_default_handler("https://example.com/a?b=1", error)) << error;
  const std::string status = desktop.started();
  ASSERT_FALSE(status.empty()) << "the browser did not start within 20 s";
  EXPECT_NE(status.find("url: https://example.com/a?b=1\n"), std::string::npos) << status;
  EXPECT_EQ(blocked_mask(status) & kExitBits, 0u) << status;
}

// A handler that is not a desktop entry: a name and a command line, started
// as GIO starts a program (which hands it the caller's signal mask).
struct PlainApp {
  GObject parent;
};
struct PlainAppClass {
  GObjectClass parent_class;
};
std::string plain_command;
void plain_app_iface_init(GAppInfoIface* iface) {
  iface->get_name = [](GAppInfo*) -> const char* { return "plain"; };
  iface->get_commandline = [](GAppInfo*) -> const char* { return plain_command.c_str(); };
  iface->supports_uris = [](GAppInfo*) -> gboolean { return TRUE; };
  iface->launch_uris = [](GAppInfo*, GList* uris, GAppLaunchContext*, GError** err) -> gboolean {
    std::vector<char*> argv{plain_command.data()};
    for (GList* u = uris; u; u = u->next) argv.push_back(static_cast<char*>(u->data));
    argv.push_back(nullptr);
    return g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, err);
  };
}
G_DEFINE_TYPE_WITH_CODE(PlainApp, plain_app, G_TYPE_OBJECT, G_IMPLEMENT_INTERFACE(G_TYPE_APP_INFO, plain_app_iface_init))
void plain_app_init(PlainApp*) {}
void plain_app_class_init(PlainAppClass*) {}

TEST(OpenWithDefaultHandler, AHandlerThatIsNoDesktopEntryStartsWithTheSignalsUnblocked) {
  ASSERT_TRUE(blocked);
  Desktop desktop;
  plain_command = desktop.browser();
  GAppInfo* app = G_APP_INFO(g_object_new(plain_app_get_type(), nullptr));
  std::string error;
  EXPECT_TRUE(korbi::launch_for_user(app, "https://example.com/plain", error)) << error;
  g_object_unref(app);
  const std::string status = desktop.started();
  ASSERT_FALSE(status.empty()) << "the browser did not start within 20 s";
  EXPECT_NE(status.find("url: https://example.com/plain\n"), std::string::npos) << status;
  EXPECT_EQ(blocked_mask(status) & kExitBits, 0u) << status;
}

// The desktop portal's OpenURI on a bus of the test's own: it says what it
// was asked to open.
class FakePortal {
 public:
  FakePortal() {
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* err = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &daemon_, nullptr,
                                  &out, nullptr, &err)) {
      ADD_FAILURE() << "dbus-daemon: " << err->message;
      g_error_free(err);
      return;
    }
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    ::close(out);
    address_ = line;
    context_ = g_main_context_new();
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(20), [this] { return owned_; });
    EXPECT_TRUE(owned_) << "the fake portal did not get its name on " << address_;
  }
  ~FakePortal() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (context_) g_main_context_unref(context_);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGKILL);
      g_spawn_close_pid(daemon_);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }
  std::string asked() {
    std::lock_guard lk(mu_);
    return asked_;
  }

 private:
  void serve() {
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* err = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (bus) {
      static const char* kXml =
          "<node><interface name='org.freedesktop.portal.OpenURI'><method name='OpenURI'>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
          "<arg type='o' direction='out'/></method></interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable{
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* call, gpointer self) {
            const gchar* uri = nullptr;
            g_variant_get_child(params, 1, "&s", &uri);
            {
              std::lock_guard lk(static_cast<FakePortal*>(self)->mu_);
              static_cast<FakePortal*>(self)->asked_ = uri ? uri : "";
            }
            g_dbus_method_invocation_return_value(call, g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1"));
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
      if (r) g_variant_unref(r);
      {
        std::lock_guard lk(mu_);
        owned_ = r != nullptr;
      }
      cv_.notify_all();
      g_main_loop_run(loop_);
      g_object_unref(bus);
    } else {
      cv_.notify_all();
    }
    if (err) g_error_free(err);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
  }

  GPid daemon_ = 0;
  std::string address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool owned_ = false;
  std::string asked_;
};

TEST(OpenWithDefaultHandler, NoHandlerHereAsksTheDesktopPortalWhichStartsTheProgramItself) {
  FakePortal portal;
  ASSERT_FALSE(portal.address().empty());
  // The desktop handles https only.
  Desktop desktop(portal.address());
  std::string error;
  EXPECT_TRUE(korbi::open_with_default_handler("tel:+49301234567", error)) << error;
  EXPECT_EQ(portal.asked(), "tel:+49301234567");
}

TEST(OpenWithDefaultHandler, NoHandlerAndNoPortalSaysWhy) {
  Desktop desktop;
  std::string error;
  EXPECT_FALSE(korbi::open_with_default_handler("tel:+49301234567", error));
  EXPECT_NE(error.find("desktop portal"), std::string::npos) << error;
}

}  // namespace
