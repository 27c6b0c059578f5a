// The secret store service: checks the page's arguments, then runs each call
// on the service's own thread, one at a time, so a slow secret service (or an
// unlock prompt) never holds up the shared runtime.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "korbi/args.hpp"
#include "korbi/text.hpp"
#include "korbi/log.hpp"
#include "velantor/secrets.hpp"

namespace velantor {
namespace {

using korbi::Json;

constexpr std::string_view kTarget = "app";
constexpr std::size_t kMaxKey = 128;
constexpr std::size_t kMaxValue = 4096;

// The `key` argument, or refuses it (as korbi::Args refuses) with the page's text.
std::string key_arg(const korbi::Args& a) {
  std::string key = a.text("key");
  // The length limit counts bytes, and the loop below checks byte by byte, so any non-ASCII byte
  // is refused.
  if (key.empty() || key.size() > kMaxKey) a.fail("key", "1 to 128 characters");
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) a.fail("key", "only letters, digits, \"_\", \"-\" and \".\"");
  }
  return key;
}

std::string value_arg(const korbi::Args& a) {
  const Json& v = a.required("value");
  // The type is named, never the value: it is a secret.
  if (!v.is_string()) a.fail("value", "expected a string");
  std::string value = v.get<std::string>();
  // The 4096 limit counts bytes and is checked before the UTF-8 test.
  if (value.size() > kMaxValue) a.fail("value", "longer than 4096 bytes");
  if (!korbi::is_valid_utf8(value)) a.fail("value", "not UTF-8 text");
  return value;
}

class SecretsPlugin : public korbi::Plugin {
 public:
  explicit SecretsPlugin(std::shared_ptr<SecretBackend> backend) : backend_(std::move(backend)) {}
  ~SecretsPlugin() override { drop(); }

  std::string name() const override { return "secrets"; }
  std::vector<std::string> command_names() const override { return {"get", "set", "delete"}; }

  void invoke(const std::string& cmd, korbi::Invoke call) override {
    // Filled inside the try, so a decoding failure thrown through korbi::Args is answered by
    // answer_exception.
    std::string key, value;
    try {
      if (cmd != "get" && cmd != "set" && cmd != "delete") {
        call.reply.fail(korbi::unknown_command(call.cmd));
        return;
      }
      const korbi::Args args(call.args, cmd);
      key = key_arg(args);
      if (cmd == "set") value = value_arg(args);
    } catch (...) {
      korbi::answer_exception(call.reply, cmd, std::current_exception());
      return;
    }
    auto reply = call.reply;
    // The job keeps its own reference to the backend.
    auto backend = backend_;
    const bool queued = post([cmd, key, value = std::move(value), reply, backend]() mutable {
      // A store that is there but failed is worth a log line; one that is
      // not there is the desktop's choice.
      auto failed = [&](korbi::ErrorKind kind, const char* why) {
        korbi::log::write(korbi::log::Level::Error, kTarget, "Failed to " + cmd + " the secret " + key + ": " + why);
        reply.fail({kind, std::string("secret store failed: ") + why});
      };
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
      } catch (const korbi::Failure& e) {
        // An Unavailable failure is answered without a log line.
        if (e.kind() == korbi::ErrorKind::Unavailable)
          reply.fail({e.kind(), std::string("secret store unavailable: ") + e.what()});
        else
          failed(e.kind(), e.what());
      } catch (const std::exception& e) {
        failed(korbi::ErrorKind::Internal, e.what());
      }
    });
    // post refuses jobs once drop() has set stopped_.
    if (!queued) reply.fail({korbi::ErrorKind::Cancelled, "the secret store service has stopped"});
  }

  void drop() override {
    std::thread worker;
    std::deque<std::function<void()>> left;
    {
      std::lock_guard lk(mu_);
      // With stopped_ set, post refuses new jobs. With the queue also emptied, run returns at its
      // next wait.
      stopped_ = true;
      worker = std::move(worker_);
      left.swap(jobs_);
    }
    cv_.notify_all();
    // The backend is cancelled only when a worker exists, ending a call the worker may be waiting
    // in. It is done after the wake-up so the worker finds the empty queue.
    if (worker.joinable()) backend_->cancel();
    // Calls that never ran answer through their replies' own destruction.
    left.clear();
    // Joined without holding mu_, since run takes mu_ to fetch its next job.
    if (worker.joinable()) worker.join();
  }

 private:
  bool post(std::function<void()> job) {
    std::lock_guard lk(mu_);
    if (stopped_) return false;
    jobs_.push_back(std::move(job));
    // The worker starts with the first job. drop() moves it out, so at most one is started.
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
        // Returns only when stopped with an empty queue. Because drop() empties the queue, the job
        // in progress is the last one run.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The job runs outside the lock, so a slow backend call never blocks post or drop().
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
