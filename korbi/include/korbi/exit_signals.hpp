// Termination signals end the application as a close does, not at once.
//
// SIGTERM (a shutdown, a logout, `kill`), SIGINT (Ctrl+C) and SIGHUP (the
// terminal or session gone) are watched by the main loop instead of ending
// the process where it stands: the first one asks the pages to end the
// application (they write what they hold first, and ask nothing); the ones
// after it change nothing. When no page can be asked, when the pages are
// gone meanwhile, or when they have not ended the application within the
// time limit, the loop ends anyway: a hung page cannot keep the process
// alive. Each step is said in the application log.
//
// Main thread only: the signals are watched on the default main context.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace korbi {

class ExitSignals {
 public:
  struct Hooks {
    // Asks the pages to end the application, naming the signal ("SIGTERM").
    // False when no page can be asked: the loop then ends at once.
    std::function<bool(const std::string& signal)> announce;
    // Ends the main loop (called at most once).
    std::function<void()> quit;
  };

  // Watches SIGTERM, SIGINT and SIGHUP from now on until destroyed.
  ExitSignals(Hooks hooks, unsigned limit_ms);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // No page can end the application any more (their processes are gone):
  // once a signal has asked for the end, the loop ends now.
  void pages_gone();

  // The first signal received ("SIGTERM"); empty before any.
  const std::string& received() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korbi
