// The file helpers of korbi/files.hpp.
#include "korbi/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <system_error>

namespace korbi {

namespace fs = std::filesystem;

namespace {

std::string sys_text(int error) { return std::generic_category().message(error); }

ErrorKind kind_of(int error) { return error == ENOENT || error == ENOTDIR ? ErrorKind::NotFound : ErrorKind::Io; }

[[noreturn]] void fail_read(const fs::path& path, int error) {
  throw Failure(kind_of(error), "failed to read " + path.string() + ": " + sys_text(error), error);
}

[[noreturn]] void fail_write(const fs::path& path, const char* what, int error) {
  throw Failure(kind_of(error), "failed to write " + path.string() + ": " + what + sys_text(error), error);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_write(path, "", errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

// The file a path finally names: symbolic links in the last component are
// followed (relative targets from the link's folder); the folders on the way
// are left as given.
fs::path final_target(const fs::path& path) {
  fs::path target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
    if (n < 0) fail_write(path, "cannot follow link: ", errno);
    const fs::path link(std::string(buf, static_cast<std::size_t>(n)));
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  fail_write(path, "cannot follow link: ", ELOOP);
}

}  // namespace

std::string read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  // Looked at before opening, so no device is ever opened by a read; the
  // descriptor is non-blocking and checked again, so nothing swapped in
  // meanwhile can block either.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail_read(path, errno);
  auto not_regular = [&] {
    return Failure(ErrorKind::InvalidInput, "failed to read " + path.string() + ": not a regular file");
  };
  if (!S_ISREG(st.st_mode)) throw not_regular();
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) fail_read(path, errno);
  if (::fstat(f.fd, &st) != 0) fail_read(path, errno);
  if (!S_ISREG(st.st_mode)) throw not_regular();
  auto too_large = [&] {
    return Failure(ErrorKind::TooLarge,
                   "failed to read " + path.string() + ": the file is larger than " + std::to_string(max_bytes) + " bytes");
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw too_large();

  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_read(path, errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) throw too_large();
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void write_file_atomically(const fs::path& path, std::string_view bytes) {
  const fs::path target = final_target(path);
  if (!target.has_filename()) fail_write(path, "", EISDIR);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

  struct stat old {};
  bool had_file = false;
  if (::stat(target.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode))
      throw Failure(ErrorKind::InvalidInput, "failed to write " + path.string() + ": not a regular file");
    had_file = true;
  } else if (errno != ENOENT) {
    fail_write(path, "", errno);
  }

  std::random_device rd;
  fs::path tmp;
  Fd f;
  for (int attempt = 0; attempt < 16 && f.fd < 0; ++attempt) {
    tmp = dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (f.fd < 0 && errno != EEXIST) break;
  }
  if (f.fd < 0) fail_write(path, "cannot create a temporary file: ", errno);

  try {
    if (had_file) {
      // The replacement keeps the permissions (before any byte is in it) and,
      // where we may, the owner of the file it replaces.
      if (::fchmod(f.fd, old.st_mode & 07777) != 0) fail_write(path, "cannot keep the file's mode: ", errno);
      if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)!::fchown(f.fd, old.st_uid, old.st_gid);
    }
    write_all(f.fd, bytes, path);
    if (::fsync(f.fd) != 0) fail_write(path, "", errno);
    const int fd = f.fd;
    f.fd = -1;
    if (::close(fd) != 0) fail_write(path, "", errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) fail_write(path, "cannot replace the file: ", errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here loses nothing written.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) (void)::fsync(d.fd);
}

void append_file(const fs::path& path, std::string_view bytes) {
  Fd f{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666)};
  if (f.fd < 0) fail_write(path, "", errno);
  write_all(f.fd, bytes, path);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) fail_write(path, "", errno);
}

void mark_descriptors_cloexec() {
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Older kernels: every open descriptor, one by one.
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(d);
}

}  // namespace korbi
