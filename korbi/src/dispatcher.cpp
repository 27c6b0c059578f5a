/*
 * Routes each Invoke by its command. "plugin:<name>|<cmd>" passes the optional judge and then runs
 * on the named plugin, on a runtime queue the plugin chooses. Any other command goes to the app
 * handler. mu_ guards the plugin lists, judge and handler; most methods copy what they need under
 * it and call plugins after releasing it. Plugins are added and set up before dispatch, and
 * drop_all acts once.
 */
#include "korbi/args.hpp"
#include "korbi/shell.hpp"

namespace korbi {

void Dispatcher::add(std::shared_ptr<Plugin> plugin) {
  std::lock_guard lk(mu_);
  // Unnamed plugins are kept and set up but cannot be reached by dispatch. A later plugin with the
  // same name takes over by_name_, while both stay in plugins_.
  if (!plugin->name().empty()) by_name_[plugin->name()] = plugin;
  plugins_.push_back(std::move(plugin));
}

void Dispatcher::add_late(std::shared_ptr<Plugin> plugin) {
  // Setup runs before the plugin is registered, so dispatch never reaches a plugin that is not set
  // up.
  plugin->setup(app_);
  add(std::move(plugin));
}

void Dispatcher::set_judge(std::shared_ptr<const Judge> judge) {
  std::lock_guard lk(mu_);
  judge_ = std::move(judge);
}

void Dispatcher::set_app_handler(AppHandler handler) {
  std::lock_guard lk(mu_);
  app_handler_ = std::move(handler);
}

void Dispatcher::setup_all() {
  std::vector<std::shared_ptr<Plugin>> plugins;
  {
    std::lock_guard lk(mu_);
    // Copies the list so each setup runs without holding mu_.
    plugins = plugins_;
  }
  for (auto& p : plugins) p->setup(app_);
}

void Dispatcher::drop_all() {
  std::vector<std::shared_ptr<Plugin>> plugins;
  {
    std::lock_guard lk(mu_);
    // A second call returns here, so each plugin's drop runs at most once.
    if (dropped_) return;
    dropped_ = true;
    plugins = plugins_;
  }
  for (auto& p : plugins) p->drop();
}

std::vector<std::shared_ptr<Plugin>> Dispatcher::plugins() const {
  std::lock_guard lk(mu_);
  return plugins_;
}

// Unlike setup_all, this calls page_script while holding mu_. Each non-empty script is followed by
// a newline.
std::string Dispatcher::page_scripts() const {
  std::lock_guard lk(mu_);
  std::string out;
  for (auto& p : plugins_) {
    auto s = p->page_script();
    if (!s.empty()) out += s + "\n";
  }
  return out;
}

void Dispatcher::dispatch(Invoke call) {
  static constexpr std::string_view kPrefix = "plugin:";
  if (call.cmd.rfind(kPrefix, 0) == 0) {
    // The name runs from after the prefix to the first '|': "plugin:fs|read_file" gives plugin
    // "fs" and command "read_file". Without a '|', no plugin is found.
    auto bar = call.cmd.find('|', kPrefix.size());
    std::shared_ptr<Plugin> plugin;
    std::shared_ptr<const Judge> judge;
    {
      std::lock_guard lk(mu_);
      judge = judge_;
      if (bar != std::string::npos) {
        auto it = by_name_.find(call.cmd.substr(kPrefix.size(), bar - kPrefix.size()));
        if (it != by_name_.end()) plugin = it->second;
      }
    }
    // The judge is consulted before the plugin lookup is checked, so a refused call is answered
    // Denied even when its plugin does not exist.
    if (judge) {
      if (auto refused = judge->check(call.cmd, call.caller, call.args)) {
        call.reply.fail(Error{ErrorKind::Denied, *refused, 0, {}});
        return;
      }
    }
    if (!plugin) {
      call.reply.fail(unknown_command(call.cmd));
      return;
    }
    std::string cmd = call.cmd.substr(bar + 1);
    // The caller's window is copied now because call is moved into the task below.
    const std::string caller = call.caller.window;
    auto task = [plugin, cmd, call = std::move(call)]() mutable {
      // Keeping this reply lets a thrown exception still be answered after call itself was moved
      // into invoke.
      Reply reply = call.reply;  // shares the answer with the call
      try {
        plugin->invoke(cmd, std::move(call));
      } catch (...) {
        answer_exception(reply, cmd, std::current_exception());
      }
    };
    // Services whose commands block run on a queue of their own.
    if (plugin->runs_at_once(cmd))
      task();
    else if (plugin->ordered_per_window())
      app_.runtime().spawn_ordered("service:" + plugin->name() + "|" + caller, std::move(task));
    else if (const unsigned threads = plugin->own_threads(); threads > 0)
      app_.runtime().spawn_on("service:" + plugin->name(), threads, std::move(task));
    else
      app_.runtime().spawn(std::move(task));
    return;
  }
  AppHandler handler;
  {
    std::lock_guard lk(mu_);
    handler = app_handler_;
  }
  // A handler returning false, or no handler at all, answers as an unknown command.
  if (!handler || !handler(call)) call.reply.fail(unknown_command(call.cmd));
}

}  // namespace korbi
