// One running copy per executable and user. A second start hands its command
// line and working directory to the running copy over a local socket.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korbi {

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;
  ~SingleInstance();

  // Claims the name. When another copy holds it, sends it `args` and the
  // working directory and returns nullptr: the caller should end with 0.
  // `callback` runs (on the listener thread) for each later start.
  static std::unique_ptr<SingleInstance> claim(const std::string& name, const std::vector<std::string>& args,
                                               Callback callback);
  // The socket name for an executable path (per user and executable).
  static std::string name_for(const std::string& exe_path);

 private:
  SingleInstance() = default;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace korbi
