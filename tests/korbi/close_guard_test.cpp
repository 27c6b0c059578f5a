// Close requests a page holds: the bookkeeping the GTK shell runs, and the
// window service's commands that reach it.
#include <gtest/gtest.h>

#include "korbi/close_guard.hpp"
#include "korbi/testing/call.hpp"
#include "korbi/testing/fake_app.hpp"

using korbi::CloseGuard;
using korbi::Json;
using Outcome = CloseGuard::Outcome;

// An unguarded label gets close_now straight away, and the request leaves nothing pending behind
// it.
TEST(CloseGuard, AnUnguardedWindowClosesAtOnce) {
  CloseGuard g;
  auto d = g.request("logs");
  EXPECT_TRUE(d.close_now);
  EXPECT_FALSE(g.pending("logs"));
}

// Once "main" guards "logs", a close request is held. Only an answer with the same label and
// request id settles it, and each settled request makes the next request start over with a new id.
TEST(CloseGuard, AGuardedRequestWaitsForItsOwnAnswer) {
  CloseGuard g;
  g.guard("logs", "main", true);
  auto first = g.request("logs");
  ASSERT_FALSE(first.close_now);
  EXPECT_TRUE(first.fresh);
  // Asking again while the request is pending announces nothing new.
  auto again = g.request("logs");
  EXPECT_FALSE(again.close_now);
  EXPECT_FALSE(again.fresh);
  EXPECT_EQ(again.id, first.id);
  // A late or foreign answer changes nothing.
  EXPECT_EQ(g.answer("logs", first.id + 1, true), Outcome::Unknown);
  EXPECT_EQ(g.answer("main", first.id, true), Outcome::Unknown);
  EXPECT_TRUE(g.pending("logs"));
  // Keeping the window ends this request; the next close is a new one.
  EXPECT_EQ(g.answer("logs", first.id, false), Outcome::Keep);
  // The id just answered is spent, so answering it a second time gives Unknown rather than a
  // second outcome.
  EXPECT_EQ(g.answer("logs", first.id, true), Outcome::Unknown);
  auto next = g.request("logs");
  EXPECT_TRUE(next.fresh);
  EXPECT_NE(next.id, first.id);
  EXPECT_EQ(g.answer("logs", next.id, true), Outcome::Close);
}

// expire reports true only while the id it is given is still pending. A time limit that fires
// after an answer, or fires twice, therefore does nothing.
TEST(CloseGuard, TheTimeLimitEndsOnlyTheRequestStillPending) {
  CloseGuard g;
  g.guard("logs", "main", true);
  auto d = g.request("logs");
  EXPECT_TRUE(g.expire("logs", d.id));
  EXPECT_FALSE(g.expire("logs", d.id));  // once only
  auto answered = g.request("logs");
  EXPECT_EQ(g.answer("logs", answered.id, false), Outcome::Keep);
  EXPECT_FALSE(g.expire("logs", answered.id));  // answered in time: the limit does nothing
}

// Every case starts from the same state: "main" guards "logs" and one fresh request is pending.
// Each case then checks which labels its act hands back to be closed.
TEST(CloseGuard, APendingRequestThatLosesItsGuardsClosesTheWindow) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(CloseGuard&)> act;
    std::vector<std::string> closes;
  };
  const std::vector<Case> cases = {
      {"the guard is given up", [](CloseGuard& g) { return g.guard("logs", "main", false); }, {"logs"}},
      {"the guarding page loads anew", [](CloseGuard& g) { return g.release("main", false); }, {"logs"}},
      {"the guarding window is gone", [](CloseGuard& g) { return g.release("main", true); }, {"logs"}},
      {"another guard remains",
       [](CloseGuard& g) {
         // "logs" now guards itself too, so dropping "main" still leaves one guard and the request
         // stays pending.
         g.guard("logs", "logs", true);
         return g.release("main", true);
       },
       {}},
      {"the window itself is gone", [](CloseGuard& g) { return g.release("logs", true); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new guard object for each case keeps one act's state from reaching the next case.
    CloseGuard g;
    g.guard("logs", "main", true);
    ASSERT_TRUE(g.request("logs").fresh);
    EXPECT_EQ(c.act(g), c.closes);
  }
  // Without a pending request nothing closes, and the window is unguarded.
  CloseGuard g;
  g.guard("logs", "main", true);
  // With nothing pending, release returns no labels but still drops the guard, as the close_now
  // that follows shows.
  EXPECT_TRUE(g.release("main", false).empty());
  EXPECT_TRUE(g.request("logs").close_now);
}

// Runs guard_close and answer_close through the dispatcher against the fake app's windows, with
// every call made as "main".
TEST(WindowService, GuardAndAnswerThroughTheDispatcher) {
  korbi::testing::FakeApp app;
  korbi::Dispatcher d(app);
  d.add(korbi::make_window_service());
  d.setup_all();
  korbi::WindowSpec spec;
  for (const char* label : {"main", "logs"}) {
    spec.label = label;
    ASSERT_TRUE(app.fake_windows().build(spec).ok());
  }
  const korbi::Caller main{"main", true};

  auto a = korbi::testing::call(d, "plugin:window|guard_close", {{"label", "gone"}}, main);
  EXPECT_FALSE(a.ok) << "a window that does not exist cannot be guarded";
  // A guard value given as a string rather than a bool is refused.
  a = korbi::testing::call(d, "plugin:window|guard_close", {{"label", "logs"}, {"guard", "yes"}}, main);
  EXPECT_FALSE(a.ok);

  // With no "guard" field the call still guards "logs", so the close that follows is held and the
  // window stays.
  a = korbi::testing::call(d, "plugin:window|guard_close", {{"label", "logs"}}, main);
  ASSERT_TRUE(a.ok) << a.value.dump();
  auto request = app.fake_windows().request_close("logs");
  ASSERT_TRUE(request.fresh);
  EXPECT_TRUE(app.fake_windows().exists("logs"));

  // An answer with no id, with a negative id, or with no close field is each refused.
  for (Json bad : {Json{{"label", "logs"}, {"close", true}}, Json{{"label", "logs"}, {"id", -1}, {"close", true}},
                   Json{{"label", "logs"}, {"id", request.id}}}) {
    a = korbi::testing::call(d, "plugin:window|answer_close", bad, main);
    EXPECT_FALSE(a.ok) << bad.dump();
  }
  // An id that is not pending is a valid call, but it returns false and the window stays open.
  a = korbi::testing::call(d, "plugin:window|answer_close", {{"label", "logs"}, {"id", request.id + 7}, {"close", true}}, main);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, false);
  EXPECT_TRUE(app.fake_windows().exists("logs"));
  // The matching id with close set to true returns true, and the fake window is then gone.
  a = korbi::testing::call(d, "plugin:window|answer_close", {{"label", "logs"}, {"id", request.id}, {"close", true}}, main);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, true);
  EXPECT_FALSE(app.fake_windows().exists("logs"));
  d.drop_all();
  app.runtime().stop();
}
