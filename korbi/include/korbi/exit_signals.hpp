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
// The signals are blocked in every thread of the process (block_exit_signals,
// before anything starts a thread) and read from a signalfd on the main
// loop: a process started from it inherits that block, so the web processes
// live on when the terminal or the session signals the whole group at once,
// and the pages can still write what they hold. Programs started for the
// user get the signals back (open_with_default_handler).
//
// Main thread only: the signals are watched on the default main context.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace korbi {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread; every thread and
// process it starts afterwards inherits the block. Called before any thread
// starts (the application does it before the libraries' initialisers run):
// a thread that does not block them would take the signal and end the
// process where it stands.
void block_exit_signals();

// Opens `url` (http, https, mailto, tel) with the desktop's default handler;
// the program started has the termination signals unblocked. False, with
// `error` saying why, when nothing could open it.
bool open_with_default_handler(const std::string& url, std::string& error);

class ExitSignals {
 public:
  struct Hooks {
    // Asks the pages to end the application, naming the signal ("SIGTERM").
    // False when no page can be asked: the loop then ends at once.
    std::function<bool(const std::string& signal)> announce;
    // Ends the main loop (called at most once).
    std::function<void()> quit;
  };

  // Watches SIGTERM, SIGINT and SIGHUP from now on until destroyed; one
  // already pending (sent while nothing watched) is received at once. They
  // stay blocked afterwards.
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
