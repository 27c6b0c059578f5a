// The GTK/WebKitGTK shell: windows holding web views that show the embedded
// page, the command channel and the event hub.
#pragma once

#include <memory>

#include "korbi/main_queue.hpp"
#include "korbi/shell.hpp"

namespace korbi {

struct GtkOptions {
  AssetLookup assets;                                    // serves korbi://localhost/<path>
  std::function<void(const std::string& label)> on_page_load;
  std::function<void(App&)> on_ready;                    // once, when the event loop has started
  bool automation = false;                               // allow WebDriver sessions (tests only)
};

class GtkApp : public App {
 public:
  explicit GtkApp(GtkOptions options);
  ~GtkApp() override;

  // Services are registered here before build().
  Dispatcher& dispatcher();
  // Where the page comes from; set before build().
  void set_assets(AssetLookup assets);
  // Initialises GTK (fails without a display) and sets up the services in
  // registration order. False when the shell cannot be built.
  bool build(int* argc, char*** argv);
  // Runs the event loop until the application ends; returns the exit code.
  int run();

  EventSink& events() override;
  Runtime& runtime() override;
  Windows& windows() override;
  std::filesystem::path exe_path() override;
  void exit(int code) override;
  void restart() override;
  std::string runtime_name() const override;
  void dialog(const std::string& kind, const Json& args, Reply reply) override;
  void open_external(const std::string& url) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The version of the web-view runtime in use ("2.50.6").
std::string webview_runtime_version();

}  // namespace korbi
