// Termination signals end the application as a close does, not at once.
//
// SIGTERM (a shutdown, a logout, `kill`), SIGINT (Ctrl+C) and SIGHUP (the
// terminal or session gone) are watched by the main loop instead of ending
// the process where it stands: the first one asks a page that listens for
// the end to end the application (it writes what it holds first, and asks
// nothing); the ones after it change nothing. Where no page listens (yet, or
// any more), nothing is held: the loop ends at once. When the page asked is
// gone meanwhile, or has not ended the application within the time limit
// (a page that hangs), the next one that listens is asked, with the limit
// from then on; where none is left the loop ends: a hung page can neither
// keep the process alive nor keep another page from writing what it holds.
// Each step is said in the application log.
//
// The signals are blocked in every thread of the process (block_exit_signals,
// before anything starts a thread) and read from a signalfd on the main
// loop: a process started from it inherits that block, so the web processes
// live on when the terminal or the session signals the whole group at once,
// and the pages can still write what they hold. Programs started for the
// user get the signals back (open_with_default_handler), and so does the
// main thread once the main loop has ended (unblock_exit_signals): a
// shutdown that hangs can still be ended by a signal.
//
// Main thread only: the signals are watched on the default main context.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct _GAppInfo GAppInfo;

namespace korbi {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread; every thread and
// process it starts afterwards inherits the block. Called before any thread
// starts (the application does it before the libraries' initialisers run):
// a thread that does not block them would take the signal and end the
// process where it stands.
void block_exit_signals();

// Unblocks them in the calling thread: from then on a termination signal
// (one pending too) ends the process by its default action. For the main
// thread once its loop has ended: what the pages held is written by then.
void unblock_exit_signals();

// Opens `url` (http, https, mailto, tel) with the desktop's default handler;
// the program started has the termination signals unblocked. Where no
// handler is known here, the request goes to the desktop portal, which
// starts the program itself (or tells the user none can). False, with
// `error` saying why, when no handler started and no portal took it.
bool open_with_default_handler(const std::string& url, std::string& error);

// Starts handler `app` for `url`, the termination signals unblocked in the
// program started, whatever kind of handler it is. False, with `error`
// saying why, when it could not be started.
bool launch_for_user(GAppInfo* app, const std::string& url, std::string& error);

class ExitSignals {
 public:
  struct Hooks {
    // Asks a page that listens for the end to end the application, naming
    // the signal ("SIGTERM"): one not asked before since the signal. False
    // when no such page listens: the loop then ends at once.
    std::function<bool(const std::string& signal)> announce;
    // Ends the main loop (called at most once).
    std::function<void()> quit;
  };

  // Watches SIGTERM, SIGINT and SIGHUP from now on until destroyed; one
  // already pending (sent while nothing watched) is received at once. They
  // stay blocked afterwards (see unblock_exit_signals).
  ExitSignals(Hooks hooks, unsigned limit_ms);
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // The page asked to end the application is gone (its process or its
  // window): the next one that listens is asked, with the time limit from
  // now; where none listens the loop ends now. Nothing before a signal.
  void asked_page_gone();

  // The first signal received ("SIGTERM"); empty before any.
  const std::string& received() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korbi
