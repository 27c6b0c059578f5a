/*
 * Implements the platform service. Each "request" command is checked and decoded into an
 * https::Request, then run by https::perform on tasks_, and the answer body is made valid UTF-8
 * before it goes back to the page. Arguments that fail a check are answered as "refused" before
 * anything is sent. A request's Cancel token is kept in cancels_ under mu_ from before it is
 * queued until its task ends, so drop() can cancel every running request before it shuts tasks_
 * down. Once dropped_ is set, new requests are answered as "cancelled".
 */
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string_view>

#include "korbi/decode.hpp"
#include "velantor/https.hpp"
#include "korbi/log.hpp"
#include "velantor/platform.hpp"

namespace velantor {
namespace {

using korbi::Json;
namespace https = velantor::https;

constexpr std::string_view kTarget = "app";
constexpr int64_t kMaxTimeoutMs = 60000;
// 4u << 20 is 4 MiB, the largest answer body allowed through max_bytes.
constexpr uint64_t kMaxAnswerBytes = 4u << 20;
// The header count limit behind the "more than 32" text in decode.
constexpr size_t kMaxHeaders = 32;

// A request the page may not send: answered before anything goes out.
korbi::Failure refused(const std::string& message) {
  return korbi::Failure(korbi::kind_record(korbi::ErrorKind::InvalidInput, "refused", message));
}

korbi::Error stopped() {
  return korbi::kind_record(korbi::ErrorKind::Cancelled, "cancelled", "the platform service has stopped");
}

// The path of an address, for logs: no scheme, host, query or fragment.
std::string path_of(const std::string& url) {
  std::string_view u = url;
  const auto scheme = u.find("://");
  if (scheme != std::string_view::npos) u.remove_prefix(scheme + 3);
  const auto slash = u.find('/');
  if (slash == std::string_view::npos) return "/";
  u.remove_prefix(slash);
  // When neither "?" nor "#" is present, find_first_of gives npos and substr keeps the rest of the
  // path.
  const auto end = u.find_first_of("?#");
  return std::string(u.substr(0, end));
}

// Letters, digits, "-" and "_" only. It checks header names and the characters of a proxy host.
bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The proxy record as the https client's "host:port" text; the host may be a
// name, an IPv4 address or an IPv6 address in brackets.
std::string proxy_text(const Json& proxy) {
  if (proxy.is_null()) return "";
  if (!proxy.is_object()) throw refused("invalid argument proxy: " + korbi::invalid_type(proxy, "a record or null"));
  const auto host_it = proxy.find("host");
  const auto port_it = proxy.find("port");
  if (host_it == proxy.end() || !host_it->is_string() || host_it->get<std::string>().empty())
    throw refused("invalid argument proxy: the host must be a non-empty text");
  const std::string host = host_it->get<std::string>();
  // Brackets count only when they enclose the whole host with something between them. Then ":" is
  // also allowed, with "[" only first and "]" only last, so "[::1]" passes and "a[b]" does not.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    const bool ok = token_char(c) || c == '.' || (bracketed && (c == ':' || ((c == '[' && i == 0) || (c == ']' && i + 1 == host.size()))));
    if (!ok) throw refused("invalid argument proxy: the host holds characters a host name cannot have");
  }
  // is_number_integer is tested before get<int64_t>, so a fractional or text port is refused
  // rather than converted.
  if (port_it == proxy.end() || !port_it->is_number_integer() || port_it->get<int64_t>() < 1 ||
      port_it->get<int64_t>() > 65535)
    throw refused("invalid argument proxy: the port must be a number from 1 to 65535");
  // For {host: "[::1]", port: 8080} the result is "[::1]:8080".
  return host + ":" + std::to_string(port_it->get<int64_t>());
}

// Valid UTF-8 for the answer to the page: invalid bytes become U+FFFD.
std::string utf8_text(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    // The lead byte sets the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
    // and 11110xxx gives 4. A continuation byte, or 0xF8 and above, gives 0, which is never valid.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(in[i + k]);
      if ((cc >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Well-formed bytes can still be rejected: overlong forms, values past U+10FFFF and surrogates
    // all fail. C0 80 decodes to 0 in two bytes, so it fails.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
               (cp >= 0xd800 && cp <= 0xdfff)))
      ok = false;
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      // Only one byte is consumed per failure, and the next byte is tried as a new lead byte. So
      // C0 80 becomes two U+FFFD.
      ++i;
    }
  }
  return out;
}

// Checks the keys in the order method, url, headers, body, proxy, timeout, throwing a refused
// Failure at the first bad one. It then adds the fixed limits.
https::Request decode(const Json& args) {
  if (!args.is_object()) throw refused("invalid arguments: " + korbi::invalid_type(args, "a record"));
  https::Request req;
  const auto method = args.find("method");
  if (method == args.end() || !method->is_string()) throw refused("missing required key method");
  req.method = method->get<std::string>();
  static const std::set<std::string> kMethods = {"GET", "POST", "PUT", "DELETE"};
  if (!kMethods.count(req.method)) throw refused("invalid argument method: GET, POST, PUT or DELETE");

  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) throw refused("missing required key url");
  req.url = url->get<std::string>();
  // The refusal text shows only the path of the address.
  if (!https::is_https_url(req.url)) throw refused("only https addresses are allowed: " + path_of(req.url));

  if (const auto h = args.find("headers"); h != args.end() && !h->is_null()) {
    if (!h->is_object()) throw refused("invalid argument headers: " + korbi::invalid_type(*h, "a record"));
    if (h->size() > kMaxHeaders) throw refused("invalid argument headers: more than 32");
    for (const auto& [name, value] : h->items()) {
      if (name.empty() || !std::all_of(name.begin(), name.end(), token_char))
        throw refused("invalid argument headers: a header name may hold letters, digits, \"-\" and \"_\" only");
      if (!value.is_string()) throw refused("invalid argument headers: the value of " + name + " is not a text");
      const std::string v = value.get<std::string>();
      // No line breaks or other control characters: nothing can be added
      // to the request through a value. (The value itself is never logged.)
      for (unsigned char c : v)
        if (c < 0x20 || c == 0x7f) throw refused("invalid argument headers: the value of " + name + " holds control characters");
      req.headers.emplace_back(name, v);
    }
  }
  if (const auto b = args.find("body"); b != args.end() && !b->is_null()) {
    // The strict handler makes dump throw on invalid UTF-8 in a string. invoke catches that and
    // answers it as refused.
    req.body = b->dump(-1, ' ', false, Json::error_handler_t::strict);
  }
  // A proxy given as null yields an empty text, the same as leaving the key out.
  req.proxy = args.contains("proxy") ? proxy_text(args["proxy"]) : "";

  int64_t timeout = kMaxTimeoutMs;
  if (const auto t = args.find("timeout"); t != args.end() && !t->is_null()) {
    if (!t->is_number_integer() || t->get<int64_t>() < 1 || t->get<int64_t>() > kMaxTimeoutMs)
      throw refused("invalid argument timeout: milliseconds from 1 to 60000");
    timeout = t->get<int64_t>();
  }
  req.timeout = std::chrono::milliseconds(timeout);
  // Connecting gets at most 15 s, or the whole timeout when that is shorter: 500 ms gives 500 ms,
  // and 60000 gives 15000.
  req.connect_timeout = std::chrono::milliseconds(std::min<int64_t>(timeout, 15000));
  req.max_bytes = kMaxAnswerBytes;
  // The platform's operations never redirect; an answer that does is handed
  // back as it is.
  req.max_redirects = 0;
  // With fail_on_status off, every status comes back as {status, body} rather than as a failure.
  req.fail_on_status = false;
  return req;
}

class PlatformPlugin : public korbi::Plugin {
 public:
  ~PlatformPlugin() override { drop(); }
  std::string name() const override { return "platform"; }
  std::vector<std::string> command_names() const override { return {"request"}; }

  void invoke(const std::string& cmd, korbi::Invoke call) override {
    if (cmd != "request") {
      call.reply.fail(korbi::unknown_command(call.cmd));
      return;
    }
    https::Request req;
    try {
      // Every decode error, whether a refused Failure or a JSON dump error, is answered below as
      // "refused" with its what() text.
      req = decode(call.args);
    } catch (const std::exception& e) {
      korbi::log::write(korbi::log::Level::Error, kTarget, std::string("Failed to send a platform request: ") + e.what());
      call.reply.fail(korbi::kind_record(korbi::ErrorKind::InvalidInput, "refused", e.what()));
      return;
    }
    // The token is registered before the task is queued, so a drop() that comes before the task
    // runs still reaches it.
    auto cancel = std::make_shared<https::Cancel>();
    req.cancel = cancel;
    {
      std::lock_guard lk(mu_);
      // This is checked under the same lock drop() takes, so no token is added after drop() has
      // cancelled the list.
      if (dropped_) {
        call.reply.fail(stopped());
        return;
      }
      cancels_.push_back(cancel);
    }
    auto reply = call.reply;
    // The task holds its own copies of the request, the reply and the token. It also uses this for
    // forget.
    const bool started = tasks_.run([this, req = std::move(req), reply, cancel] {
      const std::string what = req.method + " " + path_of(req.url);
      korbi::log::write(korbi::log::Level::Debug, kTarget, "Platform request: " + what);
      try {
        https::Response res = https::perform(req);
        korbi::log::write(korbi::log::Level::Debug, kTarget,
                          "Platform answer: " + std::to_string(res.status) + " for " + what);
        // The body is passed through utf8_text so the JSON answer always holds valid text.
        reply.ok(Json{{"status", res.status}, {"body", utf8_text(res.body)}});
      } catch (const korbi::Failure& e) {
        // The https client's failures are the records the page is told.
        korbi::log::write(korbi::log::Level::Error, kTarget, "Failed to reach the platform (" + what + "): " + e.what());
        reply.fail(e.error());
      } catch (const std::exception& e) {
        korbi::log::write(korbi::log::Level::Error, kTarget, "Failed to reach the platform (" + what + "): " + e.what());
        // Any other exception is reported with kind "network".
        reply.fail(korbi::kind_record(korbi::ErrorKind::Unavailable, "network", e.what()));
      }
      // forget runs after the answer on both the success and the failure paths.
      forget(cancel);
    });
    // When tasks_ does not take the job, the token registered above is removed and the page is
    // told the service stopped.
    if (!started) {
      forget(cancel);
      reply.fail(stopped());
    }
  }

  void drop() override {
    {
      std::lock_guard lk(mu_);
      dropped_ = true;
      // Tokens are cancelled under mu_, the lock forget also takes, so no task removes an entry
      // during the loop.
      for (auto& c : cancels_) c->cancel();
    }
    // shutdown is called after mu_ is released, because tasks still running take mu_ in forget.
    tasks_.shutdown();
  }

 private:
  void forget(const std::shared_ptr<https::Cancel>& cancel) {
    std::lock_guard lk(mu_);
    // Removes every entry equal to this pointer. Each token is added once, in invoke.
    std::erase(cancels_, cancel);
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<https::Cancel>> cancels_;
  bool dropped_ = false;
  https::BlockingTasks tasks_;
};

}  // namespace

std::unique_ptr<korbi::Plugin> make_platform_plugin() { return std::make_unique<PlatformPlugin>(); }

}  // namespace velantor
