/*
 * Checks velantor's window factory against korbi's FakeApp, which records the spec each window is
 * built with and a log of actions on windows. Each test stores the fake app's address with
 * store_app_handle, and for the size table also a saved monitor, then calls create_window or
 * create_log_window and reads the recorded spec under the window's label. Both stored values are
 * cleared at the end because they outlive the test while the FakeApp does not. The size table runs
 * the main and log window options against several monitors and scale factors. The portable flag is
 * checked to be settable once.
 */
#include <gtest/gtest.h>

#include "korbi/testing/fake_app.hpp"
#include "core/holders.hpp"
#include "core/windows.hpp"

namespace {

using korbi::Monitor;

Monitor monitor(uint32_t w, uint32_t h, double scale) {
  Monitor m;
  m.width = w;
  m.height = h;
  m.scale_factor = scale;
  return m;
}

// primary is the saved monitor, with nullopt meaning none is saved. others is the fake app's
// monitor list. width and height are the expected window size.
struct SizeCase {
  const char* name;
  bool log_window;
  std::optional<Monitor> primary;
  std::vector<Monitor> others;
  double width, height;
};

// gtest calls this to print a failing parameter by its name instead of its raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class WindowSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSizes, FitTheMonitorLessTheMargin) {
  const auto& c = GetParam();
  korbi::testing::FakeApp app;
  app.fake_windows().monitors = c.others;
  velantor::store_app_handle(&app);
  velantor::store_saved_monitor(c.primary);
  // Only the option set differs between the main and the log window cases, and both must keep the
  // same minimum size and have no decorations.
  auto opts = c.log_window ? velantor::log_window_options() : velantor::main_window_options();
  ASSERT_TRUE(velantor::create_window(opts).ok());
  // at throws if no window was recorded under the label, which ends the test with an error.
  auto& spec = app.fake_windows().specs.at(opts.label);
  EXPECT_DOUBLE_EQ(spec.width, c.width);
  EXPECT_DOUBLE_EQ(spec.height, c.height);
  EXPECT_EQ(spec.min_width, 640);
  EXPECT_EQ(spec.min_height, 480);
  EXPECT_FALSE(spec.decorations);
  velantor::store_app_handle(nullptr);
  velantor::store_saved_monitor(std::nullopt);
}

// The expected sizes fit the logical monitor size less 80 in each dimension, capped by the
// window's default size. For scale_2, 1920x1080 at scale 2 is 960x540, and less 80 gives 880x460.
// With no saved monitor, fallback_first_of_list uses the first listed monitor (1280x720): 1180
// wide and 720 - 80 = 640 high.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowSizes,
    ::testing::Values(SizeCase{"full_hd", false, monitor(1920, 1080, 1), {}, 1180, 946},
                      SizeCase{"scale_1_5", false, monitor(1920, 1080, 1.5), {}, 1180, 640},
                      SizeCase{"scale_2", false, monitor(1920, 1080, 2), {}, 880, 460},
                      SizeCase{"log_window_small", true, monitor(1366, 768, 1), {}, 1024, 576},
                      SizeCase{"no_monitor_at_all", false, std::nullopt, {}, 1180, 946},
                      SizeCase{"fallback_first_of_list", false, std::nullopt,
                               {monitor(1280, 720, 1), monitor(3840, 2160, 1)}, 1180, 640}),
    [](const auto& p) { return std::string(p.param.name); });

// Opening the log window again under the "logs" label must not rebuild it. The recorded spec keeps
// the first title and width, and the action log holds a single build.
TEST(Windows, AnOpenLabelIsOnlyShownAndFocused) {
  korbi::testing::FakeApp app;
  velantor::store_app_handle(&app);
  ASSERT_TRUE(velantor::create_log_window().ok());
  auto before = app.fake_windows().specs.at("logs");
  auto other = velantor::log_window_options();
  other.title = "Other";
  other.width = 300;
  ASSERT_TRUE(velantor::create_window(other).ok());
  auto& after = app.fake_windows().specs.at("logs");
  EXPECT_EQ(after.title, before.title);
  EXPECT_EQ(after.width, before.width);
  std::vector<std::string> expected{"build logs", "center logs", "show logs", "focus logs"};
  EXPECT_EQ(app.fake_windows().log, expected);
  EXPECT_EQ(before.url, "/#/log");
  EXPECT_TRUE(before.maximizable);
  velantor::store_app_handle(nullptr);
}

// Each of the two factories reports its own message when no app handle is stored.
TEST(Windows, WithoutAnAppHandleTheFactoryFails) {
  velantor::store_app_handle(nullptr);
  EXPECT_EQ(velantor::create_window(velantor::main_window_options()).error().message, "Failed to get app handle");
  EXPECT_EQ(velantor::create_log_window().error().message, "Failed to create log window");
}

// Only the label is set. The title falls back to "Velantor" and the address to "index.html".
TEST(Windows, AbsentTitleAndAddressTakeTheirDefaults) {
  korbi::testing::FakeApp app;
  velantor::store_app_handle(&app);
  velantor::WindowOptions o;
  o.label = "x";
  ASSERT_TRUE(velantor::create_window(o).ok());
  EXPECT_EQ(app.fake_windows().specs.at("x").title, "Velantor");
  EXPECT_EQ(app.fake_windows().specs.at("x").url, "index.html");
  velantor::store_app_handle(nullptr);
}

TEST(Holders, PortableFlagIsSetOnce) {
  // Unset reads false; the first setting wins.
  EXPECT_FALSE(velantor::get_portable_flag());
  // The second call must not change the value. The flag is not reset afterwards, so it reads true
  // for the rest of the process.
  velantor::set_portable_flag(true);
  velantor::set_portable_flag(false);
  EXPECT_TRUE(velantor::get_portable_flag());
}

}  // namespace
