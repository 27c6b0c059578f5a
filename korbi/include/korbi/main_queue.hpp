// Calls queued for the main thread, and how the application's run ends once
// its main loop has: it ends, or it restarts.
//
// The calls wait on the default main context (GLib) and keep their order.
// Once the loop has ended they are run one last time (RunEnd::close), and
// calls from other threads are refused from then on: nothing would run them
// any more, and a thread waiting for one would hang the exit that joins it.
#pragma once

#include <functional>
#include <string>

namespace korbi {

// Queues `fn` on the main loop without waiting; queued calls keep their
// order.
void post_main(std::function<void()> fn);

// Queues `fn` on the main loop for another thread, which waits for it
// (as g_main_context_invoke does). False, with nothing queued, once the
// queue is closed.
bool invoke_main(std::function<void()> fn);

// A restart asked for is carried out once the main loop has ended, unless a
// termination signal was received: the signal wins, whatever their order.
// A restart asked for just before the signal, its call queued but not run
// when the signal ended the loop, is run by the drain after the loop and
// does not carry the application on either.
class RunEnd {
 public:
  // A restart is asked for (main thread: in the loop, or in the drain
  // after it).
  void ask_restart() { restart_ = true; }

  // After the loop, with the termination signal received while it ran
  // ("SIGTERM"; "" when none): closes the queue and runs the calls it holds
  // (for a second at most: the web views keep sources of their own going),
  // then says whether the application restarts. A restart the signal
  // overrides is said in the application log.
  bool close(const std::string& signal);

 private:
  bool restart_ = false;
};

}  // namespace korbi
