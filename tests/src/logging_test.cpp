/*
 * Tests velantor's logging: how a settings value picks the log level, how a line is formatted and
 * escaped, which targets the filter lets through, how the running file is rotated at start-up, how
 * old files are pruned, and how the korbi log facade behaves. Each filesystem test makes its own
 * folder with temp_dir and points a LoggerConfig at it with both console outputs off. It then
 * calls build_logger or prune_log_files and checks which files remain and how large they are. The
 * facade test resets the facade's shared state before and after, because attach and set_max_level
 * change state that later tests would see.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include "korbi/log.hpp"
#include "core/app_log.hpp"
#include "core/logging.hpp"
#include "core/setup.hpp"

namespace fs = std::filesystem;
using korbi::Json;
using korbi::log::Level;

namespace {

// The process id and a steady-clock tick count go into the folder name, so parallel test processes
// and repeated calls in one process each get their own folder.
fs::path temp_dir() {
  auto d = fs::temp_directory_path() / ("velantor-log-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(d);
  return d;
}

// Truncates p and writes n 'x' bytes. The temporary stream closes at the end of the statement, so
// the file already has its full size when the call returns.
void write_bytes(const fs::path& p, size_t n) {
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

// Only the exact integers 1 to 5 select a level. A missing key, an out-of-range number, a quoted
// number, "3.0", "1e0", null and a bool all fall back to Debug, the same level as the missing key.
TEST(LogLevel, SettingsValuesSelectTheLevel) {
  struct Case {
    const char* json;  // nullptr: key missing
    Level expected;
  } cases[] = {
      {nullptr, Level::Debug}, {"1", Level::Error}, {"2", Level::Warn}, {"3", Level::Info},
      {"4", Level::Debug},     {"5", Level::Trace}, {"0", Level::Debug}, {"6", Level::Debug},
      {"42", Level::Debug},    {"\"3\"", Level::Debug}, {"3.0", Level::Debug}, {"-1", Level::Debug},
      {"1e0", Level::Debug},   {"null", Level::Debug}, {"true", Level::Debug},
  };
  for (auto& c : cases) {
    std::optional<Json> v;
    // v stays empty for the nullptr case, so log_level_from gets a null pointer, which stands for
    // the missing key.
    if (c.json) v = Json::parse(c.json);
    EXPECT_EQ(velantor::log_level_from(v ? &*v : nullptr), c.expected) << (c.json ? c.json : "missing");
  }
}

TEST(LogLevel, DebugFormOfValues) {
  EXPECT_EQ(velantor::debug_form(Json(4)), "Number(4)");
  EXPECT_EQ(velantor::debug_form(Json("3")), "String(\"3\")");
  // A fractional number is shown as it parses, e.g. 3.5 gives "Number(3.5)".
  EXPECT_EQ(velantor::debug_form(Json::parse("3.5")), "Number(3.5)");
  EXPECT_EQ(velantor::debug_form(Json()), "Null");
}

TEST(LogFormat, LineHasDateTimeLevelAndTarget) {
  // The braces must come out literally, which shows that format_line does not treat the message as
  // a format string.
  auto line = velantor::format_line(Level::Info, "app", "Log setup completed {x} {}");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[app\] Log setup completed \{x\} \{\})")))
      << line;
}

// The platform target passes only at Error. A webview target that merely contains the same text
// passes at Debug, so the filter does not catch every target containing that text.
TEST(LogFilter, PlatformModuleOnlyLetsErrorsThrough) {
  EXPECT_FALSE(velantor::log_target_filter(Level::Warn, "korbi::platform::Gtk"));
  EXPECT_TRUE(velantor::log_target_filter(Level::Error, "korbi::platform::Gtk"));
  EXPECT_TRUE(velantor::log_target_filter(Level::Info, "app"));
  EXPECT_TRUE(velantor::log_target_filter(Level::Debug, "webview:korbi::platform"));
}

TEST(LogRotation, OnlyAFileOverTheLimitIsRotated) {
  auto dir = temp_dir();
  velantor::LoggerConfig cfg;
  cfg.folder = dir;
  cfg.to_stdout = cfg.to_stderr = false;

  // 30000 bytes is the last size that is left alone. The second run writes 30001 bytes, and that
  // one is rotated.
  write_bytes(dir / "Velantor.log", 30000);
  velantor::build_logger(cfg);
  // Only Velantor.log is present: no rotated copy was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::file_size(dir / "Velantor.log"), 30000u);

  write_bytes(dir / "Velantor.log", 30001);
  velantor::build_logger(cfg);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  // After rotation the running file starts again empty, and its old bytes move to the rotated
  // file.
  EXPECT_EQ(fs::file_size(dir / "Velantor.log"), 0u);
  std::string rotated = names[0] == "Velantor.log" ? names[1] : names[0];
  // The rotated name carries a local date and time stamp, in the same shape that rotated_name
  // builds.
  EXPECT_TRUE(std::regex_match(rotated, std::regex(R"(Velantor_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)"))) << rotated;
  EXPECT_EQ(fs::file_size(dir / rotated), 30001u);

  fs::remove_all(dir);
}

// The rotated file's name as the logger makes it for a moment in time.
std::string rotated_name(std::time_t t) {
  // localtime_r fills a caller-owned tm. The stamp is 19 characters for a four-digit year, so 32
  // bytes leave room for the terminating NUL.
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
  return std::string("Velantor_") + stamp + ".log";
}

TEST(LogRotation, ASecondRotationInTheSameSecondKeepsTheFirstAsBak) {
  auto dir = temp_dir();
  velantor::LoggerConfig cfg;
  cfg.folder = dir;
  cfg.to_stdout = cfg.to_stderr = false;
  // A file rotated a moment ago under every name the rotation can pick
  // while it runs, so the clock cannot move past the one it takes.
  const std::time_t start = std::time(nullptr);
  std::vector<std::string> earlier;
  // Thirty-one files, one for each second from start to start + 30.
  for (std::time_t t = start; t <= start + 30; ++t) {
    earlier.push_back(rotated_name(t));
    // The 11-byte size tells these earlier files apart from the 30002-byte running file once
    // rotation has moved it.
    write_bytes(dir / earlier.back(), 11);
  }
  write_bytes(dir / "Velantor.log", 30002);
  velantor::build_logger(cfg);
  // If more than 30 seconds passed, rotation could have picked a name that was not made
  // beforehand, so the checks below would prove nothing.
  ASSERT_LE(std::time(nullptr), start + 30);

  std::vector<std::string> baks;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".bak") baks.push_back(e.path().filename().string());
  ASSERT_EQ(baks.size(), 1u) << "exactly the earlier file of that second is kept aside";
  // Drops the four characters ".bak" to get the name that the rotation took.
  const std::string taken = baks[0].substr(0, baks[0].size() - 4);
  EXPECT_NE(std::find(earlier.begin(), earlier.end(), taken), earlier.end()) << taken;
  EXPECT_EQ(fs::file_size(dir / baks[0]), 11u);
  // The taken name now holds the rotated running file, while its earlier 11-byte content sits
  // under the .bak name.
  EXPECT_EQ(fs::file_size(dir / taken), 30002u);
  EXPECT_EQ(fs::file_size(dir / "Velantor.log"), 0u);
  fs::remove_all(dir);
}

TEST(LogPruning, KeepsTheTenNewestAndNeverTheRunningFile) {
  auto dir = temp_dir();
  velantor::LoggerConfig cfg;
  cfg.folder = dir;
  cfg.to_stdout = cfg.to_stderr = false;
  // build_logger creates the running file, which pruning must keep.
  velantor::build_logger(cfg);  // the running file: Velantor.log
  auto now = fs::file_time_type::clock::now();
  // The running file is the oldest of all: it must survive anyway.
  fs::last_write_time(dir / "Velantor.log", now - std::chrono::hours(100));
  // Files 0 to 10 are 50 down to 40 hours old, so 0 is the oldest. With the running file there are
  // twelve regular files. Keeping ten means the running file plus the nine newest, Velantor_2 to
  // 10, so 0 and 1 go.
  for (int i = 0; i < 11; ++i) {
    auto p = dir / ("Velantor_" + std::to_string(i) + ".log");
    write_bytes(p, 10);
    fs::last_write_time(p, now - std::chrono::hours(50 - i));
  }
  // A folder is neither counted nor removed, as the check that it still exists and the count of
  // regular files show.
  fs::create_directory(dir / "subfolder");
  velantor::prune_log_files(dir);
  EXPECT_TRUE(fs::exists(dir / "Velantor.log"));
  EXPECT_FALSE(fs::exists(dir / "Velantor_0.log"));
  EXPECT_FALSE(fs::exists(dir / "Velantor_1.log"));
  EXPECT_TRUE(fs::exists(dir / "Velantor_2.log"));
  EXPECT_TRUE(fs::exists(dir / "subfolder"));
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 10u);
  fs::remove_all(dir);
}

TEST(LogPruning, AnEntryThatCannotBeReadIsPassedOver) {
  auto dir = temp_dir();
  auto now = fs::file_time_type::clock::now();
  // Thirteen files with 0 the oldest.
  for (int i = 0; i < 13; ++i) {
    auto p = dir / ("Velantor_" + std::to_string(i) + ".log");
    write_bytes(p, 10);
    fs::last_write_time(p, now - std::chrono::hours(50 - i));
  }
  // Someone else removes a listed file before its time is read; pruning
  // used to stop there and delete nothing.
  velantor::prune_log_files(dir, 10, [&] { fs::remove(dir / "Velantor_5.log"); });
  EXPECT_FALSE(fs::exists(dir / "Velantor_0.log"));
  EXPECT_FALSE(fs::exists(dir / "Velantor_1.log"));
  EXPECT_TRUE(fs::exists(dir / "Velantor_2.log"));
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 10u);
  fs::remove_all(dir);
}

TEST(LogFormat, OutsideTextNeverStartsALineOfItsOwn) {
  auto dir = temp_dir();
  velantor::LoggerConfig cfg;
  cfg.folder = dir;
  cfg.to_stdout = cfg.to_stderr = false;
  auto logger = velantor::build_logger(cfg);
  // The message carries a newline and a carriage return that would otherwise start a forged line
  // of its own.
  logger({Level::Info, "app", "Encrypting file: /tmp/a\n[2025-01-01][00:00:00][ERROR][app] forged\r"});
  // The target carries an escape sequence and the message a tab, so escaping must apply to the
  // target as well as the message.
  logger({Level::Warn, "webview:loc\x1b[2J", "tab\there"});
  std::ifstream in(dir / "Velantor.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  // A newline and a carriage return are written as the two characters \n and \r, which keeps the
  // forged text on the first line.
  EXPECT_NE(lines[0].find("] Encrypting file: /tmp/a\\n[2025-01-01][00:00:00][ERROR][app] forged\\r"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("[WARN][webview:loc\\u{1b}[2J] tab\\there"), std::string::npos) << lines[1];
  fs::remove_all(dir);
}

TEST(LogFacade, RecordsBeforeTheLoggerIsAttachedReachNothing) {
  // Earlier tests may have attached a sink, and the attach below must be the first.
  korbi::log::reset_for_tests();
  std::vector<std::string> seen;
  // No sink is attached yet, so this record goes nowhere.
  velantor::log_info("before");
  ASSERT_TRUE(korbi::log::attach([&](const korbi::log::Record& r) { seen.emplace_back(r.message); }));
  EXPECT_FALSE(korbi::log::attach([](const korbi::log::Record&) {}));  // only once
  // This record is dropped even though a sink is attached, because records pass only once
  // set_max_level has been called.
  velantor::log_info("still off");
  korbi::log::set_max_level(Level::Info);
  velantor::log_debug("too detailed");
  velantor::log_info("{} braces stay");
  EXPECT_EQ(seen, std::vector<std::string>{"{} braces stay"});
  // The attached lambda holds a reference to seen, which ends with this test, so the facade must
  // be reset before anything else logs.
  korbi::log::reset_for_tests();
}

}  // namespace
