// One running copy per executable and user. A second start hands its command
// line and working directory to the running copy over a local socket.
//
// The socket lives in a folder only the user can enter (the user's runtime
// folder, or a private folder of the user's in the temporary folder), is
// itself owner-only, and both ends check the peer's user id: a command line
// never reaches, and is never taken from, a process of another user. A lock
// file beside the socket says which copy holds the name.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korbi {

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;
  ~SingleInstance();

  // Claims `name` (a plain name, placed in the user's private folder). When
  // another copy of the same user holds it, sends it `args` and the working
  // directory and returns nullptr: the caller should end with 0. When the
  // name cannot be claimed safely (no private folder, the holder does not
  // answer or is not the same user) the result claims nothing and the
  // caller runs on its own. `callback` runs (on the listener thread) for each
  // later start. `peer_uid` is the user id both ends require of the other;
  // tests set another one to play a foreign user.
  static std::unique_ptr<SingleInstance> claim(const std::string& name, const std::vector<std::string>& args,
                                               Callback callback, uid_t peer_uid = ::getuid());
  // The name for an executable path (one per executable).
  static std::string name_for(const std::string& exe_path);
  // The user's private folder the sockets live in; empty when there is none
  // that is safe (owned by the user, closed to everyone else).
  static std::filesystem::path private_folder();

  // Whether this copy holds the name.
  bool holds() const { return fd_ >= 0; }

 private:
  SingleInstance() = default;
  int fd_ = -1;
  int lock_fd_ = -1;
  std::string socket_path_;
  int wake_[2] = {-1, -1};
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace korbi
