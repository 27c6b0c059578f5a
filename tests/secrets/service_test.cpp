// The secret store service through the dispatcher, on a backend kept in
// memory, and the desktop backend where no session bus exists.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "korbi/testing/call.hpp"
#include "korbi/testing/fake_app.hpp"
#include "velantor/secrets.hpp"

namespace {

using korbi::Json;

// What a backend throws when the desktop has no secret service.
korbi::Failure unavailable_store(const char* why) { return korbi::Failure(korbi::ErrorKind::Unavailable, why); }

// The kind of the failure `fn` throws.
template <class Fn>
std::optional<korbi::ErrorKind> failure_kind(Fn fn) {
  // Runs fn and returns the kind of a korbi::Failure it throws, or nullopt if fn returns normally;
  // any other exception passes through to the test.
  try {
    fn();
  } catch (const korbi::Failure& e) {
    return e.kind();
  }
  return std::nullopt;
}

// Every call takes mu, counts itself in calls before any check, then throws Unavailable while
// unavailable is set; store also throws a plain runtime_error while locked is set.
class MemoryBackend : public velantor::SecretBackend {
 public:
  std::optional<std::string> lookup(const std::string& key) override {
    std::lock_guard lk(mu);
    ++calls;
    if (unavailable) throw unavailable_store("no secret service");
    auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  void store(const std::string& key, const std::string& value) override {
    std::lock_guard lk(mu);
    ++calls;
    if (unavailable) throw unavailable_store("no secret service");
    // A plain exception, unlike the Failure above, is reported by the service as a store failure
    // rather than as unavailable, as the third test expects.
    if (locked) throw std::runtime_error("the collection is locked");
    items[key] = value;
  }
  // Returns whether an entry was erased, which the service passes back as the delete answer.
  bool clear(const std::string& key) override {
    std::lock_guard lk(mu);
    ++calls;
    if (unavailable) throw unavailable_store("no secret service");
    return items.erase(key) > 0;
  }

  std::mutex mu;
  std::map<std::string, std::string> items;
  bool unavailable = false;
  bool locked = false;
  // Counts every call, failing ones included, so zero shows the service refused arguments before
  // the backend was reached.
  int calls = 0;
};

// Builds a dispatcher with the secrets plugin on a fresh MemoryBackend; call prefixes
// plugin:secrets| to the command.
struct Service {
  // dispatcher(app) depends on app being declared before dispatcher, since members are initialised
  // in declaration order.
  Service() : backend(std::make_shared<MemoryBackend>()), dispatcher(app) {
    dispatcher.add(velantor::make_secrets_plugin(backend));
    dispatcher.setup_all();
  }
  // drop_all runs before any member is destroyed, so the plugin is dropped while backend and app
  // still exist.
  ~Service() { dispatcher.drop_all(); }
  korbi::testing::Answer call(const std::string& cmd, Json args) {
    return korbi::testing::call(dispatcher, "plugin:secrets|" + cmd, std::move(args));
  }
  std::shared_ptr<MemoryBackend> backend;
  korbi::testing::FakeApp app;
  korbi::Dispatcher dispatcher;
};

TEST(SecretsService, StoresReadsReplacesAndRemoves) {
  Service s;
  const std::string key = "socket_login_credentials_account";
  // A missing key answers ok with null, not an error.
  auto missing = s.call("get", {{"key", key}});
  ASSERT_TRUE(missing.ok) << missing.value;
  EXPECT_TRUE(missing.value.is_null());

  ASSERT_TRUE(s.call("set", {{"key", key}, {"value", "pässword 1"}}).ok);
  EXPECT_EQ(s.call("get", {{"key", key}}).value, "pässword 1");
  // An empty value is stored and read back as an empty string, distinct from the null of a missing
  // key.
  ASSERT_TRUE(s.call("set", {{"key", key}, {"value", ""}}).ok);
  EXPECT_EQ(s.call("get", {{"key", key}}).value, "");
  // Entries are kept apart by key.
  EXPECT_TRUE(s.call("get", {{"key", "socket_login_credentials_device"}}).value.is_null());

  // delete answers true when an entry was removed and false the second time, when none is left.
  EXPECT_EQ(s.call("delete", {{"key", key}}).value, true);
  EXPECT_EQ(s.call("delete", {{"key", key}}).value, false);
  EXPECT_TRUE(s.call("get", {{"key", key}}).value.is_null());
}

TEST(SecretsService, RefusesBadArgumentsBeforeTheStoreIsAsked) {
  const std::string secret = "hunter2-secret";
  struct Case {
    const char* cmd;
    Json args;
    const char* error_part;
  };
  // Each case names a fragment the refusal must contain: missing or non-string key, key length
  // outside 1 to 128, disallowed characters, missing or non-string value, value over 4096 bytes,
  // invalid UTF-8 and an unknown command.
  const std::vector<Case> cases = {
      {"get", Json::object(), "missing required key key"},
      {"get", {{"key", 5}}, "invalid args `key` for command `get`"},
      {"get", {{"key", ""}}, "1 to 128 characters"},
      {"get", {{"key", std::string(129, 'a')}}, "1 to 128 characters"},
      {"get", {{"key", "../other"}}, "only letters, digits"},
      {"delete", {{"key", "a b"}}, "only letters, digits"},
      {"set", {{"key", "k"}}, "missing required key value"},
      {"set", {{"key", "k"}, {"value", {{"secret", secret}}}}, "expected a string"},
      {"set", {{"key", "k"}, {"value", std::string(4097, 'x')}}, "longer than 4096 bytes"},
      {"set", {{"key", "k"}, {"value", secret + "\xff"}}, "not UTF-8"},
      {"list", {{"key", "k"}}, "not found"},
  };
  Service s;
  for (const auto& c : cases) {
    auto a = s.call(c.cmd, c.args);
    ASSERT_FALSE(a.ok) << c.cmd << " " << c.args;
    const std::string text = a.value.get<std::string>();
    EXPECT_NE(text.find(c.error_part), std::string::npos) << text;
    // A refusal never repeats the secret it was given.
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_EQ(s.backend->calls, 0);
}

TEST(SecretsService, ReportsAMissingOrFailingStoreAsAnError) {
  Service s;
  s.backend->unavailable = true;
  for (const char* cmd : {"get", "set", "delete"}) {
    auto a = s.call(cmd, {{"key", "k"}, {"value", "v"}});
    ASSERT_FALSE(a.ok) << cmd;
    // A Failure of kind Unavailable reaches the page as secret store unavailable followed by its
    // message, for all three commands.
    EXPECT_EQ(a.value, "secret store unavailable: no secret service") << cmd;
  }
  s.backend->unavailable = false;
  s.backend->locked = true;
  auto a = s.call("set", {{"key", "k"}, {"value", "v"}});
  ASSERT_FALSE(a.ok);
  // Any other exception is reported as secret store failed followed by its text.
  EXPECT_EQ(a.value, "secret store failed: the collection is locked");
}

// A backend whose calls wait until the service cancels them.
class StuckBackend : public velantor::SecretBackend {
 public:
  // lookup sets entered and wakes the waiting test, then blocks until cancel sets cancelled, and
  // finally throws Unavailable so the blocked call ends in an error.
  std::optional<std::string> lookup(const std::string&) override {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    // cv.wait releases mu while blocked, so several lookups can wait at once and cancel can still
    // take the lock.
    cv.wait(lk, [this] { return cancelled; });
    throw unavailable_store("cancelled");
  }
  void store(const std::string&, const std::string&) override {}
  bool clear(const std::string&) override { return false; }
  void cancel() override {
    std::lock_guard lk(mu);
    cancelled = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, cancelled = false;
};

// Three gets run on their own threads and block inside lookup; once one has entered, drop_all must
// cancel the backend and leave each call answered with a failure other than no answer.
TEST(SecretsService, DropEndsAWaitingCallAndAnswersEveryCall) {
  auto backend = std::make_shared<StuckBackend>();
  korbi::testing::FakeApp app;
  korbi::Dispatcher d(app);
  d.add(velantor::make_secrets_plugin(backend));
  d.setup_all();
  std::vector<std::future<korbi::testing::Answer>> answers;
  for (int i = 0; i < 3; ++i)
    answers.push_back(std::async(std::launch::async, [&d] {
      return korbi::testing::call(d, "plugin:secrets|get", {{"key", "k"}});
    }));
  {
    // entered is read under mu, the same lock lookup holds when it sets it.
    std::unique_lock lk(backend->mu);
    ASSERT_TRUE(backend->cv.wait_for(lk, std::chrono::seconds(5), [&] { return backend->entered; }));
  }
  d.drop_all();
  for (auto& f : answers) {
    auto a = f.get();
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.value, "no answer");
  }
}

TEST(LibsecretBackend, WithoutASessionBusNothingIsStored) {
  // The runtime folder is pointed at a folder the test created, so no bus is found there either.
  const auto runtime = std::filesystem::temp_directory_path() / "velantor-secrets-no-bus";
  std::filesystem::create_directories(runtime);
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  // The values are copied into strings because setenv and unsetenv may invalidate the pointers
  // getenv returned.
  const std::string saved_bus = old_bus ? old_bus : "", saved_runtime = old_runtime ? old_runtime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  auto backend = velantor::make_libsecret_backend("com.quorv.velantor.Test");
  // Each backend call throws a Failure of kind Unavailable rather than storing, reading or
  // clearing anything.
  EXPECT_EQ(failure_kind([&] { backend->store("k", "v"); }), korbi::ErrorKind::Unavailable);
  EXPECT_EQ(failure_kind([&] { backend->lookup("k"); }), korbi::ErrorKind::Unavailable);
  EXPECT_EQ(failure_kind([&] { backend->clear("k"); }), korbi::ErrorKind::Unavailable);
  // The environment is put back as found, and a variable that was unset stays unset.
  if (old_bus) setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  if (old_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
