#include "core/logging.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "korbi/text.hpp"

namespace velantor {

namespace fs = std::filesystem;
using korbi::log::Level;

namespace {

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) gmtime_r(&t, &tm);
  return tm;
}

std::mutex g_current_mu;
std::optional<fs::path> g_current;

}  // namespace

bool log_target_filter(Level level, std::string_view target) {
  if (level == Level::Error) return true;
  return target.substr(0, kPlatformTargetPrefix.size()) != kPlatformTargetPrefix;
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
  std::tm tm = local_now();
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
  std::string line = stamp;
  line += "[";
  line += korbi::log::level_name(level);
  line += "][";
  // Targets and messages carry outside text (paths, the page's own
  // records): escaped, so a record is always exactly one line.
  line += korbi::log_safe(target);
  line += "] ";
  line += korbi::log_safe(message);
  return line;
}

korbi::log::Logger build_logger(const LoggerConfig& config) {
  fs::create_directories(config.folder);
  const fs::path file = config.folder / (config.package_name + ".log");
  std::error_code ec;
  if (fs::exists(file, ec) && fs::file_size(file, ec) > 30000 && !ec) {
    std::tm tm = local_now();
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
    fs::path rotated = config.folder / (config.package_name + "_" + stamp + ".log");
    if (fs::is_regular_file(rotated, ec)) fs::rename(rotated, fs::path(rotated.string() + ".bak"));
    fs::rename(file, rotated);
  }

  std::vector<spdlog::sink_ptr> sinks;
  if (config.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (config.to_stderr) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false));
  auto logger = std::make_shared<spdlog::logger>("velantor", sinks.begin(), sinks.end());
  logger->set_pattern("%v", spdlog::pattern_time_type::local);
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  {
    std::lock_guard lk(g_current_mu);
    g_current = file;
  }

  auto mu = std::make_shared<std::mutex>();
  korbi::App* app = config.app;
  return [logger, mu, app](const korbi::log::Record& r) {
    if (!log_target_filter(r.level, r.target)) return;
    std::string line = format_line(r.level, r.target, r.message);
    {
      // One record at a time, to every output in order.
      std::lock_guard lk(*mu);
      logger->log(spdlog::level::info, "{}", line);
    }
    if (app) {
      // The page numbers levels the other way round: 1 trace … 5 error.
      int page_level = 6 - static_cast<int>(r.level);
      app->events().emit("log://log", korbi::Json{{"message", line}, {"level", page_level}});
    }
  };
}

std::optional<fs::path> current_log_file() {
  std::lock_guard lk(g_current_mu);
  return g_current;
}

void prune_log_files(const fs::path& folder, size_t keep, const std::function<void()>& after_listing) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An entry that cannot be read is passed over; the listing goes on.
    if (ec) {
      ec.clear();
      continue;
    }
    std::error_code e2;
    if (fs::is_regular_file(it->path(), e2)) files.push_back(it->path());
  }
  if (after_listing) after_listing();
  if (files.size() <= keep) return;
  // Each time is read once. A file whose time cannot be read (it vanished
  // meanwhile, say) no longer counts and is passed over.
  std::vector<std::pair<fs::file_time_type, fs::path>> dated;
  for (auto& f : files) {
    std::error_code e2;
    auto t = fs::last_write_time(f, e2);
    if (e2) continue;
    dated.emplace_back(t, f);
  }
  std::stable_sort(dated.begin(), dated.end(), [](auto& a, auto& b) { return a.first < b.first; });
  auto current = current_log_file();
  size_t remaining = dated.size();
  for (auto& [t, f] : dated) {
    if (remaining <= keep) break;
    // The file this process writes is never deleted, though it still counts.
    if (current && fs::equivalent(f, *current, ec)) continue;
    if (!fs::remove(f, ec) || ec) return;  // the first deletion that fails ends pruning
    --remaining;
  }
}

}  // namespace velantor
