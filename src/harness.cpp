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

#include "context_glue.hpp"
#include "korbi/https.hpp"
#include "korbi/json.hpp"
#include "korbi/log.hpp"
#include "korbi/testing/fake_app.hpp"
#include "utils/help.hpp"
#include "utils/plugins.hpp"
#include "utils/resolve.hpp"
#ifdef VELANTOR_HAVE_SERIALPORT
#include "velantor/serialport.hpp"
#endif

namespace {

using korbi::Json;

class Output {
 public:
  void line(const Json& j) {
    std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lk(mu_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
};

class StdoutEvents : public korbi::EventSink {
 public:
  explicit StdoutEvents(Output& out) : out_(out) {}
  void emit(const std::string& event, const Json& payload) override {
    korbi::check_event_name(event);
    out_.line(Json{{"event", event}, {"payload", payload}});
  }
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    korbi::check_event_name(event);
    out_.line(Json{{"event", event}, {"target", label}, {"payload", payload}});
  }

 private:
  Output& out_;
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
      korbi::https::trust_test_ca(ca);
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
  std::fflush(nullptr);
  return 0;
}
