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
    out_.line(Json{{"event", event}, {"payload", payload}});
  }
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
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
  Json dialog(const std::string& kind, const Json& args) override {
    out_.line(Json{{"event", "harness://dialog"}, {"payload", {{"kind", kind}, {"args", args}}}});
    if (kind == "confirm" || kind == "ask") return true;
    return nullptr;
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
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json req;
    try {
      req = Json::parse(text);
    } catch (const std::exception& e) {
      out.line(Json{{"id", nullptr}, {"err", std::string("invalid request: ") + e.what()}});
      continue;
    }
    Json id = req.value("id", Json());
    korbi::Invoke call;
    call.cmd = req.value("cmd", std::string());
    call.args = req.contains("args") ? req["args"] : Json::object();
    call.caller.window = req.value("window", std::string("main"));
    call.caller.local = req.value("local", true);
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
