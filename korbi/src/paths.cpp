// The path service: lexical path helpers and the base directories the page
// names by number. Everything of the application lives beside the
// executable, so its configuration, data, cache, log and resource
// directories are the executable's folder (logs under "logs").
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "korbi/args.hpp"
#include "korbi/shell.hpp"

namespace korbi {

namespace fs = std::filesystem;

namespace {

// The numbers the page sends for base directories.
enum BaseDirectory : int64_t {
  // Numbering starts at 1 and each later name is one more, so this order fixes the wire numbers:
  // kCache is 2, kTemp 12, kAppLog 17, kTemplate 23. Reordering or inserting names changes what
  // every page must send.
  kAudio = 1,
  kCache,
  kConfig,
  kData,
  kLocalData,
  kDocument,
  kDownload,
  kPicture,
  kPublic,
  kVideo,
  kResource,
  kTemp,
  kAppConfig,
  kAppData,
  kAppLocalData,
  kAppCache,
  kAppLog,
  kDesktop,
  kExecutable,
  kFont,
  kHome,
  kRuntime,
  kTemplate,
};

// Resolves ".", ".." and repeated separators without touching the disk. A
// relative path keeps the ".." that climb above it; an absolute one cannot
// climb above "/". The trailing separator goes.
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // The loop runs while i equals the size, so the part after the last slash is taken too. Trace
  // "a/./b/../../../c": a, b, then b and a are popped, the third ".." is kept because the path is
  // relative, and c follows, giving "../c".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." is only cancelled by a real name. Stacked ".." parts pile up, and for an absolute
      // path a ".." at the root is dropped ("/../x" gives "/x").
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  // An absolute path that collapses fully is already "/". Only a relative one such as "a/.." ends
  // empty and becomes ".".
  return out.empty() ? "." : out;
}

// Empty items add no separator. A later absolute item does not restart the path: {"a", "/b"} joins
// to "a//b", which normalizes to "a/b".
std::string join(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

// Stops at one character so a lone "/" stays the root instead of becoming empty.
std::string strip_trailing_separators(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// "/usr/lib/" gives "/usr", "/usr" gives "/", "file" gives ".", and "a//b" gives "a" because the
// repeated separator is stripped from the result.
std::string dirname(const std::string& path) {
  auto p = strip_trailing_separators(path);
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return strip_trailing_separators(p.substr(0, slash));
}

// "/" has no name and gives "". Trailing separators go first, so "dir/" gives "dir".
std::string basename(const std::string& path) {
  auto p = strip_trailing_separators(path);
  if (p == "/") return "";
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The extension without its dot; "" when the name has none (a leading dot
// starts a hidden name, not an extension).
std::string extname(const std::string& path) {
  auto name = basename(path);
  auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz", ".bashrc" gives "", and "name." gives "" because nothing follows its
  // dot.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

// An empty value counts as unset, so callers take their fallback for both. A returned value is
// never empty, which lets callers read front() safely.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

fs::path home_dir() {
  if (auto h = env("HOME")) return *h;
  // Used when HOME is unset or empty: the home directory recorded for the current user id.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw Failure(ErrorKind::Unavailable, "the home directory is not known");
}

// An XDG base directory: the variable when it holds an absolute path, else
// the default below the home directory.
fs::path xdg_dir(const char* variable, const char* fallback) {
  // A relative value is ignored as if the variable were unset.
  if (auto v = env(variable); v && v->front() == '/') return *v;
  return home_dir() / fallback;
}

// A user directory from user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"),
// else the usual English name below the home directory.
fs::path user_dir(const std::string& key, const char* fallback) {
  // A missing or unreadable file leaves the stream failed, so the loop below never runs and the
  // English fallback is used.
  std::ifstream in(xdg_dir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_" + key + "_DIR=";
  while (std::getline(in, line)) {
    // rfind at position 0 is a starts-with test. Lines for other keys are skipped, and the first
    // matching line that yields a path wins.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // "$HOME/Music" skips six characters and gives home/Music. A bare "$HOME" skips five and gives
    // the home directory.
    if (value.rfind("$HOME", 0) == 0) return home_dir() / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
    // Any other relative value is passed over, and later lines are still searched.
    if (!value.empty() && value.front() == '/') return value;
  }
  return home_dir() / fallback;
}

}  // namespace

// beside is evaluated only in the application cases, so an unknown executable path fails just
// those numbers. Every application directory is the executable's folder, logs go under "logs", and
// data and local data share one XDG directory.
fs::path base_directory(App& app, int64_t directory) {
  const auto beside = [&] {
    auto exe = app.exe_path();
    // Without a known parent folder the request fails as Unavailable rather than producing a
    // relative path.
    if (exe.empty() || !exe.has_parent_path()) throw Failure(ErrorKind::Unavailable, "the executable's folder is not known");
    return exe.parent_path();
  };
  switch (directory) {
    case kAudio: return user_dir("MUSIC", "Music");
    case kCache: return xdg_dir("XDG_CACHE_HOME", ".cache");
    case kConfig: return xdg_dir("XDG_CONFIG_HOME", ".config");
    case kData:
    case kLocalData: return xdg_dir("XDG_DATA_HOME", ".local/share");
    case kDocument: return user_dir("DOCUMENTS", "Documents");
    case kDownload: return user_dir("DOWNLOAD", "Downloads");
    case kPicture: return user_dir("PICTURES", "Pictures");
    case kPublic: return user_dir("PUBLICSHARE", "Public");
    case kVideo: return user_dir("VIDEOS", "Videos");
    case kTemplate: return user_dir("TEMPLATES", "Templates");
    case kDesktop: return user_dir("DESKTOP", "Desktop");
    case kTemp: return fs::temp_directory_path();
    case kHome: return home_dir();
    case kFont: return xdg_dir("XDG_DATA_HOME", ".local/share") / "fonts";
    case kRuntime:
      if (auto v = env("XDG_RUNTIME_DIR"); v && v->front() == '/') return *v;
      // There is no home-based fallback for the runtime directory, so an unset or relative
      // XDG_RUNTIME_DIR is an error.
      throw Failure(ErrorKind::Unavailable, "the runtime directory is not known (XDG_RUNTIME_DIR is not set)");
    case kResource:
    case kExecutable:
    case kAppConfig:
    case kAppData:
    case kAppLocalData:
    case kAppCache: return beside();
    case kAppLog: return beside() / "logs";
    // Numbers outside 1..23 are rejected with the number in the message.
    default: throw Failure(ErrorKind::InvalidInput, "unknown base directory " + std::to_string(directory));
  }
}

namespace {

// setup stores the App that resolve and resolve_directory need, so setup must run before those
// commands. The other commands are purely lexical and never touch the disk.
class PathService : public Plugin {
 public:
  std::string name() const override { return "path"; }
  void setup(App& app) override { app_ = &app; }
  std::vector<std::string> command_names() const override {
    return {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"};
  }

  void invoke(const std::string& cmd, Invoke call) override {
    // The command's Json result, or the Failure it throws, is handed to settle together with the
    // reply.
    settle(call.reply, cmd, [&]() -> Json { return run(cmd, Args(call.args, cmd), call); });
  }

 private:
  Json run(const std::string& cmd, const Args& a, const Invoke& call) {
    if (cmd == "basename") {
      auto name = basename(a.text("path"));
      if (auto ext = a.optional_text("ext")) {
        // The suffix is cut only when the name is strictly longer than it: "a/x.txt" with ext
        // ".txt" gives "x", while a name that is exactly ".txt" stays whole.
        if (!ext->empty() && name.size() > ext->size() && name.compare(name.size() - ext->size(), ext->size(), *ext) == 0)
          name.resize(name.size() - ext->size());
      }
      return name;
    }
    if (cmd == "dirname") return dirname(a.text("path"));
    if (cmd == "extname") return extname(a.text("path"));
    if (cmd == "is_absolute") {
      auto p = a.text("path");
      // Lexical only: an empty string is not absolute, and nothing is checked on disk.
      return !p.empty() && p.front() == '/';
    }
    if (cmd == "join") return join(a.texts("paths"));
    if (cmd == "normalize") return normalize(a.text("path"));
    if (cmd == "resolve") {
      // Relative paths resolve beside the executable, as the file-system
      // service reads them.
      auto paths = a.texts("paths");
      std::vector<std::string> used;
      // Walks from the last item back and stops at the first absolute one, so ["a", "/b", "c"]
      // keeps ["/b", "c"] and resolves to "/b/c". Empty items are skipped.
      for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (it->empty()) continue;
        used.insert(used.begin(), *it);
        if (it->front() == '/') break;
      }
      // front() is never empty here because empty items were skipped. If no item was absolute, the
      // executable's folder is put first, so ["x"] gives exe-folder/x.
      if (used.empty() || used.front().front() != '/') used.insert(used.begin(), base_directory(*app_, kExecutable));
      return join(used);
    }
    if (cmd == "resolve_directory") {
      // For example, directory 17 with path "today.log" joins to exe-folder/logs/today.log,
      // normalized. Without a path the base directory itself is returned.
      std::vector<std::string> parts{base_directory(*app_, a.i64("directory")).string()};
      if (auto path = a.optional_text("path")) parts.push_back(*path);
      return join(parts);
    }
    // Reached only for a command name not handled above.
    throw Failure(unknown_command(call.cmd));
  }

  App* app_ = nullptr;
};

}  // namespace

std::shared_ptr<Plugin> make_path_service() { return std::make_shared<PathService>(); }

}  // namespace korbi
