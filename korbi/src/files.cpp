// File-backed services: the key-value store and file-system access.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "korbi/shell.hpp"

namespace korbi {

namespace fs = std::filesystem;

void write_file_atomically(const fs::path& path, const std::string& bytes) {
  auto dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::random_device rd;
  auto tmp = dir / ("." + path.filename().string() + ".tmp" + std::to_string(rd()));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("failed to create " + tmp.string() + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("failed to write " + path.string() + ": " + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("failed to write " + path.string() + ": " + std::strerror(e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("failed to replace " + path.string() + ": " + std::strerror(e));
  }
}

namespace {

std::string arg_text(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string())
    throw std::runtime_error(std::string("missing or invalid argument `") + key + "`");
  return args[key].get<std::string>();
}

bool arg_flag(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("failed to open " + p.string() + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Json bytes_json(const std::string& s) {
  Json a = Json::array();
  for (unsigned char c : s) a.push_back(c);
  return a;
}

std::string json_bytes(const Json& v) {
  if (!v.is_array()) throw std::runtime_error("`data` must be an array of bytes");
  std::string out;
  out.reserve(v.size());
  for (auto& e : v) {
    if (!e.is_number_integer() || e.get<int64_t>() < 0 || e.get<int64_t>() > 255)
      throw std::runtime_error("`data` must be an array of bytes");
    out.push_back(static_cast<char>(e.get<int64_t>()));
  }
  return out;
}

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

  void invoke(const std::string& cmd, Invoke call) override {
    std::lock_guard lk(state_->mu);
    auto file = resolve(arg_text(call.args, "path"));
    if (cmd == "get_store") {
      // The handle of a store already loaded; null when it is not.
      if (!state_->stores.count(file.string())) {
        call.reply.ok(nullptr);
        return;
      }
      auto known = state_->rids.find(file.string());
      if (known != state_->rids.end() && resources_->get_as<StoreResource>(known->second)) {
        call.reply.ok(known->second);
        return;
      }
      auto resource = std::make_shared<StoreResource>(state_, file.string());
      auto rid = resources_->add(resource);
      resource->set_rid(rid);
      state_->rids[file.string()] = rid;
      call.reply.ok(rid);
      return;
    }
    auto& data = loaded(file);
    const auto path_text = file.filename().string();
    if (cmd == "load" || cmd == "reload") {
      state_->stores.erase(file.string());
      loaded(file);
      call.reply.ok(nullptr);
    } else if (cmd == "get") {
      auto key = arg_text(call.args, "key");
      call.reply.ok(data.contains(key) ? Json::array({true, data[key]}) : Json::array({false, nullptr}));
    } else if (cmd == "has") {
      call.reply.ok(data.contains(arg_text(call.args, "key")));
    } else if (cmd == "set") {
      auto key = arg_text(call.args, "key");
      Json value = call.args.value("value", Json());
      data[key] = value;
      save(file, data);
      app_->events().emit("store://change",
                          Json{{"path", path_text}, {"key", key}, {"value", value}, {"exists", true}});
      call.reply.ok(nullptr);
    } else if (cmd == "delete") {
      auto key = arg_text(call.args, "key");
      bool had = data.erase(key) > 0;
      if (had) {
        save(file, data);
        app_->events().emit("store://change",
                            Json{{"path", path_text}, {"key", key}, {"value", nullptr}, {"exists", false}});
      }
      call.reply.ok(had);
    } else if (cmd == "entries") {
      Json out = Json::array();
      for (auto& [k, v] : data.items()) out.push_back(Json::array({k, v}));
      call.reply.ok(out);
    } else if (cmd == "keys") {
      Json out = Json::array();
      for (auto& [k, v] : data.items()) out.push_back(k);
      call.reply.ok(out);
    } else if (cmd == "values") {
      Json out = Json::array();
      for (auto& [k, v] : data.items()) out.push_back(v);
      call.reply.ok(out);
    } else if (cmd == "length") {
      call.reply.ok(data.size());
    } else if (cmd == "clear" || cmd == "reset") {
      // The stores have no defaults: a reset empties the store.
      data = Json::object();
      save(file, data);
      call.reply.ok(nullptr);
    } else if (cmd == "save") {
      save(file, data);
      call.reply.ok(nullptr);
    } else {
      call.reply.err("Command " + call.cmd + " not found");
    }
  }

 private:
  fs::path resolve(const std::string& name) {
    // Stores live beside the executable; a name may not reach elsewhere.
    fs::path p(name);
    if (name.empty() || p.is_absolute() || p.has_parent_path() || name == "." || name == "..")
      throw std::runtime_error("invalid store path `" + name + "`");
    return app_->exe_path().parent_path() / p;
  }

  Json& loaded(const fs::path& file) {
    auto key = file.string();
    auto& stores = state_->stores;
    auto it = stores.find(key);
    if (it != stores.end()) return it->second;
    Json data = Json::object();
    std::error_code ec;
    if (fs::exists(file, ec)) {
      auto text = read_all(file);
      try {
        data = Json::parse(text);
      } catch (const std::exception& e) {
        // Never overwrite a file we could not read: the user's settings stay.
        throw std::runtime_error("failed to parse store " + file.string() + ": " + e.what());
      }
      if (!data.is_object()) throw std::runtime_error("store " + file.string() + " does not hold a JSON object");
    }
    return stores.emplace(key, std::move(data)).first->second;
  }

  static void save(const fs::path& file, const Json& data) { write_file_atomically(file, data.dump(2)); }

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

  size_t write(const std::string& bytes) {
    std::lock_guard lk(mu_);
    if (fd_ < 0) throw std::runtime_error("the file is closed");
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("failed to write: ") + std::strerror(errno));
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
int open_flags(const Json& options) {
  if (!options.is_null() && !options.is_object()) throw std::runtime_error("invalid argument `options`: expected an object");
  auto flag = [&](const char* key) { return options.is_object() && arg_flag(options, key); };
  bool read = flag("read"), write = flag("write"), append = flag("append"), create = flag("create"),
       create_new = flag("createNew"), truncate = flag("truncate");
  if (!options.is_object() || (!read && !write && !append && !create && !create_new && !truncate)) read = true;
  const bool writing = write || append;
  if (!read && !writing) throw std::runtime_error("invalid options: a file opens for reading, writing or appending");
  if (!writing && (create || create_new || truncate))
    throw std::runtime_error("invalid options: create, createNew and truncate need write or append");
  if (append && truncate) throw std::runtime_error("invalid options: append and truncate exclude each other");
  int flags = O_CLOEXEC | (read && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
  if (append) flags |= O_APPEND;
  if (truncate) flags |= O_TRUNC;
  if (create_new) flags |= O_CREAT | O_EXCL;
  else if (create) flags |= O_CREAT;
  return flags;
}

// File-system access. Which paths a page may touch is the judge's business;
// relative paths resolve beside the executable.
class FsService : public Plugin {
 public:
  explicit FsService(std::shared_ptr<ResourceTable> resources) : resources_(std::move(resources)) {}
  std::string name() const override { return "fs"; }
  void setup(App& app) override { app_ = &app; }
  std::vector<std::string> command_names() const override {
    return {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
            "remove", "rename", "stat", "write", "write_file", "write_text_file"};
  }

  void invoke(const std::string& cmd, Invoke call) override {
    const auto& a = call.args;
    if (cmd == "open") {
      auto p = path(a, "path");
      int flags = open_flags(a.is_object() && a.contains("options") ? a["options"] : Json());
      int fd = ::open(p.c_str(), flags, 0644);
      if (fd < 0) throw std::runtime_error("failed to open " + p.string() + ": " + std::strerror(errno));
      call.reply.ok(resources_->add(std::make_shared<FileResource>(fd)));
    } else if (cmd == "write") {
      auto rid = rid_arg(a);
      auto file = resources_->get_as<FileResource>(rid);
      if (!file) {
        if (resources_->get(rid)) throw std::runtime_error("resource " + std::to_string(rid) + " is not a file");
        throw std::runtime_error("unknown resource id " + std::to_string(rid));
      }
      call.reply.ok(file->write(json_bytes(a.value("data", Json()))));
    } else if (cmd == "read_file") {
      call.reply.ok(bytes_json(read_all(path(a, "path"))));
    } else if (cmd == "read_text_file") {
      call.reply.ok(read_all(path(a, "path")));
    } else if (cmd == "write_file" || cmd == "write_text_file") {
      auto p = path(a, "path");
      std::string data = cmd == "write_file" ? json_bytes(a.value("data", Json())) : arg_text(a, "data");
      if (arg_flag(a, "append")) {
        std::ofstream out(p, std::ios::binary | std::ios::app);
        out << data;
        out.flush();
        if (!out) throw std::runtime_error("failed to write " + p.string());
      } else {
        write_file_atomically(p, data);
      }
      call.reply.ok(nullptr);
    } else if (cmd == "exists") {
      std::error_code ec;
      call.reply.ok(fs::exists(path(a, "path"), ec));
    } else if (cmd == "mkdir") {
      auto p = path(a, "path");
      std::error_code ec;
      if (arg_flag(a, "recursive"))
        fs::create_directories(p, ec);
      else
        fs::create_directory(p, ec);
      if (ec) throw std::runtime_error("failed to create directory " + p.string() + ": " + ec.message());
      call.reply.ok(nullptr);
    } else if (cmd == "read_dir") {
      Json out = Json::array();
      for (auto& e : fs::directory_iterator(path(a, "path"))) {
        std::error_code ec;
        out.push_back({{"name", e.path().filename().string()},
                       {"isDirectory", e.is_directory(ec)},
                       {"isFile", e.is_regular_file(ec)},
                       {"isSymlink", e.is_symlink(ec)}});
      }
      call.reply.ok(out);
    } else if (cmd == "remove") {
      auto p = path(a, "path");
      std::error_code ec;
      if (arg_flag(a, "recursive"))
        fs::remove_all(p, ec);
      else
        fs::remove(p, ec);
      if (ec) throw std::runtime_error("failed to remove " + p.string() + ": " + ec.message());
      call.reply.ok(nullptr);
    } else if (cmd == "rename") {
      std::error_code ec;
      fs::rename(path(a, "oldPath"), path(a, "newPath"), ec);
      if (ec) throw std::runtime_error("failed to rename: " + ec.message());
      call.reply.ok(nullptr);
    } else if (cmd == "stat") {
      auto p = path(a, "path");
      std::error_code ec;
      auto st = fs::status(p, ec);
      if (ec) throw std::runtime_error("failed to stat " + p.string() + ": " + ec.message());
      auto mtime = fs::last_write_time(p, ec);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                    .count();
      call.reply.ok(Json{{"size", fs::is_regular_file(st) ? fs::file_size(p, ec) : 0},
                         {"isFile", fs::is_regular_file(st)},
                         {"isDirectory", fs::is_directory(st)},
                         {"mtime", ms}});
    } else {
      call.reply.err("Command " + call.cmd + " not found");
    }
  }

 private:
  fs::path path(const Json& args, const char* key) {
    fs::path p(arg_text(args, key));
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
