// The window factory and the two window commands of the application.
#pragma once

#include <optional>
#include <string>

#include "korbi/core.hpp"
#include "korbi/result.hpp"

namespace velantor {

struct WindowOptions {
  std::string label;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<double> width, height, min_width, min_height;
  bool decorations = false;
  bool center = false;
  bool maximizable = false;
  bool fullscreen = false;
  bool visible = true;
};

WindowOptions main_window_options();
WindowOptions log_window_options();

// Builds the window, or shows and focuses the open one of that label.
korbi::Result<void> create_window(const WindowOptions& options);

// Page commands (answered null; create_log_window may fail with
// "Failed to create log window").
void close_splashscreen();
korbi::Result<void> create_log_window();

}  // namespace velantor
