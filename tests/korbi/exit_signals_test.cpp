// Termination signals sent to this very process: it must live on, and the
// main loop end only as the signal watch says.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "korbi/exit_signals.hpp"

namespace {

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

}  // namespace
