// velantor-harness: the application's services and command dispatcher
// behind a JSON-lines front end, for tests without a display.
//
//   stdin:  {"id":1,"window":"main","local":true,"cmd":"plugin:serialport|open","args":{...}}
//   stdout: {"id":1,"ok":...} | {"id":1,"err":...} | {"event":"name","payload":...}
//
// Log lines go to stderr. End of input waits for the answers still due,
// drops the services as at exit and ends with 0.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "context_glue.hpp"
#include "korbi/event_queue.hpp"
#include "korbi/json.hpp"
#include "korbi/log.hpp"
#include "korbi/testing/fake_app.hpp"
#include "core/app_log.hpp"
#include "core/services.hpp"
#include "core/setup.hpp"
#include "velantor/https.hpp"
#ifdef VELANTOR_HAVE_SERIALPORT
#include "velantor/serialport.hpp"
#endif

namespace {

using korbi::Json;

class Output {
 public:
  void line(const Json& j) { raw(j.dump(-1, ' ', false, Json::error_handler_t::replace)); }
  // One line of JSON text as it stands.
  void raw(const std::string& text) {
    std::lock_guard lk(mu_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

// Events to stdout. With VELANTOR_HARNESS_PAGE_DELAY_MS set the harness
// plays a slow page: events to every window pass through the shell's event
// queue for one window, "main", and each batch takes that many milliseconds
// to deliver, so that flow control (joined data events, paused readers) can
// be watched without a display. Events to one window are written at once.
class StdoutEvents : public korbi::EventSink {
 public:
  explicit StdoutEvents(Output& out) : out_(out) {
    const char* delay = std::getenv("VELANTOR_HARNESS_PAGE_DELAY_MS");
    if (!delay || !*delay) return;
    delay_ms_ = std::max(0, std::atoi(delay));
    queue_ = std::make_unique<korbi::EventQueue>([this] {
      std::lock_guard lk(mu_);
      woken_ = true;
      cv_.notify_all();
    });
    queue_->open_window("main");
    page_ = std::thread([this] { play_page(); });
  }
  ~StdoutEvents() override { finish(); }

  void emit(const std::string& event, const Json& payload) override {
    korbi::check_event_name(event);
    if (queue_) queue_->push("", event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    else out_.line(Json{{"event", event}, {"payload", payload}});
  }
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    korbi::check_event_name(event);
    out_.line(Json{{"event", event}, {"target", label}, {"payload", payload}});
  }
  void emit_data(const std::string& event, std::vector<uint8_t> bytes, const std::string& field) override {
    if (!queue_) return korbi::EventSink::emit_data(event, std::move(bytes), field);
    korbi::check_event_name(event);
    queue_->push_data("", event, std::move(bytes), field);
  }
  bool congested(const std::string& event) override { return queue_ && queue_->congested(event); }
  void listen(const std::string& window, const std::string& event, bool on) override {
    if (queue_) queue_->listen(window, event, on);
  }

  // Delivers what is still queued and ends the slow page.
  void finish() {
    if (!queue_) return;
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    if (page_.joinable()) page_.join();
  }

 private:
  void play_page() {
    for (;;) {
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return woken_ || stopping_; });
        woken_ = false;
      }
      auto batches = queue_->take();
      if (batches.empty()) {
        std::lock_guard lk(mu_);
        if (stopping_ && !woken_) return;
        continue;
      }
      for (auto& batch : batches) {
        for (const auto& e : batch.events)
          out_.raw("{\"event\":\"" + e.name + "\",\"payload\":" + e.payload_text() + "}");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
        queue_->delivered(batch.window);
      }
    }
  }

  Output& out_;
  std::unique_ptr<korbi::EventQueue> queue_;
  int delay_ms_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stopping_ = false;
  std::thread page_;
};

class HarnessApp : public korbi::App {
 public:
  explicit HarnessApp(Output& out) : out_(out), events_(out) {}
  korbi::EventSink& events() override { return events_; }
  korbi::Runtime& runtime() override { return runtime_; }
  korbi::Windows& windows() override { return windows_; }
  std::filesystem::path exe_path() override {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  void exit(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  void restart() override { out_.line(Json{{"event", "harness://restart"}, {"payload", nullptr}}); }
  std::string runtime_name() const override { return "headless"; }
  void finish_events() { events_.finish(); }
  void dialog(const std::string& kind, const Json& args, korbi::Reply reply) override {
    out_.line(Json{{"event", "harness://dialog"}, {"payload", {{"kind", kind}, {"args", args}}}});
    reply.ok(kind == "confirm" || kind == "ask" ? Json(true) : Json());
  }
  void open_external(const std::string& url) override {
    out_.line(Json{{"event", "harness://open"}, {"payload", url}});
  }

 private:
  Output& out_;
  StdoutEvents events_;
  korbi::testing::FakeWindows windows_;
  korbi::Runtime runtime_{4};
};

// One line of `in` into `line`, without its end. A line longer than `max`
// is read to its end but not kept: `too_long` says so. False at the end of
// the input.
bool read_line(std::istream& in, std::string& line, size_t max, bool& too_long) {
  line.clear();
  too_long = false;
  auto* buf = in.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) return any;
    any = true;
    if (c == '\n') return true;
    if (too_long) continue;
    if (line.size() >= max) {
      too_long = true;
      line.clear();
      line.shrink_to_fit();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

int main() {
  Output out;
#ifdef VELANTOR_HAVE_SERIALPORT
  // stdout carries the protocol: the serial service's progress goes to stderr.
  velantor::set_serialport_output([](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  });
#endif
  // The harness is a test tool: tests may trust a certificate authority of
  // their own for https peers.
  if (const char* ca = std::getenv("VELANTOR_TEST_CA_FILE"); ca && *ca) {
    try {
      velantor::https::trust_test_ca(ca);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velantor-harness: %s\n", e.what());
      return 2;
    }
  }
  HarnessApp app(out);
  korbi::Dispatcher dispatcher(app);

  auto context = std::make_shared<velantor::ShellContext>(velantor::make_shell_context());
  velantor::register_services(dispatcher, {}, context);
  dispatcher.set_app_handler([context](korbi::Invoke& call) { return velantor::handle_app_command(*context, call); });
  dispatcher.set_judge(context->judge);
  dispatcher.setup_all();
  velantor::SetupOptions setup;
  setup.log_to_stdout = false;
  velantor::resolve_setup(app, dispatcher, setup);

  std::mutex mu;
  std::condition_variable cv;
  size_t pending = 0;

  std::string text;
  bool too_long = false;
  while (read_line(std::cin, text, korbi::kMessageLimits.max_bytes, too_long)) {
    if (too_long) {
      out.line(Json{{"id", nullptr},
                    {"err", "invalid request: a line longer than " + std::to_string(korbi::kMessageLimits.max_bytes) +
                                " bytes"}});
      continue;
    }
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    // One request: {"id", "cmd", "args"?, "window"?, "local"?}. A line that
    // is not one (past the limits, not an object, fields of the wrong kind)
    // gets an error line of its own and the harness goes on.
    Json req;
    Json id;
    korbi::Invoke call;
    try {
      req = korbi::parse_json(text, korbi::kMessageLimits);
      if (!req.is_object()) throw std::runtime_error("expected an object");
      if (auto it = req.find("id"); it != req.end()) id = *it;
      auto field = [&](const char* key) -> const Json* {
        auto it = req.find(key);
        return it == req.end() || it->is_null() ? nullptr : &*it;
      };
      const Json* cmd = field("cmd");
      if (!cmd || !cmd->is_string()) throw std::runtime_error("`cmd` must be a text");
      call.cmd = cmd->get<std::string>();
      if (auto it = req.find("args"); it != req.end()) call.args = std::move(*it);
      if (const Json* window = field("window")) {
        if (!window->is_string()) throw std::runtime_error("`window` must be a text");
        call.caller.window = window->get<std::string>();
      }
      if (const Json* local = field("local")) {
        if (!local->is_boolean()) throw std::runtime_error("`local` must be true or false");
        call.caller.local = local->get<bool>();
      }
    } catch (const std::exception& e) {
      out.line(Json{{"id", id}, {"err", std::string("invalid request: ") + e.what()}});
      continue;
    }
    {
      std::lock_guard lk(mu);
      ++pending;
    }
    call.reply = korbi::Reply([&, id](bool ok, Json value) {
      out.line(Json{{"id", id}, {ok ? "ok" : "err", std::move(value)}});
      std::lock_guard lk(mu);
      --pending;
      cv.notify_all();
    });
    dispatcher.dispatch(std::move(call));
  }
  {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return pending == 0; });
  }
  dispatcher.drop_all();
  app.runtime().stop();
  app.finish_events();
  std::fflush(nullptr);
  return 0;
}
