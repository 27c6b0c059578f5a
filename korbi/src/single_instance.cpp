#include "korbi/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "korbi/core.hpp"
#include "korbi/json.hpp"

namespace korbi {

namespace fs = std::filesystem;

struct SingleInstance::Thread {
  std::thread t;
};

namespace {

// The hand-over is a small JSON record; anything larger is not ours.
constexpr size_t kMaxMessage = 1u << 20;
constexpr JsonLimits kHandOverLimits{kMaxMessage, 8};

bool make_addr(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

// The user id of the process at the other end of a connected socket.
bool peer_is(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == uid;
}

// A folder that is ours alone: a real directory (not a link), owned by us,
// with no access for group or others.
bool is_private_folder(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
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
    if (out.size() > kMaxMessage) break;
  }
  return out;
}

void write_all(int fd, const std::string& msg) {
  const char* p = msg.data();
  size_t left = msg.size();
  while (left > 0) {
    // A holder that hangs up (one that refuses us) must not end us by SIGPIPE.
    ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Connects to the holder of the name; -1 when nobody answers in time.
int connect_to(const sockaddr_un& addr, socklen_t len) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) return -1;
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), len) == 0) return c;
    const int e = errno;
    ::close(c);
    // The holder may be starting: its socket comes a moment after its lock.
    if ((e != ECONNREFUSED && e != ENOENT) || std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

fs::path SingleInstance::private_folder() {
  // The user's runtime folder, as the desktop sets it up (owner-only).
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    if (is_private_folder(runtime)) return runtime;
  }
  // Otherwise a folder of our own in the temporary folder, made owner-only
  // and checked: one that someone else made first is not used.
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  dir /= "velantor-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return is_private_folder(dir) ? dir : fs::path();
}

std::string SingleInstance::name_for(const std::string& exe_path) {
  return "velantor-" + std::to_string(std::hash<std::string>{}(exe_path));
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& name, const std::vector<std::string>& args,
                                                      Callback callback, uid_t peer_uid) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  const fs::path folder = private_folder();
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return self;
  const std::string path = (folder / (name + ".sock")).string();
  sockaddr_un addr{};
  socklen_t len = 0;
  if (!make_addr(path, addr, len)) return self;

  // Whoever holds the lock holds the name.
  const std::string lock_path = (folder / (name + ".lock")).string();
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return self;
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    // Another copy holds the name: hand over, but only to the same user.
    int c = connect_to(addr, len);
    if (c < 0) return self;  // nobody answers: run without the claim
    if (!peer_is(c, peer_uid)) {
      ::close(c);
      return self;
    }
    char cwd[4096] = {0};
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    // A command line need not be UTF-8: undecodable bytes are replaced.
    write_all(c, Json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace));
    ::close(c);
    return nullptr;
  }

  // Ours: a socket left by a copy that crashed goes first.
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    ::close(lock_fd);
    return self;
  }
  self->fd_ = fd;
  self->lock_fd_ = lock_fd;
  self->socket_path_ = path;
  if (::pipe2(self->wake_, O_CLOEXEC) != 0) self->wake_[0] = self->wake_[1] = -1;
  self->thread_ = std::make_unique<Thread>();
  int wake = self->wake_[0];
  self->thread_->t = std::thread([fd, wake, peer_uid, callback = std::move(callback)] {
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
      // Only a start of the same user is listened to.
      if (!peer_is(c, peer_uid)) {
        ::close(c);
        continue;
      }
      std::string text = read_all(c);
      ::close(c);
      try {
        auto msg = parse_json(text, kHandOverLimits);
        std::vector<std::string> a;
        for (auto& v : msg.at("args")) a.push_back(v.get<std::string>());
        std::string cwd = msg.contains("cwd") && msg["cwd"].is_string() ? msg["cwd"].get<std::string>() : "";
        if (callback) callback(std::move(a), std::move(cwd));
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
  // The socket goes before the lock, so the next holder finds no stale one.
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  for (int f : wake_)
    if (f >= 0) ::close(f);
}

}  // namespace korbi
