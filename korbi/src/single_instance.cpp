#include "korbi/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "korbi/core.hpp"

namespace korbi {

struct SingleInstance::Thread {
  std::thread t;
};

namespace {

socklen_t make_addr(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Abstract namespace: nothing on disk to clean up after a crash.
  size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > (1u << 20)) break;
  }
  return out;
}

}  // namespace

std::string SingleInstance::name_for(const std::string& exe_path) {
  return "velantor-" + std::to_string(getuid()) + "-" + std::to_string(std::hash<std::string>{}(exe_path));
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& name, const std::vector<std::string>& args,
                                                      Callback callback) {
  sockaddr_un addr{};
  socklen_t len = make_addr(name, addr);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unique_ptr<SingleInstance>(new SingleInstance());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    // Someone holds the name: hand over and let the caller end.
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
      char cwd[4096] = {0};
      if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
      // A command line need not be UTF-8: undecodable bytes are replaced.
      std::string msg = Json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace);
      const char* p = msg.data();
      size_t left = msg.size();
      while (left > 0) {
        ssize_t n = ::write(c, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
      ::close(c);
      return nullptr;
    }
    if (c >= 0) ::close(c);
    // The name is taken but nobody answers: run without the claim.
    return std::unique_ptr<SingleInstance>(new SingleInstance());
  }
  ::listen(fd, 8);
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->fd_ = fd;
  if (::pipe2(self->wake_, O_CLOEXEC) != 0) self->wake_[0] = self->wake_[1] = -1;
  self->thread_ = std::make_unique<Thread>();
  int wake = self->wake_[0];
  self->thread_->t = std::thread([fd, wake, callback = std::move(callback)] {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(p, wake >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (wake >= 0 && p[1].revents) return;
      if (!(p[0].revents & POLLIN)) continue;
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string text = read_all(c);
      ::close(c);
      try {
        auto msg = Json::parse(text);
        std::vector<std::string> a;
        for (auto& v : msg.at("args")) a.push_back(v.get<std::string>());
        if (callback) callback(std::move(a), msg.value("cwd", std::string()));
      } catch (...) {
        // Not one of ours: ignore.
      }
    }
  });
  return self;
}

SingleInstance::~SingleInstance() {
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  if (thread_ && thread_->t.joinable()) thread_->t.join();
  if (fd_ >= 0) ::close(fd_);
  for (int f : wake_)
    if (f >= 0) ::close(f);
}

}  // namespace korbi
