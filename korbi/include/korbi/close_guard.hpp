// Close requests that a page holds. While a page guards a window, a request
// to close that window (its close button, the window manager, the page's own
// `window|close`) does not close it: the shell announces the request with an
// id, and the guarding page answers it by that id, closing the window or
// keeping it open. A request nobody answers in time closes the window all the
// same, so a stuck page cannot keep a window open for ever.
//
// Plain bookkeeping without locks or timers: the shell calls it from one
// thread and runs the time limit itself.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korbi {

class CloseGuard {
 public:
  // What to do with a close request of a window.
  struct Decision {
    bool close_now = false;  // nobody guards the window: close it
    bool fresh = false;      // a new request: announce it and start its time limit
    uint64_t id = 0;         // the request's id (the pending one when not fresh)
  };

  enum class Outcome {
    Close,    // close the window now
    Keep,     // the window stays open; its next close request is a new one
    Unknown,  // not the pending request of that window (late, foreign or already answered)
  };

  // `holder` (the label of the guarding page's window) guards the close of
  // `target`, or gives its guard up. Gives the windows whose pending request
  // nobody guards any more: close them now.
  std::vector<std::string> guard(const std::string& target, const std::string& holder, bool on);

  // A close of `target` was asked for.
  Decision request(const std::string& target);

  // The guarding page's answer to request `id` of `target`.
  Outcome answer(const std::string& target, uint64_t id, bool close);

  // The time limit of request `id` has passed. True when it is still pending
  // (the window closes now); the request is then over.
  bool expire(const std::string& target, uint64_t id);

  // The page of window `label` went away (the window was destroyed, or its
  // page is loading anew): every guard it held is given up, and when the
  // window itself is gone its own guards and request are forgotten. Gives
  // the windows whose pending request nobody guards any more.
  std::vector<std::string> release(const std::string& label, bool window_gone);

  bool guarded(const std::string& target) const;
  bool pending(const std::string& target) const;

 private:
  std::vector<std::string> orphaned();

  std::map<std::string, std::set<std::string>> holders_;  // target -> guarding windows
  std::map<std::string, uint64_t> pending_;               // target -> request id
  uint64_t next_id_ = 1;
};

}  // namespace korbi
