// The secret store service: checks the page's arguments, then runs each call
// on the service's own thread, one at a time, so a slow secret service (or an
// unlock prompt) never holds up the shared runtime.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "korbi/decode.hpp"
#include "korbi/log.hpp"
#include "velantor/secrets.hpp"

namespace velantor {
namespace {

using korbi::Json;

constexpr std::string_view kTarget = "app";
constexpr std::size_t kMaxKey = 128;
constexpr std::size_t kMaxValue = 4096;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      len = 2, cp = c & 0x1f;
    } else if ((c >> 4) == 0xe) {
      len = 3, cp = c & 0x0f;
    } else if ((c >> 3) == 0x1e) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

// The `key` argument, or throws with the page's text.
std::string key_arg(const Json& args) {
  if (!args.is_object() || !args.contains("key")) throw std::invalid_argument("missing required key key");
  const Json& v = args["key"];
  if (!v.is_string()) throw std::invalid_argument("invalid argument key: " + korbi::invalid_type(v, "a string"));
  std::string key = v.get<std::string>();
  if (key.empty() || key.size() > kMaxKey) throw std::invalid_argument("invalid argument key: 1 to 128 characters");
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) throw std::invalid_argument("invalid argument key: only letters, digits, \"_\", \"-\" and \".\"");
  }
  return key;
}

std::string value_arg(const Json& args) {
  if (!args.contains("value")) throw std::invalid_argument("missing required key value");
  const Json& v = args["value"];
  // The type is named, never the value: it is a secret.
  if (!v.is_string()) throw std::invalid_argument("invalid argument value: expected a string");
  std::string value = v.get<std::string>();
  if (value.size() > kMaxValue) throw std::invalid_argument("invalid argument value: longer than 4096 bytes");
  if (!valid_utf8(value)) throw std::invalid_argument("invalid argument value: not UTF-8 text");
  return value;
}

class SecretsPlugin : public korbi::Plugin {
 public:
  explicit SecretsPlugin(std::shared_ptr<SecretBackend> backend) : backend_(std::move(backend)) {}
  ~SecretsPlugin() override { drop(); }

  std::string name() const override { return "secrets"; }
  std::vector<std::string> command_names() const override { return {"get", "set", "delete"}; }

  void invoke(const std::string& cmd, korbi::Invoke call) override {
    std::string key, value;
    try {
      if (cmd != "get" && cmd != "set" && cmd != "delete") {
        call.reply.err("Command " + call.cmd + " not found");
        return;
      }
      key = key_arg(call.args);
      if (cmd == "set") value = value_arg(call.args);
    } catch (const std::exception& e) {
      call.reply.err(e.what());
      return;
    }
    auto reply = call.reply;
    auto backend = backend_;
    const bool queued = post([cmd, key, value = std::move(value), reply, backend]() mutable {
      try {
        if (cmd == "get") {
          auto found = backend->lookup(key);
          reply.ok(found ? Json(*found) : Json(nullptr));
        } else if (cmd == "set") {
          backend->store(key, value);
          korbi::log::write(korbi::log::Level::Debug, kTarget, "Secret stored: " + key);
          reply.ok(nullptr);
        } else {
          const bool removed = backend->clear(key);
          korbi::log::write(korbi::log::Level::Debug, kTarget, "Secret removed: " + key);
          reply.ok(removed);
        }
      } catch (const SecretStoreUnavailable& e) {
        reply.err(std::string("secret store unavailable: ") + e.what());
      } catch (const std::exception& e) {
        korbi::log::write(korbi::log::Level::Error, kTarget,
                          "Failed to " + cmd + " the secret " + key + ": " + e.what());
        reply.err(std::string("secret store failed: ") + e.what());
      }
    });
    if (!queued) reply.err("the secret store service has stopped");
  }

  void drop() override {
    std::thread worker;
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
      worker = std::move(worker_);
      left.swap(jobs_);
    }
    cv_.notify_all();
    if (worker.joinable()) backend_->cancel();
    // Calls that never ran answer through their replies' own destruction.
    left.clear();
    if (worker.joinable()) worker.join();
  }

 private:
  bool post(std::function<void()> job) {
    std::lock_guard lk(mu_);
    if (stopped_) return false;
    jobs_.push_back(std::move(job));
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    cv_.notify_one();
    return true;
  }

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return stopped_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::shared_ptr<SecretBackend> backend_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::thread worker_;
  bool stopped_ = false;
};

}  // namespace

std::unique_ptr<korbi::Plugin> make_secrets_plugin(std::shared_ptr<SecretBackend> backend) {
  return std::make_unique<SecretsPlugin>(std::move(backend));
}

std::unique_ptr<korbi::Plugin> make_secrets_plugin() { return make_secrets_plugin(make_libsecret_backend()); }

}  // namespace velantor
