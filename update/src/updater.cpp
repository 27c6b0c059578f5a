// The updater service: versions, release manifests, the check,
// download and install commands. See velantor/updater.hpp.
#include "velantor/updater.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <chrono>
#include <mutex>

#include "korbi/args.hpp"
#include "korbi/log.hpp"
#include "velantor/https.hpp"

namespace velantor::updater {

namespace log = korbi::log;
using korbi::App;
using korbi::Args;
using korbi::Invoke;
using korbi::Plugin;
using korbi::Resource;
using korbi::ResourceTable;
using korbi::rid_arg;

namespace {

// Log target under which every updater line is written.
constexpr std::string_view kTarget = "updater";

void log_line(log::Level level, const std::string& message) { log::write(level, kTarget, message); }

using korbi::ErrorKind;
using korbi::Failure;

// A release manifest that does not qualify, with the reason.
Failure manifest_error(std::string reason) { return Failure(ErrorKind::InvalidInput, std::move(reason)); }

// Rejects empty text and leading zeros ("01"), but accepts "0". from_chars fails on values beyond
// uint64_t and on a sign. The whole text must be consumed, so "1a" fails.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// ASCII letters, digits and '-' only. An empty identifier fails, so "1.0.0-" and "1.0.0-a..b" are
// invalid.
bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

bool numeric(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

// ---- versions -------------------------------------------------------------------

korbi::Result<Version> Version::parse(std::string_view text) {
  // Captures a copy of the full input, because text is trimmed below and error messages should
  // quote what was given.
  const auto bad = [whole = std::string(text)](const std::string& why) {
    return korbi::Result<Version>::failure(korbi::ErrorKind::InvalidInput,
                                           "\"" + whole + "\" is not a semantic version: " + why);
  };
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // Build identifiers are validated, then dropped and never stored. "1.2.0+build.5" parses as
  // 1.2.0, which is why comparisons ignore them.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    while (true) {
      const auto dot = build.find('.');
      const std::string_view id = build.substr(0, dot);
      if (!identifier_ok(id))
        return bad("the build identifier \"" + std::string(id) + "\" is not letters, digits and hyphens");
      if (dot == std::string_view::npos) break;
      build.remove_prefix(dot + 1);
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // The first '-' that remains after the build part is removed starts the pre-release. Later
  // hyphens stay inside it, so "1.2.0-rc-1" has the single identifier "rc-1".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    has_pre = true;
    text = text.substr(0, dash);
  }
  Version v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad("it needs exactly MAJOR.MINOR.PATCH");
    const std::string_view number = text.substr(0, dot);
    if (!parse_number(number, *parts[i]))
      return bad("\"" + std::string(number) + "\" is not a number without leading zeros");
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  if (has_pre) {
    while (true) {
      const auto dot = pre.find('.');
      const std::string_view id = pre.substr(0, dot);
      // Purely numeric identifiers may not have leading zeros. "01" fails, while "0" and "0a"
      // pass.
      if (!identifier_ok(id) || (numeric(id) && id.size() > 1 && id.front() == '0'))
        return bad("the pre-release identifier \"" + std::string(id) +
                   "\" is not letters, digits and hyphens (numbers without leading zeros)");
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  return v;
}

// Compares major, minor and patch numerically first, so 1.10.0 ranks above 1.9.0.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string &x = a.pre[i], &y = b.pre[i];
    const bool nx = numeric(x), ny = numeric(y);
    if (nx && ny) {
      // Numeric identifiers have no leading zeros, so the longer one is larger ("9" < "10"). Equal
      // lengths then compare as text, and no number conversion can overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

// ---- manifests --------------------------------------------------------------------

std::string own_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__i386__)
  return "linux-i686";
#else
  struct utsname u {};
  uname(&u);
  return std::string("linux-") + u.machine;
#endif
}

// The version is checked first. A manifest that is not newer returns nullopt even if its platforms
// or other fields are missing or malformed.
std::optional<Release> read_manifest(const Json& manifest, const Version& current,
                                     const std::vector<std::string>& targets) {
  if (!manifest.is_object()) throw manifest_error("the release manifest is not a JSON object");
  // A missing or null field gives an empty text unless it is required. A field that is present but
  // not a string always throws.
  const auto text = [&](const Json& obj, const char* key, bool required) -> std::string {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
      if (required) throw manifest_error(std::string("the release manifest has no `") + key + "`");
      return {};
    }
    if (!it->is_string()) throw manifest_error(std::string("the release manifest's `") + key + "` is not a text");
    return it->get<std::string>();
  };
  Release r;
  r.version = text(manifest, "version", true);
  const auto version = Version::parse(r.version);
  if (!version.ok()) throw manifest_error("the release manifest's version \"" + r.version + "\" is not a semantic version");
  if (compare(version.value(), current) <= 0) return std::nullopt;
  r.date = text(manifest, "date", false);
  r.notes = text(manifest, "notes", false);
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    throw manifest_error("the release manifest has no `platforms`");
  // The order of targets decides which package is picked, not the manifest's order. A listed
  // target with a malformed entry throws; the next target is not tried.
  for (const auto& target : targets) {
    const auto entry = platforms->find(target);
    if (entry == platforms->end()) continue;
    if (!entry->is_object()) throw manifest_error("the release manifest's entry for " + target + " is not an object");
    r.url = text(*entry, "url", true);
    r.signature = text(*entry, "signature", true);
    r.target = target;
    // Only https package addresses are accepted, checked before the release is returned.
    if (!https::is_https_url(r.url)) throw manifest_error("the package address must use https: " + r.url);
    r.raw = manifest;
    return r;
  }
  std::string names;
  // Joins the targets for the message, e.g. "linux-x86_64, linux-i686".
  for (const auto& t : targets) names += (names.empty() ? "" : ", ") + t;
  throw manifest_error("release " + r.version + " has no package for " + names);
}

// ---- install (updater_install.cpp) ------------------------------------------------------

korbi::Failure InstallError(std::string reason) { return korbi::Failure(korbi::ErrorKind::Io, std::move(reason)); }

// ---- what a release's signature vouches for --------------------------------------------

std::string release_comment(std::string_view version, std::string_view target) {
  // Example: version "1.2.0" and target "linux-x86_64" give "velantor 1.2.0 linux-x86_64".
  return "velantor " + std::string(version) + " " + std::string(target);
}

void check_release_comment(std::string_view comment, const Release& release, const Version& current) {
  const std::string expected = release_comment(release.version, release.target);
  // A byte-for-byte match, so the manifest's version text must be written exactly as signed:
  // "v1.2.0" against a signed "1.2.0" fails.
  if (comment != expected)
    throw Failure(ErrorKind::Crypto,
                  "the signature vouches for \"" + std::string(comment) + "\", not for \"" + expected + "\"");
  // The signed version must also be above the running one. An old but genuinely signed package
  // announced again is refused as a roll-back.
  const auto version = Version::parse(release.version);
  if (!version.ok() || compare(version.value(), current) <= 0)
    throw Failure(ErrorKind::Crypto, "the signed version " + release.version + " is not newer than the running one");
}

// ---- the service ----------------------------------------------------------------------

namespace {

// One update found by a check, held by the page through its resource id.
class Update : public Resource {
 public:
  Update(Release release, std::string proxy) : release_(std::move(release)), proxy_(std::move(proxy)) {}

  const Release& release() const { return release_; }
  const std::string& proxy() const { return proxy_; }

  // Starts a download: cancels the one still running. The token and the
  // generation that `finish` must present.
  std::pair<std::shared_ptr<https::Cancel>, uint64_t> begin() {
    std::lock_guard lk(mu_);
    if (closed_) throw Failure(ErrorKind::Cancelled, "the update was closed");
    // A new download cancels the previous token and clears any kept package. Until the new one
    // finishes, install finds nothing to use.
    if (cancel_) cancel_->cancel();
    cancel_ = std::make_shared<https::Cancel>();
    package_.reset();
    // Each begin increments the generation. Only the download holding the latest value can store
    // its package through finish.
    return {cancel_, ++generation_};
  }
  // Keeps a checked package, unless a newer download or a close came first.
  bool finish(uint64_t generation, std::shared_ptr<const std::string> package) {
    std::lock_guard lk(mu_);
    // A stale generation or a closed update drops the package, even though it was verified.
    if (closed_ || generation != generation_) return false;
    package_ = std::move(package);
    cancel_.reset();
    return true;
  }
  std::shared_ptr<const std::string> package() const {
    std::lock_guard lk(mu_);
    return closed_ ? nullptr : package_;
  }
  // After close, begin throws Cancelled, finish refuses and package() returns null. A running
  // download is cancelled through its token.
  void close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    if (cancel_) cancel_->cancel();
    cancel_.reset();
    package_.reset();
  }

 private:
  // release_ and proxy_ are fixed at check time and read without the lock. The mutable fields
  // below are guarded by mu_.
  const Release release_;
  const std::string proxy_;
  mutable std::mutex mu_;
  bool closed_ = false;
  uint64_t generation_ = 0;
  std::shared_ptr<https::Cancel> cancel_;
  std::shared_ptr<const std::string> package_;
};

// Accepts a number of milliseconds above 0 and at most 24 hours. A fraction is truncated, so
// 1500.7 becomes 1500 ms. Absent or null gives the fallback.
std::chrono::milliseconds timeout_arg(const Json& args, std::chrono::milliseconds fallback) {
  if (!args.is_object() || !args.contains("timeout") || args["timeout"].is_null()) return fallback;
  const Json& t = args["timeout"];
  if (!t.is_number() || t.get<double>() <= 0 || t.get<double>() > 24.0 * 3600 * 1000)
    throw Failure(ErrorKind::InvalidInput, "invalid argument `timeout`: expected milliseconds");
  return std::chrono::milliseconds(static_cast<int64_t>(t.get<double>()));
}

// Absent or null gives an empty text. Any non-string is refused.
std::string proxy_arg(const Json& args) {
  if (!args.is_object() || !args.contains("proxy") || args["proxy"].is_null()) return {};
  if (!args["proxy"].is_string()) throw Failure(ErrorKind::InvalidInput, "invalid argument `proxy`: expected a text");
  return args["proxy"].get<std::string>();
}

class Service : public Plugin, public std::enable_shared_from_this<Service> {
 public:
  Service(std::function<Settings()> settings, std::shared_ptr<ResourceTable> resources)
      : make_settings_(std::move(settings)), resources_(std::move(resources)) {
    // Without a shared table, the service keeps its own, so rids still resolve for its commands.
    if (!resources_) resources_ = std::make_shared<ResourceTable>();
  }

  std::string name() const override { return "updater"; }
  std::vector<std::string> command_names() const override {
    return {"check", "download", "download_and_install", "install"};
  }
  // Settings are read once, here, so later changes are not seen. Empty targets and executable get
  // their defaults before any command runs.
  void setup(App& app) override {
    if (make_settings_) settings_ = make_settings_();
    if (settings_.targets.empty()) settings_.targets = {own_target()};
    if (settings_.executable.empty()) settings_.executable = app.exe_path();
    app_ = &app;
  }
  void drop() override {
    // Nothing may hold the exit up: running checks and downloads end now.
    stopping_->cancel();
    std::vector<std::weak_ptr<Update>> updates;
    {
      std::lock_guard lk(updates_mu_);
      // The list is swapped out under the lock, and the updates are closed after it is released,
      // so updates_mu_ is not held while they close.
      updates.swap(updates_);
    }
    for (auto& weak : updates)
      if (auto u = weak.lock()) u->close();
    tasks_.shutdown();
  }

  // Commands that are not the updater's own go to the base plugin.
  void invoke(const std::string& cmd, Invoke call) override {
    if (cmd != "check" && cmd != "download" && cmd != "install" && cmd != "download_and_install") {
      Plugin::invoke(cmd, std::move(call));
      return;
    }
    // Network and file work blocks: it runs on threads of its own.
    auto self = shared_from_this();
    // The reply is copied before call is moved into the task, so a refusal to start can still be
    // answered.
    auto reply = call.reply;
    // self keeps the service alive while the task runs, even if the shell releases it.
    const bool started = tasks_.run([self, cmd, call = std::move(call)]() mutable {
      try {
        if (cmd == "check") {
          // download_and_install below runs download, then install, on the same thread, so install
          // sees the package download just stored.
          call.reply.ok(self->check(call));
        } else if (cmd == "download") {
          self->download(call);
          call.reply.ok(nullptr);
        } else if (cmd == "install") {
          self->install(call);
          call.reply.ok(nullptr);
        } else {
          self->download(call);
          self->install(call);
          call.reply.ok(nullptr);
        }
      } catch (const Failure& e) {
        call.reply.fail(e.error());
      } catch (const std::exception& e) {
        // Told as it is, like the updater's own failures.
        call.reply.fail({ErrorKind::Internal, e.what()});
      }
    });
    // A false result means tasks_ took no new work, which happens once drop has shut it down.
    if (!started) reply.fail({ErrorKind::Cancelled, "the application is closing"});
  }

 private:
  // Without a version source the running version is "0.0.0", so any valid release counts as newer.
  std::string current_version() const {
    return settings_.current_version ? settings_.current_version() : std::string("0.0.0");
  }

  Json check(const Invoke& call) {
    const std::string proxy = proxy_arg(call.args);
    const auto timeout = timeout_arg(call.args, std::chrono::seconds(30));
    if (!settings_.key) {
      // Nothing could be installed: the check is not made, and the page is
      // told so rather than told there is nothing newer.
      log_line(log::Level::Info, "No release key in this build: updates are not looked for");
      // A refusal the page tells apart from a failing network.
      throw Failure(korbi::kind_record(ErrorKind::Unavailable, "disabled",
                                       "this build does not check for updates (it carries no release key)"));
    }
    const std::string current_text = current_version();
    const auto current = Version::parse(current_text);
    if (!current.ok())
      throw Failure(ErrorKind::Internal, "the running version \"" + current_text + "\" is not a semantic version");
    // With no endpoints there is nothing to ask, and the answer is null, the same as no update.
    if (settings_.endpoints.empty()) return nullptr;

    std::string errors;
    // Endpoints are tried in order. Only a failure moves on to the next. An endpoint that answers
    // "nothing newer" ends the check with null.
    for (const auto& endpoint : settings_.endpoints) {
      try {
        https::Request req;
        req.url = endpoint;
        req.proxy = proxy;
        req.timeout = timeout;
        // Caps the manifest body at 1 MiB.
        req.max_bytes = 1u << 20;
        req.fail_on_status = true;
        req.headers = {{"Accept", "application/json"}};
        req.cancel = stopping_;
        const auto res = https::perform(req);
        const Json manifest = https::parse_json(res.body);
        auto release = read_manifest(manifest, current.value(), settings_.targets);
        if (!release) {
          log_line(log::Level::Info, "No update: " + endpoint + " offers no version above " + current_text);
          return nullptr;
        }
        // The manifest is not signed: a release whose signature does not vouch
        // for its version and target is no update (an old package announced
        // as a new one).
        try {
          // Runs before an Update is made, so an unsigned or mis-vouched release is never offered
          // and counts as this endpoint's failure.
          check_release_comment(minisign::trusted_comment(*settings_.key, release->signature), *release, current.value());
        } catch (const Failure& e) {
          throw manifest_error("release " + release->version + " is not genuine: " + e.what());
        }
        log_line(log::Level::Info, "Update " + release->version + " found at " + endpoint);
        Json out = Json::object();
        // Copied before the release is moved into the Update, which leaves *release emptied.
        Json raw = release->raw;
        auto update = std::make_shared<Update>(std::move(*release), proxy);
        {
          std::lock_guard lk(updates_mu_);
          // Expired entries are pruned on each new update, so the weak list does not grow with
          // closed updates.
          std::erase_if(updates_, [](const std::weak_ptr<Update>& w) { return w.expired(); });
          updates_.push_back(update);
        }
        const auto& r = update->release();
        // The resource table holds the strong reference and updates_ only a weak one. Closing the
        // rid frees the update and cancels its download.
        out["rid"] = resources_->add(update);
        out["available"] = true;
        out["currentVersion"] = current_text;
        out["version"] = r.version;
        out["date"] = r.date;
        out["body"] = r.notes;
        out["rawJson"] = std::move(raw);
        return out;
      } catch (const std::exception& e) {
        log_line(log::Level::Warn, "Failed to read the release manifest " + endpoint + ": " + e.what());
        errors += (errors.empty() ? "" : "; ") + endpoint + ": " + e.what();
      }
    }
    throw Failure(ErrorKind::Unavailable, "failed to check for updates: " + errors);
  }

  std::shared_ptr<Update> update_arg(const Invoke& call) {
    // The argument reader gets the command name after the first '|'. Without a '|', find gives
    // npos, npos + 1 wraps to 0, and the whole name is used.
    const auto rid = rid_arg(Args(call.args, call.cmd.substr(call.cmd.find('|') + 1)));
    auto update = resources_->get_as<Update>(rid);
    if (!update) throw Failure(ErrorKind::InvalidInput, "resource " + std::to_string(rid) + " is not an update");
    return update;
  }

  void download(const Invoke& call) {
    if (!settings_.key) throw Failure(ErrorKind::Unavailable, "updates cannot be installed without a public key");
    auto update = update_arg(call);
    const auto timeout = timeout_arg(call.args, std::chrono::minutes(10));
    const Json rid = call.args["rid"];
    const Json attempt = call.args.is_object() && call.args.contains("attempt") ? call.args["attempt"] : Json();
    // Progress events go only to the window that asked for the download.
    const std::string window = call.caller.window;
    // (Not a structured binding: the lambdas below capture both, which
    // Clang 14 does not allow of one.)
    const auto begun = update->begin();
    const auto& cancel = begun.first;
    const auto generation = begun.second;

    auto emit = [&](const char* event, Json data) {
      // Nothing is sent once this download is cancelled or superseded, or before setup has set
      // app_.
      if (cancel->cancelled() || !app_) return;
      Json payload = Json::object();
      payload["rid"] = rid;
      payload["attempt"] = attempt;
      payload["event"] = event;
      payload["data"] = std::move(data);
      app_->events().emit_to(window, "updater://download", payload);
    };
    // Progress goes out at most every 100 ms; the chunk sizes add up to the
    // same total.
    uint64_t pending = 0;
    auto last = std::chrono::steady_clock::now();
    auto flush = [&] {
      if (pending == 0) return;
      emit("Progress", Json{{"chunkLength", pending}});
      pending = 0;
      last = std::chrono::steady_clock::now();
    };

    const auto& r = update->release();
    log_line(log::Level::Info, "Downloading update " + r.version + " from " + r.url);
    https::Request req;
    req.url = r.url;
    req.proxy = update->proxy();
    req.timeout = timeout;
    req.max_bytes = settings_.max_package_bytes;
    req.fail_on_status = true;
    req.cancel = cancel;
    req.on_start = [&](std::optional<uint64_t> total) {
      // contentLength is null when the server gives no size.
      emit("Started", Json{{"contentLength", total ? Json(*total) : Json()}});
    };
    req.on_data = [&](const https::Progress& p) {
      pending += p.chunk;
      if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(100)) flush();
    };
    https::Response res;
    try {
      res = https::perform(req);
    } catch (const Failure& e) {
      log_line(log::Level::Error, std::string("Failed to download the update: ") + e.what());
      // Cancellation keeps its own kind and message. Other failures keep their kind with the
      // reason prefixed.
      if (e.kind() == ErrorKind::Cancelled) throw Failure(ErrorKind::Cancelled, "the download was cancelled");
      throw Failure(e.kind(), std::string("failed to download the update: ") + e.what());
    }
    // Sends the last pending bytes, so the Progress chunk lengths add up to the whole body before
    // verification starts.
    flush();
    // The exact bytes that came, before anything looks inside them; and the
    // version and target the signature vouches for.
    try {
      // The running version is parsed again here, and the signed comment is checked against it, so
      // roll-back is refused again at download.
      const auto verified = minisign::verify(*settings_.key, res.body, r.signature);
      const auto current = Version::parse(current_version());
      if (!current.ok()) throw Failure(ErrorKind::Crypto, "the running version is not a semantic version");
      check_release_comment(verified.trusted_comment, r, current.value());
    } catch (const Failure& e) {
      log_line(log::Level::Error, std::string("Failed to verify the update package: ") + e.what());
      // Every failure in this block becomes the "verify" record, so the page can tell a package
      // that is not genuine from other failures.
      throw Failure(korbi::kind_record(ErrorKind::Crypto, "verify",
                                       std::string("the update package is not genuine: ") + e.what()));
    }
    // false when a newer download or a close came while this one ran. The verified bytes are then
    // discarded and the caller is told Cancelled.
    if (!update->finish(generation, std::make_shared<const std::string>(std::move(res.body))))
      throw Failure(ErrorKind::Cancelled, "the download was cancelled");
    log_line(log::Level::Info, "Update " + r.version + " downloaded and verified");
    // Finished is sent only after the package is stored for install.
    emit("Finished", Json::object());
  }

  void install(const Invoke& call) {
    if (!settings_.key) throw Failure(ErrorKind::Unavailable, "updates cannot be installed without a public key");
    auto update = update_arg(call);
    const auto package = update->package();
    // A package exists only after a download of this update has finished and been verified.
    if (!package) throw Failure(ErrorKind::InvalidState, "there is no downloaded update to install");
    // install_mu_ lets only one install replace the executable at a time.
    std::lock_guard lk(install_mu_);  // one install at a time
    try {
      install_package(*package, settings_.executable);
    } catch (const std::exception& e) {
      log_line(log::Level::Error, std::string("Failed to install the update: ") + e.what());
      // Rethrown unchanged, so an install failure keeps its Io kind.
      throw;
    }
    log_line(log::Level::Info,
             "Update " + update->release().version + " installed at " + settings_.executable.string());
  }

  std::function<Settings()> make_settings_;
  Settings settings_;
  std::shared_ptr<ResourceTable> resources_;
  App* app_ = nullptr;
  https::BlockingTasks tasks_;
  std::mutex install_mu_;
  // Shared by every check request and cancelled once in drop.
  std::shared_ptr<https::Cancel> stopping_ = std::make_shared<https::Cancel>();
  std::mutex updates_mu_;
  // Weak references, so drop can close updates still alive without keeping closed ones alive.
  std::vector<std::weak_ptr<Update>> updates_;
};

}  // namespace

std::shared_ptr<Plugin> make_service(std::function<Settings()> settings, std::shared_ptr<ResourceTable> resources) {
  return std::make_shared<Service>(std::move(settings), std::move(resources));
}

}  // namespace velantor::updater
