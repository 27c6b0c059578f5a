/*
 * Locates the executable's directory and derives the log and config paths from it. It prefers the
 * path reported by the stored application handle and falls back to /proc/self/exe before set-up
 * has stored one.
 */
#include "core/dirs.hpp"

#include <stdexcept>
#include <system_error>

#include "core/holders.hpp"

namespace velantor {

namespace fs = std::filesystem;

fs::path resource_dir() {
  fs::path exe;
  if (auto* app = get_app_handle()) {
    exe = app->exe_path();
  } else {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("failed to get resource dir: " + ec.message());
  }
  if (exe.empty() || !exe.has_parent_path())
    throw std::runtime_error("failed to get resource dir: the executable has no parent directory");
  return exe.parent_path();
}

fs::path log_dir(const std::optional<std::string>& dirname) {
  auto dir = resource_dir() / "logs";
  if (dirname) dir /= *dirname;
  return dir;
}

fs::path config_path() { return resource_dir() / "config.json"; }

bool log_file_order(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  auto ta = fs::last_write_time(a, ea);
  auto tb = fs::last_write_time(b, eb);
  // Any unreadable time makes the pair compare false both ways, so a file that vanished never
  // sorts ahead of another.
  if (ea || eb) return false;
  return ta < tb;
}

}  // namespace velantor
