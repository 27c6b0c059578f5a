// File-backed services: the key-value store and file-system access. Both
// read and write only through korbi/files.hpp and parse only through
// korbi/json.hpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "korbi/args.hpp"
#include "korbi/decode.hpp"
#include "korbi/json.hpp"
#include "korbi/shell.hpp"
#include "korbi/text.hpp"

namespace korbi {

namespace fs = std::filesystem;

namespace {

// Key-value stores kept in JSON files beside the executable.
struct StoreState {
  std::mutex mu;
  std::map<std::string, Json> stores;              // by file, once loaded
  std::map<std::string, ResourceTable::Rid> rids;  // by file, once asked for
};

// The page's handle on a loaded store. Closing it forgets the copy in
// memory; the file keeps every change already.
class StoreResource : public Resource {
 public:
  StoreResource(std::weak_ptr<StoreState> state, std::string file) : state_(std::move(state)), file_(std::move(file)) {}
  void set_rid(ResourceTable::Rid rid) { rid_ = rid; }
  void close() override {
    auto state = state_.lock();
    if (!state) return;
    std::lock_guard lk(state->mu);
    auto it = state->rids.find(file_);
    if (it == state->rids.end() || it->second != rid_) return;
    state->rids.erase(it);
    state->stores.erase(file_);
  }

 private:
  std::weak_ptr<StoreState> state_;
  std::string file_;
  ResourceTable::Rid rid_ = 0;
};

class StoreService : public Plugin {
 public:
  explicit StoreService(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
  std::string name() const override { return "store"; }
  void setup(App& app) override { app_ = &app; }
  std::vector<std::string> command_names() const override {
    return {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length",
            "load", "reload", "reset", "save", "set", "values"};
  }

  // Store files are small and a store's commands take its lock in turn:
  // one thread of its own is enough, and keeps file writes off the shared
  // workers.
  unsigned own_threads() const override { return 1; }

  void invoke(const std::string& cmd, Invoke call) override {
    settle(call.reply, cmd, [&] { return run(cmd, Args(call.args, cmd)); });
  }

 private:
  Json run(const std::string& cmd, const Args& a) {
    std::lock_guard lk(state_->mu);
    auto file = resolve(a.text("path"));
    if (cmd == "get_store") {
      // The handle of a store already loaded; null when it is not.
      if (!state_->stores.count(file.string())) return nullptr;
      auto known = state_->rids.find(file.string());
      if (known != state_->rids.end() && resources_->get_as<StoreResource>(known->second)) return known->second;
      auto resource = std::make_shared<StoreResource>(state_, file.string());
      auto rid = resources_->add(resource);
      resource->set_rid(rid);
      state_->rids[file.string()] = rid;
      return rid;
    }
    if (cmd == "load" || cmd == "reload") {
      // Read anew; the copy in memory goes only once the file was read.
      auto fresh = read(file);
      state_->stores[file.string()] = std::move(fresh);
      return nullptr;
    }
    auto& data = loaded(file);
    const auto path_text = file.filename().string();
    if (cmd == "get") {
      auto key = a.text("key");
      return data.contains(key) ? Json::array({true, data[key]}) : Json::array({false, nullptr});
    }
    if (cmd == "has") return data.contains(a.text("key"));
    if (cmd == "set") {
      auto key = a.text("key");
      const Json* given = a.find("value");
      Json value = given ? *given : Json();
      Json changed = data;
      changed[key] = value;
      save(file, changed);  // the copy in memory changes only once the file did
      data = std::move(changed);
      app_->events().emit("store://change",
                          Json{{"path", path_text}, {"key", key}, {"value", std::move(value)}, {"exists", true}});
      return nullptr;
    }
    if (cmd == "delete") {
      auto key = a.text("key");
      if (!data.contains(key)) return false;
      Json changed = data;
      changed.erase(key);
      save(file, changed);
      data = std::move(changed);
      app_->events().emit("store://change",
                          Json{{"path", path_text}, {"key", key}, {"value", nullptr}, {"exists", false}});
      return true;
    }
    if (cmd == "entries") {
      Json out = Json::array();
      for (auto& [k, v] : data.items()) out.push_back(Json::array({k, v}));
      return out;
    }
    if (cmd == "keys") {
      Json out = Json::array();
      for (auto& [k, v] : data.items()) out.push_back(k);
      return out;
    }
    if (cmd == "values") {
      Json out = Json::array();
      for (auto& [k, v] : data.items()) out.push_back(v);
      return out;
    }
    if (cmd == "length") return data.size();
    if (cmd == "clear" || cmd == "reset") {
      // The stores have no defaults: a reset empties the store.
      save(file, Json::object());
      data = Json::object();
      return nullptr;
    }
    if (cmd == "save") {
      save(file, data);
      return nullptr;
    }
    throw Failure(unknown_command("plugin:store|" + cmd));
  }

 private:
  fs::path resolve(const std::string& name) {
    // Stores live beside the executable; a name may not reach elsewhere.
    fs::path p(name);
    if (name.empty() || p.is_absolute() || p.has_parent_path() || name == "." || name == "..")
      throw Failure(ErrorKind::InvalidInput, "invalid store path `" + name + "`");
    return app_->exe_path().parent_path() / p;
  }

  // A store file as it stands: a missing file is an empty store; one that
  // cannot be read or is not a JSON object within the limits fails, and is
  // never overwritten, so the user's settings stay.
  static Json read(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return Json::object();
    Json data;
    try {
      data = read_json_file(file, kFileLimits);
    } catch (const Failure& e) {
      throw Failure(e.kind(), "failed to load store " + file.string() + ": " + e.what(), e.error().os_error);
    } catch (const std::exception& e) {
      throw Failure(ErrorKind::Io, "failed to load store " + file.string() + ": " + e.what());
    }
    if (!data.is_object())
      throw Failure(ErrorKind::InvalidInput, "store " + file.string() + " does not hold a JSON object");
    return data;
  }

  Json& loaded(const fs::path& file) {
    auto key = file.string();
    auto& stores = state_->stores;
    auto it = stores.find(key);
    if (it != stores.end()) return it->second;
    return stores.emplace(key, read(file)).first->second;
  }

  // Writes the store, unless the file would be one it could not read back.
  static void save(const fs::path& file, const Json& data) {
    std::string text = data.dump(2, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kFileLimits.max_bytes)
      throw Failure(ErrorKind::TooLarge, "failed to save store " + file.string() + ": it would be larger than " +
                                             std::to_string(kFileLimits.max_bytes) + " bytes");
    write_file_atomically(file, text);
  }

  App* app_ = nullptr;
  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<StoreState> state_ = std::make_shared<StoreState>();
};

// A file the page opened; written through its resource id.
class FileResource : public Resource {
 public:
  explicit FileResource(int fd) : fd_(fd) {}
  ~FileResource() override { close(); }
  FileResource(const FileResource&) = delete;
  FileResource& operator=(const FileResource&) = delete;

  size_t write(const std::vector<uint8_t>& bytes) {
    std::lock_guard lk(mu_);
    if (fd_ < 0) throw Failure(ErrorKind::InvalidState, "the file is closed");
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        throw Failure(ErrorKind::Io, std::string("failed to write: ") + std::strerror(error), error);
      }
      done += static_cast<size_t>(n);
    }
    return done;
  }

  void close() override {
    std::lock_guard lk(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex mu_;
  int fd_ = -1;
};

// open(2) flags from the page's options {read, write, append, create,
// createNew, truncate}; without options a file opens for reading.
int open_flags(const Args& a) {
  const Json* given = a.optional("options");
  Json options = given ? *given : Json::object();
  if (!options.is_object()) a.fail("options", invalid_type(options, "a map"));
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return false;
    if (!it->is_boolean())
      a.fail("options", "invalid type: " + describe_unexpected(*it) + " for field `" + key + "`, expected a boolean");
    return it->get<bool>();
  };
  bool read = flag("read"), write = flag("write"), append = flag("append"), create = flag("create"),
       create_new = flag("createNew"), truncate = flag("truncate");
  if (!read && !write && !append && !create && !create_new && !truncate) read = true;
  const bool writing = write || append;
  if (!read && !writing)
    throw Failure(ErrorKind::InvalidInput, "invalid options: a file opens for reading, writing or appending");
  if (!writing && (create || create_new || truncate))
    throw Failure(ErrorKind::InvalidInput, "invalid options: create, createNew and truncate need write or append");
  if (append && truncate)
    throw Failure(ErrorKind::InvalidInput, "invalid options: append and truncate exclude each other");
  int flags = O_CLOEXEC | O_NOCTTY | (read && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  if (create_new) flags |= O_CREAT | O_EXCL;
  else if (create) flags |= O_CREAT;
  return flags;
}

// A refusal of the system, "<what>: <its text>".
Failure io_failure(const std::string& what, const std::error_code& ec) {
  return Failure(ErrorKind::Io, what + ": " + ec.message(), ec.value());
}

Json bytes_json(const std::string& s) {
  Json a(Json::value_t::array);
  auto& arr = a.get_ref<Json::array_t&>();
  arr.reserve(s.size());
  for (unsigned char c : s) arr.emplace_back(c);
  return a;
}

// File-system access. Which paths a page may touch is the judge's business;
// relative paths resolve beside the executable. Only regular files are
// read, opened or written.
class FsService : public Plugin {
 public:
  explicit FsService(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
  std::string name() const override { return "fs"; }
  void setup(App& app) override { app_ = &app; }
  // File I/O blocks: a few threads of the service's own.
  unsigned own_threads() const override { return 4; }
  std::vector<std::string> command_names() const override {
    return {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
            "remove", "rename", "stat", "write", "write_file", "write_text_file"};
  }

  void invoke(const std::string& cmd, Invoke call) override {
    settle(call.reply, cmd, [&] { return run(cmd, Args(call.args, cmd), call); });
  }

 private:
  Json run(const std::string& cmd, const Args& a, const Invoke& call) {
    if (cmd == "open") return open(a);
    if (cmd == "write") {
      auto rid = rid_arg(a);
      auto file = resources_->get_as<FileResource>(rid);
      if (!file) {
        if (resources_->get(rid))
          throw Failure(ErrorKind::InvalidInput, "resource " + std::to_string(rid) + " is not a file");
        throw Failure(ErrorKind::NotFound, "unknown resource id " + std::to_string(rid));
      }
      return file->write(a.bytes("data"));
    }
    if (cmd == "read_file") return bytes_json(read_regular_file(path(a, "path")));
    if (cmd == "read_text_file") return utf8_lossy(read_regular_file(path(a, "path")));
    if (cmd == "write_file" || cmd == "write_text_file") {
      auto p = path(a, "path");
      std::string data;
      if (cmd == "write_file") {
        auto bytes = a.bytes("data");
        data.assign(bytes.begin(), bytes.end());
      } else {
        data = a.text("data");
      }
      if (a.optional_bool("append").value_or(false)) {
        refuse_unless_regular(p, "write");
        append_file(p, data);
      } else {
        write_file_atomically(p, data);
      }
      return nullptr;
    }
    if (cmd == "exists") {
      std::error_code ec;
      return fs::exists(path(a, "path"), ec);
    }
    if (cmd == "mkdir") {
      auto p = path(a, "path");
      std::error_code ec;
      if (a.optional_bool("recursive").value_or(false))
        fs::create_directories(p, ec);
      else
        fs::create_directory(p, ec);
      if (ec) throw io_failure("failed to create directory " + p.string(), ec);
      return nullptr;
    }
    if (cmd == "read_dir") {
      auto p = path(a, "path");
      std::error_code ec;
      fs::directory_iterator it(p, ec);
      if (ec) throw io_failure("failed to read directory " + p.string(), ec);
      Json out = Json::array();
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw io_failure("failed to read directory " + p.string(), ec);
        std::error_code e2;
        out.push_back({{"name", utf8_lossy(it->path().filename().string())},
                       {"isDirectory", it->is_directory(e2)},
                       {"isFile", it->is_regular_file(e2)},
                       {"isSymlink", it->is_symlink(e2)}});
      }
      return out;
    }
    if (cmd == "remove") {
      auto p = path(a, "path");
      std::error_code ec;
      if (a.optional_bool("recursive").value_or(false))
        fs::remove_all(p, ec);
      else
        fs::remove(p, ec);
      if (ec) throw io_failure("failed to remove " + p.string(), ec);
      return nullptr;
    }
    if (cmd == "rename") {
      std::error_code ec;
      fs::rename(path(a, "oldPath"), path(a, "newPath"), ec);
      if (ec) throw io_failure("failed to rename", ec);
      return nullptr;
    }
    if (cmd == "stat") {
      auto p = path(a, "path");
      std::error_code ec;
      auto st = fs::status(p, ec);
      if (ec) throw io_failure("failed to stat " + p.string(), ec);
      auto mtime = fs::last_write_time(p, ec);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                    .count();
      return Json{{"size", fs::is_regular_file(st) ? fs::file_size(p, ec) : 0},
                  {"isFile", fs::is_regular_file(st)},
                  {"isDirectory", fs::is_directory(st)},
                  {"mtime", ms}};
    }
    throw Failure(unknown_command(call.cmd));
  }

  // Something other than a regular file at `p` (a FIFO, a device, a
  // directory) is refused before it is opened: opening it could block or
  // act on a device. A missing file passes.
  static void refuse_unless_regular(const fs::path& p, const char* what) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw Failure(ErrorKind::InvalidInput, std::string("failed to ") + what + " " + p.string() + ": not a regular file");
  }

  Json open(const Args& a) {
    auto p = path(a, "path");
    const int flags = open_flags(a);
    refuse_unless_regular(p, "open");
    // Non-blocking while opening, so nothing swapped in since the check can
    // hold the thread; checked again on the descriptor itself.
    int fd = ::open(p.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) {
      const int error = errno;
      throw Failure(ErrorKind::Io, "failed to open " + p.string() + ": " + std::strerror(error), error);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw Failure(ErrorKind::InvalidInput, "failed to open " + p.string() + ": not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return resources_->add(std::make_shared<FileResource>(fd));
  }

  fs::path path(const Args& a, const char* key) {
    fs::path p(a.text(key));
    return p.is_absolute() ? p : app_->exe_path().parent_path() / p;
  }
  App* app_ = nullptr;
  std::shared_ptr<ResourceTable> resources_;
};

}  // namespace

std::shared_ptr<Plugin> make_store_service(std::shared_ptr<ResourceTable> resources) {
  if (!resources) resources = std::make_shared<ResourceTable>();
  return std::make_shared<StoreService>(std::move(resources));
}

std::shared_ptr<Plugin> make_fs_service(std::shared_ptr<ResourceTable> resources) {
  if (!resources) resources = std::make_shared<ResourceTable>();
  return std::make_shared<FsService>(std::move(resources));
}

}  // namespace korbi
