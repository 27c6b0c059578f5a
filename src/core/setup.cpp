/*
 * Runs the application's set-up once the shell is up. It records the portable flag, app handle and
 * primary monitor, then builds and attaches the file logger at the level read from the settings
 * file. After that it prunes old logs, prepares the device log folder and opens the main window. A
 * failing logger step logs an error and skips the rest of the logger set-up, but pruning, the
 * device folder and the window still follow; only a failure to resolve the application directory
 * ends set-up early.
 */
#include "core/setup.hpp"

#include "korbi/json.hpp"
#include "core/dirs.hpp"
#include "core/app_log.hpp"
#include "core/holders.hpp"
#include "core/logging.hpp"
#include "core/windows.hpp"

namespace velantor {

namespace fs = std::filesystem;
using korbi::Json;
using korbi::log::Level;

// Nests recursively: [1, "a"] becomes Array [Number(1), String("a")], and object keys appear
// JSON-quoted.
std::string debug_form(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "Null";
    case Json::value_t::boolean: return std::string("Bool(") + (v.get<bool>() ? "true" : "false") + ")";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "Number(" + v.dump() + ")";
    case Json::value_t::string: return "String(" + v.dump() + ")";
    case Json::value_t::array: {
      std::string out = "Array [";
      bool first = true;
      for (auto& e : v) {
        out += (first ? "" : ", ") + debug_form(e);
        first = false;
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "Object {";
      bool first = true;
      for (auto& [k, e] : v.items()) {
        out += (first ? "" : ", ") + Json(k).dump() + ": " + debug_form(e);
        first = false;
      }
      return out + "}";
    }
    default: return v.dump();
  }
}

Level log_level_from(const Json* value) {
  // A missing logLevel key is treated as the number 4.
  Json v = value ? *value : Json(4);
  log_debug("Retrieved log level from store: " + debug_form(v));
  if (!v.is_number()) {
    log_warn("Invalid log level format in store, defaulting to Debug");
    return Level::Debug;
  }
  // Only a plain non-negative whole number counts: 3.0, -1 and 1e0 mean 4.
  uint64_t n = v.is_number_unsigned() ? v.get<uint64_t>() : 4;
  log_info("Setting log level to: " + std::to_string(n));
  // Values 1 to 5 cast directly to a level; 0 and anything above 5 fall back to Debug.
  if (n >= 1 && n <= 5) return static_cast<Level>(n);
  log_warn("Invalid log level " + std::to_string(n) + ", defaulting to Debug");
  return Level::Debug;
}

namespace {

// Opens the settings file as the store does: a missing file is an empty
// store; an unreadable one, one that is not a JSON object or one past the
// limits of a settings file fails.
std::optional<Json> open_settings(const fs::path& file) {
  std::error_code ec;
  // A failed existence check also yields false, so an unreadable path is treated like a missing
  // file and gives an empty store.
  if (!fs::exists(file, ec)) return Json::object();
  try {
    auto j = korbi::read_json_file(file, korbi::kFileLimits);
    if (!j.is_object()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void resolve_setup(korbi::App& app, korbi::Dispatcher& dispatcher, const SetupOptions& options) {
  // 1. Portable flag.
  {
    fs::path exe = app.exe_path();
    if (!exe.empty()) {
      std::error_code ec;
      // set_portable_flag keeps only its first value, so the false call below takes effect only
      // when the marker file was not found.
      if (exe.has_parent_path() && fs::exists(exe.parent_path() / ".config/PORTABLE", ec)) set_portable_flag(true);
      set_portable_flag(false);
    }
  }
  // 2, 3. Holders.
  store_app_handle(&app);
  store_saved_monitor(app.windows().primary_monitor());

  log_info("Starting logger setup");
  fs::path folder, settings;
  try {
    folder = log_dir("velantor");
    settings = config_path();
  } catch (const std::exception& e) {
    log_error(std::string("Failed to resolve the application directory: ") + e.what());
    return;
  }
  log_info("Log directory: " + folder.string());
  log_info("Config directory: " + settings.string());

  // The lambda lets each failing logger step return early while the steps after it still run.
  [&] {
    auto store = open_settings(settings);
    if (!store) {
      log_error("Failed to initialize store plugin");
      return;
    }
    log_debug("Store plugin initialized successfully");
    const Json* raw = store->contains("logLevel") ? &(*store)["logLevel"] : nullptr;
    Level level = log_level_from(raw);

    log_info("Configuring log plugin");
    korbi::log::Logger logger;
    try {
      LoggerConfig cfg;
      cfg.folder = folder;
      cfg.package_name = options.package_name;
      cfg.level = level;
      cfg.to_stdout = options.log_to_stdout;
      cfg.app = &app;
      logger = build_logger(cfg);
    } catch (const std::exception&) {
      log_error("Failed to configure log plugin builder");
      return;
    }
    log_debug("Log plugin builder configured successfully");
    if (!korbi::log::attach(std::move(logger))) {
      log_error("Failed to attach logger");
      return;
    }
    // The stored level becomes the global maximum only after the logger has been attached.
    korbi::log::set_max_level(level);
    log_debug("Logger attached successfully");
    try {
      dispatcher.add_late(korbi::make_log_service());
      log_info("Log setup completed successfully");
    } catch (const std::exception&) {
      log_error("Failed to attach log plugin");
    }
  }();

  // Pruning runs even when logger set-up failed, keeping at most ten files in the velantor log
  // folder.
  prune_log_files(folder);

  {
    std::error_code ec;
    auto device = log_dir("device");
    if (!fs::exists(device, ec)) fs::create_directories(device, ec);
  }

  log_info("Creating main window");
  (void)create_window(main_window_options());
  log_info("Application setup completed successfully");
}

}  // namespace velantor
