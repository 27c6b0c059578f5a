/*
 * Builds the application's windows from option presets and runs the two page commands that close
 * the splash screen and open the log window. main_window_options and log_window_options fill fixed
 * presets. create_window turns any preset into a korbi::WindowSpec: it first reuses an open window
 * of the same label, then clamps the requested size to the saved monitor, or else the first
 * available one, in logical pixels less a margin. Each step is logged, and failures come back as
 * Unavailable results rather than exceptions. When get_app_handle returns null, create_window
 * fails before touching any window.
 */
#include "core/windows.hpp"

#include <algorithm>
#include <charconv>

#include "core/app_log.hpp"
#include "core/holders.hpp"

namespace velantor {
namespace {

// Logical pixels kept free when a window is clamped to its monitor, so a clamped window is at most
// the monitor's logical size less 80 in each direction.
constexpr double kMargin = 80;

// Shortest decimal form: 1180, not 1180.0; 1456.8 stays 1456.8.
std::string num(double v) {
  // 64 bytes holds any double in shortest form; to_chars with no format picks the shortest text
  // that reads back to the same value and writes no terminator, so r.ptr marks the end.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

// Main window preset: undecorated, centred and not maximizable, asking for 1180x946, which
// create_window may shrink to fit the monitor.
WindowOptions main_window_options() {
  WindowOptions o;
  o.label = "main";
  o.url = "index.html";
  o.title = "Velantor";
  o.width = 1180;
  o.height = 946;
  o.min_width = 640;
  o.min_height = 480;
  o.decorations = false;
  o.center = true;
  o.maximizable = false;
  o.fullscreen = false;
  o.visible = true;
  return o;
}

// Its label differs from the main window's because create_window reuses any open window by label;
// "/#/log" is a route inside the same page.
WindowOptions log_window_options() {
  WindowOptions o;
  o.label = "logs";
  o.url = "/#/log";
  o.title = "Velantor Logger";
  o.width = 1024;
  o.height = 576;
  o.min_width = 640;
  o.min_height = 480;
  o.decorations = false;
  o.center = true;
  o.maximizable = true;
  o.fullscreen = false;
  o.visible = true;
  return o;
}

korbi::Result<void> create_window(const WindowOptions& options) {
  log_info("Creating window with label: " + options.label);
  korbi::App* app = get_app_handle();
  if (!app) {
    log_error("Window creation failed");
    return korbi::Result<void>::failure(korbi::ErrorKind::Unavailable, "Failed to get app handle");
  }
  auto& windows = app->windows();
  const auto& label = options.label;

  // An open window is shown and focused instead of built twice; a failed show or focus is only
  // traced, and the call still succeeds.
  if (windows.exists(label)) {
    log_info("Window '" + label + "' already exists, showing and focusing");
    if (auto r = windows.show(label); !r.ok()) log_trace("Failed to show window, err " + r.error().message);
    if (auto r = windows.focus(label); !r.ok()) log_trace("Failed to set window focus, err " + r.error().message);
    return {};
  }

  // Without a requested size the main window's 1180x946 is assumed.
  double w = options.width.value_or(1180);
  double h = options.height.value_or(946);

  if (auto m = saved_monitor()) {
    log_debug("Using saved primary monitor information");
    // Monitor pixels divided by the scale give logical pixels. Example: 2560x1440 at scale 2 gives
    // 1280-80 by 720-80, so 1180x946 becomes 1180x640.
    w = std::min(w, m->width / m->scale_factor - kMargin);
    h = std::min(h, m->height / m->scale_factor - kMargin);
    log_debug("Adjusted window size to " + num(w) + "x" + num(h) + " based on monitor size " +
              std::to_string(m->width) + "x" + std::to_string(m->height) + " (scale: " +
              num(m->scale_factor) + ", margin: " + num(kMargin) + ")");
  } else {
    log_info("Primary monitor not available, falling back to available_monitors");
    // Only the first listed monitor is used; with none, the requested size stands unclamped.
    auto monitors = windows.available_monitors();
    log_debug("Found " + std::to_string(monitors.size()) + " monitors");
    if (!monitors.empty()) {
      const auto& f = monitors.front();
      w = std::min(w, f.width / f.scale_factor - kMargin);
      h = std::min(h, f.height / f.scale_factor - kMargin);
      log_debug("Fallback: Adjusted window size to " + num(w) + "x" + num(h) + " based on monitor size " +
                std::to_string(f.width) + "x" + std::to_string(f.height) + " (scale: " +
                num(f.scale_factor) + ")");
    }
  }

  const std::string title = options.title.value_or("Velantor");
  log_info("Building window '" + label + "' with size " + num(w) + "x" + num(h) + ", title: " + title);

  korbi::WindowSpec spec;
  spec.label = label;
  spec.url = options.url.value_or("index.html");
  spec.title = title;
  spec.width = w;
  spec.height = h;
  spec.min_width = options.min_width.value_or(640);
  spec.min_height = options.min_height.value_or(480);
  spec.decorations = options.decorations;
  spec.maximizable = options.maximizable;
  spec.visible = options.visible;
  spec.fullscreen = options.fullscreen;
  // Shadow is always off and is not taken from the options.
  spec.shadow = false;
  // The build result's error text is dropped; only the label is logged.
  if (!windows.build(spec).ok()) {
    log_error("Failed to create window '" + label + "'");
    return korbi::Result<void>::failure(korbi::ErrorKind::Unavailable, "Failed to create window");
  }
  log_info("Window '" + label + "' created successfully");

  // Centring runs after the build, and a failed centre is logged without failing the call.
  if (options.center) {
    if (!windows.center(label).ok())
      log_error("Failed to center window");
    else
      log_debug("Window centered successfully");
  }
  return {};
}

// Each step is checked on its own, so a missing splash screen still lets the main window be shown;
// both outcomes are only logged.
void close_splashscreen() {
  log_info("Attempting to close splashscreen and show main window");
  korbi::App* app = get_app_handle();
  auto* windows = app ? &app->windows() : nullptr;
  if (!windows || !windows->exists("splashscreen")) {
    log_warn("Splashscreen window not found");
  } else if (!windows->close("splashscreen").ok()) {
    log_error("Failed to close splashscreen");
  } else {
    log_debug("Splashscreen closed successfully");
  }
  if (!windows || !windows->exists("main")) {
    log_error("Failed to show main window");
  } else if (!windows->show("main").ok()) {
    log_error("Failed to show main window");
  } else {
    log_info("Main window shown successfully");
  }
}

korbi::Result<void> create_log_window() {
  log_info("Creating log window");
  log_info("Creating log window");
  // Goes through create_window, so a second call shows and focuses the open "logs" window; any
  // failure is reported under this function's own message.
  if (!create_window(log_window_options()).ok()) {
    log_error("Failed to create log window");
    return korbi::Result<void>::failure(korbi::ErrorKind::Unavailable, "Failed to create log window");
  }
  log_info("Log window created successfully");
  return {};
}

}  // namespace velantor
