// Termination signals sent to this very process: it must live on, and the
// main loop end only as the signal watch says. As in the application, the
// signals are blocked before anything else runs; a program opened for the
// user gets them back.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "korbi/exit_signals.hpp"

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
// runs on the loop first; `on_announce` when the pages are asked, which
// answers `pages` (whether a page was there to ask).
Outcome run_loop(bool pages, unsigned limit_ms, const std::function<void(korbi::ExitSignals&)>& start,
             const std::function<void(korbi::ExitSignals&)>& on_announce = {}) {
  Outcome run;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  korbi::ExitSignals* watch = nullptr;
  {
    korbi::ExitSignals signals(
        {[&](const std::string& name) {
           run.announced.push_back(name);
           if (on_announce) soon([&] { on_announce(*watch); });
           return pages;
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

TEST_P(EachSignal, TheFirstAsksThePagesOnceAndTheLimitEndsTheLoop) {
  const auto [sig, name] = GetParam();
  Outcome run = run_loop(
      true, 300, [sig = sig](korbi::ExitSignals&) { send(sig); },
      [sig = sig](korbi::ExitSignals&) {
        // Once asked: the same again, and the others, ask nothing more.
        send(sig);
        send(SIGTERM);
        send(SIGINT);
        send(SIGHUP);
      });
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  EXPECT_EQ(run.announced, std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Signals, EachSignal,
                         ::testing::Values(std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"},
                                           std::pair{SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.second); });

// A limit no test waits for: only the watch's own reason ends these loops.
constexpr unsigned kNever = 600000;

TEST(ExitSignals, NoPageToAskEndsTheLoopAtOnce) {
  Outcome run = run_loop(false, kNever, [](korbi::ExitSignals&) { send(SIGTERM); });
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  EXPECT_EQ(run.announced, std::vector<std::string>{"SIGTERM"});
}

TEST(ExitSignals, ASignalSentBeforeTheWatchIsReceivedOnceItWatches) {
  // As across a restart: the signal waits, blocked, for the watch.
  ASSERT_TRUE(blocked);
  send(SIGINT);
  Outcome run = run_loop(false, kNever, [](korbi::ExitSignals&) {});
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  EXPECT_EQ(run.announced, std::vector<std::string>{"SIGINT"});
}

TEST(ExitSignals, PagesGoneOnceAskedEndTheLoop) {
  Outcome run = run_loop(
      true, kNever,
      [&](korbi::ExitSignals& signals) {
        // Pages gone while nothing asked for the end: nothing ends (else
        // the signal after would not be announced).
        signals.pages_gone();
        EXPECT_EQ(signals.received(), "");
        send(SIGHUP);
      },
      [&](korbi::ExitSignals& signals) {
        EXPECT_EQ(signals.received(), "SIGHUP");
        signals.pages_gone();
      });
  EXPECT_FALSE(run.gave_up);
  EXPECT_EQ(run.quits, 1);
  EXPECT_EQ(run.announced, std::vector<std::string>{"SIGHUP"});
}

// The SigBlk line of /proc/<pid>/status, as a mask.
unsigned long long blocked_mask(const std::string& status) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  ADD_FAILURE() << "no SigBlk in: " << status;
  return ~0ULL;
}

unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

TEST(OpenWithDefaultHandler, TheProgramStartedHasTheSignalsUnblocked) {
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked_mask(std::string(std::istreambuf_iterator<char>(std::ifstream("/proc/self/status").rdbuf()), {})) &
                (bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP)),
            bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP));

  // A desktop of its own whose default web browser writes down its own
  // signal mask and the address it was given.
  gchar* dir = g_dir_make_tmp("korbi-open-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string root = dir;
  g_free(dir);
  const std::string apps = root + "/data/applications", out = root + "/out";
  ASSERT_EQ(g_mkdir_with_parents(apps.c_str(), 0700), 0);
  ASSERT_EQ(g_mkdir_with_parents((root + "/config").c_str(), 0700), 0);
  const std::string browser = root + "/browser";
  // Its mask is read by the shell's builtins alone: a command it started
  // would catch it in the middle of a fork, when it blocks all it can.
  std::ofstream(browser) << "#!/bin/sh\n"
                            "while IFS= read -r line; do case \"$line\" in SigBlk:*) blk=$line;; esac; done </proc/$$/status\n"
                            "printf '%s\\nurl: %s\\n' \"$blk\" \"$1\" >'"
                         << out << ".tmp' && mv '" << out << ".tmp' '" << out << "'\n";
  ASSERT_EQ(::chmod(browser.c_str(), 0700), 0);
  std::ofstream(apps + "/testbrowser.desktop") << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser
                                                << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=testbrowser.desktop\n";
  for (auto [name, value] : std::vector<std::pair<const char*, std::string>>{
           {"XDG_DATA_HOME", root + "/data"},
           {"XDG_DATA_DIRS", root + "/none"},
           {"XDG_CONFIG_HOME", root + "/config"},
           {"XDG_CONFIG_DIRS", root + "/none"},
           // No session bus to tell of the launch.
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus"}})
    ASSERT_EQ(::setenv(name, value.c_str(), 1), 0);

  std::string error;
  ASSERT_TRUE(korbi::open_with_default_handler("https://example.com/a?b=1", error)) << error;
  std::string status;
  for (int i = 0; i < 2000 && status.empty(); ++i) {
    if (g_file_test(out.c_str(), G_FILE_TEST_EXISTS))
      status.assign(std::istreambuf_iterator<char>(std::ifstream(out).rdbuf()), {});
    else
      g_usleep(10000);
  }
  ASSERT_FALSE(status.empty()) << "the browser did not start within 20 s";
  EXPECT_NE(status.find("url: https://example.com/a?b=1\n"), std::string::npos) << status;
  EXPECT_EQ(blocked_mask(status) & (bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP)), 0u) << status;

  for (const char* name : {"/out", "/browser", "/data/applications/testbrowser.desktop", "/config/mimeapps.list"})
    g_remove((root + name).c_str());
  for (const char* name : {"/data/applications", "/data", "/config", ""}) g_rmdir((root + name).c_str());
}

}  // namespace
