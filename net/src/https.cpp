// The HTTPS client on libcurl (OpenSSL back end). See velantor/https.hpp.
#include "velantor/https.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velantor::https {
namespace {

// What ended a request, and the kind it has in the record {kind, message}.
enum class Why { InvalidRequest, Cancelled, Timeout, TooLarge, Tls, Proxy, Status, Network };

// Builds the thrown error from the table below, indexed by the position of `why` in the enum, so
// the table keeps the enum's order with one entry per value; Status and Network both come out as
// "network" with ErrorKind::Unavailable.
korbi::Failure failure(Why why, std::string message) {
  using korbi::ErrorKind;
  struct Kind {
    ErrorKind kind;
    const char* name;
  };
  static constexpr Kind kKinds[] = {
      {ErrorKind::InvalidInput, "refused"}, {ErrorKind::Cancelled, "cancelled"},
      {ErrorKind::Timeout, "timeout"},      {ErrorKind::TooLarge, "too-large"},
      {ErrorKind::Crypto, "tls"},           {ErrorKind::Unavailable, "proxy"},
      {ErrorKind::Unavailable, "network"},  {ErrorKind::Unavailable, "network"},
  };
  const Kind& k = kKinds[static_cast<int>(why)];
  return korbi::Failure(korbi::kind_record(k.kind, k.name, std::move(message)));
}

std::once_flag g_init;

// call_once makes curl_global_init run a single time even when several threads start their first
// request together, and before any easy handle exists.
void global_init() {
  std::call_once(g_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The extra trusted certificates of the test seam, as PEM text.
std::mutex g_ca_mu;
// Empty until trust_test_ca succeeds; each later call replaces the whole text rather than adding
// to it.
std::string g_test_ca_pem;

// Returns a copy taken under the lock, so a request keeps the certificates it started with even if
// trust_test_ca runs meanwhile.
std::string test_ca_pem() {
  std::lock_guard lk(g_ca_mu);
  return g_test_ca_pem;
}

// The cast to unsigned char keeps tolower defined for bytes above 0x7F; those bytes are left as
// they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

// Flags the C0 control bytes and DEL only; bytes of 0x80 and above, such as UTF-8 text, pass.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Adds the test seam's certificates to a new TLS context's trusted store.
CURLcode add_test_ca(CURL*, void* ssl_ctx, void* pem_text) {
  // Called for each new TLS context the request makes; `pem_text` points at the request's own copy
  // of the test seam's text, which outlives curl_easy_perform.
  const auto* pem = static_cast<const std::string*>(pem_text);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  if (!bio) return CURLE_OUT_OF_MEMORY;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a duplicate is not an error worth failing on
    X509_free(cert);
  }
  // The read that ends the loop leaves an end-of-data error on OpenSSL's per-thread queue;
  // clearing it keeps it from being reported by a later unrelated call.
  ERR_clear_error();
  BIO_free(bio);
  return CURLE_OK;
}

// The state of one request, shared through `user` by the header, body and progress callbacks;
// perform reads its flags afterwards to tell why curl stopped.
struct Transfer {
  const Request* request = nullptr;
  Response response;
  CURL* curl = nullptr;
  // Makes on_start fire once: start() is called from the first body chunk and again after a
  // successful transfer, which covers answers without a body.
  bool started = false;
  bool too_large = false;
  bool callback_failed = false;
  std::string callback_error;
  std::vector<std::pair<std::string, std::string>> headers;

  // curl reports -1 while no Content-Length is known; that becomes nullopt.
  std::optional<uint64_t> content_length() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      return static_cast<uint64_t>(length);
    return std::nullopt;
  }

  void start() {
    if (started) return;
    started = true;
    if (request->on_start) request->on_start(content_length());
  }
};

// curl passes every header line of every answer, status lines included. Example: "Content-Type:
// text/html\r\n" is stored as ("content-type", "text/html"); the empty line that ends a block has
// no colon and is skipped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (a redirect's, a proxy's, the final one): start over.
    t->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
  }
  return n;
}

// Returning anything other than `n` makes curl abort the transfer, which is how the size limit and
// a failing callback stop it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    t->start();
    const uint64_t max = t->request->max_bytes;
    // An announced length above the limit fails on the first chunk, before any of the body is
    // kept; the second check catches answers that announce nothing or lie.
    if (auto total = t->content_length(); total && *total > max) {
      t->too_large = true;
      return 0;
    }
    if (t->response.body.size() + n > max) {
      t->too_large = true;
      return 0;
    }
    t->response.body.append(data, n);
    if (t->request->on_data) {
      Progress p;
      p.received = t->response.body.size();
      p.total = t->content_length();
      p.chunk = n;
      t->request->on_data(p);
    }
  } catch (const std::exception& e) {
    // Exceptions from on_start or on_data must not travel through curl's C code, so the message is
    // kept and perform throws it as a "network" failure.
    t->callback_failed = true;
    t->callback_error = e.what();
    return 0;
  }
  return n;
}

// curl calls this periodically during the transfer, also while no data moves; a non-zero return
// aborts it, which gives the Cancel its about-a-second reaction.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->request->cancel && t->request->cancel->cancelled() ? 1 : 0;
}

Why kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Why::Timeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Why::Tls;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return Why::Proxy;
    // Also what curl returns when a redirect points at a scheme other than https, so such a
    // redirect ends as "refused".
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Why::InvalidRequest;
    default:
      return Why::Network;
  }
}

void check_proxy(const std::string& proxy) {
  if (proxy.empty()) return;
  if (has_control(proxy) || proxy.find(' ') != std::string::npos)
    throw failure(Why::InvalidRequest, "invalid proxy: " + proxy);
  const auto scheme_end = proxy.find("://");
  if (scheme_end != std::string::npos) {
    const std::string scheme = lower(std::string_view(proxy).substr(0, scheme_end));
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h")
      throw failure(Why::InvalidRequest, "unsupported proxy scheme: " + scheme);
    if (scheme_end + 3 >= proxy.size()) throw failure(Why::InvalidRequest, "invalid proxy: " + proxy);
  }
}

// Frees the header list and the handle on every exit from perform, including the throws after
// setup; `h` is null when curl_easy_init failed, which perform checks.
struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

// Names are stored in lower case, so lowering `name` makes the lookup case-insensitive; the first
// matching header wins.
std::optional<std::string> Response::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return std::nullopt;
}

bool is_https_url(std::string_view url) {
  if (!starts_with_nocase(url, "https://") || has_control(url) || url.find(' ') != std::string_view::npos) return false;
  const std::string_view rest = url.substr(8);
  const auto host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  return !authority.empty() && authority.front() != ':' && authority.front() != '@';
}

Response perform(const Request& request) {
  if (!is_https_url(request.url))
    throw failure(Why::InvalidRequest, "only https addresses are allowed: " + request.url);
  check_proxy(request.proxy);
  if (request.timeout.count() <= 0) throw failure(Why::InvalidRequest, "a request needs a time limit");
  for (const auto& [name, value] : request.headers)
    if (name.empty() || has_control(name) || has_control(value) || name.find(':') != std::string::npos)
      throw failure(Why::InvalidRequest, "invalid header: " + name);

  global_init();
  Easy easy;
  if (!easy.h) throw failure(Why::Network, "failed to start a request");
  CURL* c = easy.h;
  Transfer t;
  t.request = &request;
  t.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {};
  // Taken once per request; its address is handed to add_test_ca, so the string must stay alive
  // until curl_easy_perform returns.
  const std::string extra_ca = test_ca_pem();

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A negative redirect count is passed to curl as 0, and following is switched off then.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, request.max_redirects)));
  // Keeps curl from using signals for its timeouts, which matters because perform runs on several
  // threads at once.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Verification is never turned off, for the origin nor for the proxy.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!extra_ca.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_test_ca);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &extra_ca);
  }
  // Only the request's own proxy: "" also keeps the environment's out.
  curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  // Tunnels through the proxy with CONNECT, so TLS runs end to end with the origin and its
  // verification applies.
  if (!request.proxy.empty()) curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);

  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // A zero or negative connect limit is raised to 1 ms instead of being passed through as is.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, request.connect_timeout.count())));
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Less than one byte a second for the given seconds ends the request; 1500 ms rounds up to 2
    // s.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((request.stall_timeout.count() + 999) / 1000));
  }
  if (request.fail_on_status) curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);

  const std::string method = request.method.empty() ? "GET" : request.method;
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (has_control(method) || method.find(' ') != std::string::npos)
      throw failure(Why::InvalidRequest, "invalid method: " + method);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // Setting a body makes curl send POST; naming GET again keeps the verb while still sending the
    // body.
    if (method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
  }
  for (const auto& [name, value] : request.headers)
    easy.headers = curl_slist_append(easy.headers, (name + ": " + value).c_str());
  // No "Expect: 100-continue" round trip before a body.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);

  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  auto detail = [&](CURLcode cc) {
    std::string text = curl_easy_strerror(cc);
    if (errbuf[0]) text += std::string(": ") + errbuf;
    return text;
  };
  if (code != CURLE_OK) {
    // Checked in this order because cancelling, the size limit and a failing callback all end the
    // transfer with a generic curl abort code; the flags set by the callbacks name the real
    // reason.
    if (request.cancel && request.cancel->cancelled()) throw failure(Why::Cancelled, "the request was cancelled");
    if (t.too_large)
      throw failure(Why::TooLarge, "the answer is larger than " + std::to_string(request.max_bytes) + " bytes");
    if (t.callback_failed) throw failure(Why::Network, t.callback_error);
    // A proxy that refused the tunnel: its answer is the reason, not the
    // server's (which never answered).
    long connect_status = 0;
    // A CONNECT answer outside 2xx means the proxy refused; a connect status of 0 means no tunnel
    // was asked for or no answer came.
    if (!request.proxy.empty() && curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connect_status) == CURLE_OK &&
        connect_status != 0 && (connect_status < 200 || connect_status > 299))
      throw failure(Why::Proxy, "CONNECT tunnel failed, response " + std::to_string(connect_status));
    if (code == CURLE_HTTP_RETURNED_ERROR)
      throw failure(Why::Status, "the server answered with status " + std::to_string(status));
    // The stall limit and the overall limit give the same curl code; the "too slow" text in the
    // error buffer is what tells the stall apart.
    if (code == CURLE_OPERATION_TIMEDOUT && request.stall_timeout.count() > 0 && errbuf[0] &&
        std::strstr(errbuf, "too slow") != nullptr)
      throw failure(Why::Timeout, "the transfer stalled: " + detail(code));
    throw failure(kind_of(code), detail(code));
  }
  // Fires on_start for an answer that had no body, since on_body never ran then.
  t.start();
  t.response.status = status;
  t.response.headers = std::move(t.headers);
  char* final_url = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) t.response.url = final_url;
  return std::move(t.response);
}

// The parser calls the callback for each event with the current depth; the depth failure is
// rethrown as is, while the parser's own exceptions become "not JSON".
Json parse_json(const std::string& body, size_t max_depth) {
  try {
    return Json::parse(body, [max_depth](int depth, Json::parse_event_t, Json&) {
      if (static_cast<size_t>(depth) > max_depth)
        throw failure(Why::InvalidRequest, "the answer nests deeper than " + std::to_string(max_depth) + " levels");
      return true;
    });
  } catch (const korbi::Failure&) {
    throw;
  } catch (const std::exception& e) {
    throw failure(Why::InvalidRequest, std::string("the answer is not JSON: ") + e.what());
  }
}

// Stops reading once the text has passed 1 MiB, and only stores it when at least one certificate
// parses from it, so a bad file leaves the earlier set in place.
void trust_test_ca(const std::filesystem::path& pem_file) {
  std::string pem;
  {
    FILE* f = std::fopen(pem_file.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + pem_file.string() + ": " + std::strerror(errno));
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && pem.size() < (1u << 20)) pem.append(buf, n);
    std::fclose(f);
  }
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  const bool ok = cert != nullptr;
  if (cert) X509_free(cert);
  if (bio) BIO_free(bio);
  if (!ok) throw std::runtime_error(pem_file.string() + " holds no certificate");
  std::lock_guard lk(g_ca_mu);
  g_test_ca_pem = std::move(pem);
}

// Finished threads are collected under the lock but joined after it is released, so run never
// holds mu_ while waiting on a thread.
bool BlockingTasks::run(std::function<void()> task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    reap_locked(finished);
    slots_.emplace_back();
    // std::list never moves its elements, so this pointer stays valid for the thread while other
    // slots are added or erased.
    Slot* slot = &slots_.back();
    slot->thread = std::thread([this, slot, task = std::move(task)] {
      try {
        task();
      } catch (...) {
        // A task answers its own errors; nothing may escape the thread.
      }
      std::lock_guard lk2(mu_);
      slot->done = true;
    });
  }
  for (auto& t : finished) t.join();
  return true;
}

void BlockingTasks::reap_locked(std::vector<std::thread>& out) {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (it->done) {
      out.push_back(std::move(it->thread));
      it = slots_.erase(it);
    } else {
      ++it;
    }
  }
}

// Swapping the list out lets the threads still take mu_ to mark themselves done while they are
// joined, and their slots keep existing in `all`.
void BlockingTasks::shutdown() {
  std::list<Slot> all;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    all.swap(slots_);
  }
  for (auto& s : all)
    if (s.thread.joinable()) {
      // A thread cannot join itself, so a shutdown called from one of the tasks detaches that
      // task's own thread.
      if (s.thread.get_id() == std::this_thread::get_id())
        s.thread.detach();
      else
        s.thread.join();
    }
}

// Counts slots whose task has not yet returned; finished ones stay in the list until the next run
// reaps them.
size_t BlockingTasks::running() const {
  std::lock_guard lk(mu_);
  return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.done; }));
}

}  // namespace velantor::https
