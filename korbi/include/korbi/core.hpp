// Korbi: the small web-view shell layer Velantor runs on.
//
// This header is the contract between the shell (GTK windows or the headless
// harness), the services registered with it and the application core.
// It deliberately pulls in no GTK, WebKit or Asio header.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "korbi/result.hpp"

namespace asio {
class io_context;
}

namespace korbi {

// ---- failures ----------------------------------------------------------------
//
// Every service reports a failure as the one korbi::Error (korbi/result.hpp),
// returned in a Result or thrown as a Failure; these turn it into the
// command's answer (korbi/API.md lists the shapes).

// What a command whose call failed answers: the error's detail record when
// it has one (a coded record {code, message, data}, or {kind, message}),
// otherwise its message as text, ill-formed UTF-8 shown as U+FFFD.
Json failure_answer(const Error& error);

// A command no service answers: "Command <cmd> not found" (NotFound), with
// `cmd` the full name the page sent.
Error unknown_command(std::string_view cmd);

// A fault that escaped a command: "Command <cmd> failed: <cause>", or
// "Command <cmd> failed" when it told nothing (Internal).
Error command_fault(std::string_view cmd, std::string_view cause);
Error command_fault(std::string_view cmd);

// Who sent a command. Both fields come from the web view that received the
// message (or from the harness), never from the message itself.
struct Caller {
  std::string window = "main";  // label of the calling window
  bool local = true;            // the calling page is the application's own
};

// The answer channel of one command call. Exactly one answer reaches the page:
// the first `ok`/`err` wins, later ones are ignored. A Reply destroyed without
// an answer answers with an error so the page never waits forever.
class Reply {
 public:
  using Sink = std::function<void(bool ok, Json value)>;

  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = default;  // copies share one answer
  Reply& operator=(const Reply&) = default;
  ~Reply() = default;

  void ok(Json value) const;
  // Rejects with `error` as it stands. A service's failures go through fail().
  void err(Json error) const;
  // Rejects with failure_answer(error): how every failure reaches the page.
  void fail(const Error& error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One page command on its way to a service.
struct Invoke {
  std::string cmd;  // the full name, e.g. "plugin:serialport|open" or "get_exe_path"
  Json args = Json::object();
  Caller caller;
  Reply reply;
};

// The shared asynchronous runtime: a few worker threads on an Asio io_context.
class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: a sensible default
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);  // run `task` on a worker thread
  // Runs `task` on the threads of the queue `queue`, kept apart from the
  // shared workers for work that blocks (port and file I/O): a queue starts
  // threads as tasks wait, up to `max_threads`, and one queue's slowness
  // never holds up another queue or the shared workers.
  void spawn_on(const std::string& queue, unsigned max_threads, std::function<void()> task);
  // Runs `task` on the shared workers after every task spawned before it
  // with the same `key`, one at a time: their order is kept.
  void spawn_ordered(const std::string& key, std::function<void()> task);
  asio::io_context& io();                  // for services that speak Asio directly
  // Stops the queues and the workers. Queued tasks that have not started
  // are dropped; a thread still stuck in a task after a few seconds is left
  // behind so that the exit never hangs on it. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Event names are letters, digits, "-", "/", ":" and "_". Every sink
// checks the name first and refuses any other with a Failure (InvalidInput)
// whose text says why.
bool is_valid_event_name(std::string_view name);
void check_event_name(std::string_view name);

// Native to page events.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // To the pages of every window. Throws the Failure of check_event_name for
  // a name it refuses.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // To the page of one window (by label).
  virtual void emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // Device data to the pages of every window: `bytes` as a JSON array of
  // numbers, alone (`field` empty) or as the one member `field` of an
  // object. While a page is behind, data events of one name that follow
  // each other may reach it joined into one; no byte is dropped. The
  // default sends each at once through emit().
  virtual void emit_data(const std::string& event, std::vector<uint8_t> bytes, const std::string& field = {});
  // True while every page that listens to the events named `event` (a
  // device's data) is behind on its events: that device's reader reads
  // nothing more (the kernel and the peer hold the rest) until it is false
  // again. A page that falls behind alone does not stop it. Cheap; asked
  // before every read.
  virtual bool congested(const std::string& event) {
    (void)event;
    return false;
  }
  // The page of window `window` listens to `event` (on) or no longer does;
  // `event` "*" with `on` false: it listens to nothing (a page that starts).
  // Told in the order the page sent it, before its later commands run.
  virtual void listen(const std::string& window, const std::string& event, bool on) {
    (void)window;
    (void)event;
    (void)on;
  }
};

// The shell's description of a monitor (physical pixels).
struct Monitor {
  std::optional<std::string> name;
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  int32_t work_x = 0, work_y = 0;
  uint32_t work_width = 0, work_height = 0;
  double scale_factor = 1.0;
};

// What the window factory asks the shell to build.
struct WindowSpec {
  std::string label;
  std::string url;  // relative to the embedded page
  std::string title;
  double width = 0, height = 0, min_width = 0, min_height = 0;
  bool decorations = false, maximizable = false, fullscreen = false, visible = true;
  bool shadow = false;
};

// Window operations of the shell. Every call may come from any thread; the
// shell carries it over to its main loop. Failures come back as a Status
// whose error names the window or the reason.
class Windows {
 public:
  virtual ~Windows() = default;
  using Status = Result<void>;
  static Status refused(std::string text) { return Status::failure(ErrorKind::Unavailable, std::move(text)); }

  virtual bool exists(const std::string& label) = 0;
  virtual std::vector<std::string> labels() = 0;  // open windows, in no defined order
  virtual Status build(const WindowSpec& spec) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status close(const std::string& label) = 0;
  virtual Status center(const std::string& label) = 0;
  virtual Status open_devtools(const std::string& label) = 0;
  virtual Status close_devtools(const std::string& label) = 0;
  // Whether the developer tools of that window are open.
  virtual bool devtools_open(const std::string& label) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::vector<Monitor> available_monitors() = 0;
  // Close requests a page holds (korbi/close_guard.hpp): the page of window
  // `holder` guards the close of window `target` (on) or gives its guard up.
  virtual Status guard_close(const std::string& target, const std::string& holder, bool on) {
    (void)target;
    (void)holder;
    (void)on;
    return refused("guarding a window's close is not supported");
  }
  // The guarding page's answer to close request `id` of `target`: close the
  // window or keep it open. False when `id` is not the pending request of
  // that window (a late or foreign answer, which changes nothing).
  virtual bool answer_close(const std::string& target, uint64_t id, bool close) {
    (void)target;
    (void)id;
    (void)close;
    return false;
  }
  // Page-driven operations on a window (minimize, toggle_maximize, …; see
  // korbi/API.md). Throws a Failure with the text for the page.
  virtual Json window_op(const std::string& label, const std::string& op, const Json& args) {
    (void)label;
    (void)args;
    throw Failure(ErrorKind::InvalidInput, "window operation `" + op + "` is not supported");
  }
};

// The application handle: what services and the application core reach the
// shell through. Cheap to copy around as a reference; it lives as long as the
// process.
class App {
 public:
  virtual ~App() = default;
  virtual EventSink& events() = 0;
  virtual Runtime& runtime() = 0;
  virtual Windows& windows() = 0;
  virtual std::filesystem::path exe_path() = 0;  // the running executable
  virtual void exit(int code) = 0;               // end the process from the event loop
  virtual void restart() = 0;
  virtual std::string runtime_name() const = 0;  // e.g. "WebKitGTK 2.50.6" or "headless"
  // Shows a native dialog (kind: "message", "confirm", "ask", "open", "save";
  // see korbi/API.md) and answers `reply` once the user has answered. Returns
  // at once: nothing waits for the user.
  virtual void dialog(const std::string& kind, const Json& args, Reply reply) {
    (void)kind;
    (void)args;
    reply.ok(nullptr);
  }
  // Hands an already checked outside address to the system's default handler.
  virtual void open_external(const std::string& url) { (void)url; }
};

// A service registered with the shell. Its page commands are
// "plugin:" + name() + "|" + command.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;  // "" for services without page commands
  // Runs when the shell is built, in registration order.
  virtual void setup(App& app) { (void)app; }
  // A page command for this service, already judged against the grants.
  // `cmd` is the part after "|". Called on a runtime worker thread; the
  // service answers through `call.reply`, now or later.
  virtual void invoke(const std::string& /*cmd*/, Invoke call) { call.reply.fail(unknown_command(call.cmd)); }
  // How many threads of its own the service's commands run on, at most:
  // services whose commands block (port or file I/O) get a queue of their
  // own on the runtime (Runtime::spawn_on); 0 runs them on the shared
  // workers, which must never block.
  virtual unsigned own_threads() const { return 0; }
  // Whether the commands one window sends to this service must run in the
  // order it sent them (one after the other, on the shared workers).
  virtual bool ordered_per_window() const { return false; }
  // Whether command `cmd` runs at once on the thread that received it,
  // before any later command of the same page starts: only for commands
  // that note something and never block.
  virtual bool runs_at_once(const std::string& cmd) const {
    (void)cmd;
    return false;
  }
  // The commands this service answers (the part after "|"), for checking
  // them against the permission manifests. Empty for services without page
  // commands.
  virtual std::vector<std::string> command_names() const { return {}; }
  // Script injected into every page before its own scripts run.
  virtual std::string page_script() const { return {}; }
  // The shell is going away (exit): release ports, clients, threads.
  virtual void drop() {}
};

// Decides whether a caller may run a "plugin:" command. Filled in by the
// application configuration; the default admits everything.
class Judge {
 public:
  virtual ~Judge() = default;
  // nullopt: allowed; otherwise the refusal text the page gets.
  virtual std::optional<std::string> check(const std::string& cmd, const Caller& caller,
                                           const Json& args) const = 0;
};

}  // namespace korbi
