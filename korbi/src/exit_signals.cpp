#include "korbi/exit_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <vector>

#include "korbi/log.hpp"

namespace korbi {

namespace {

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void say(log::Level level, const std::string& text) { log::write(level, "app", text); }

}  // namespace

struct ExitSignals::Impl {
  Hooks hooks;
  unsigned limit_ms = 0;
  std::vector<guint> sources;
  guint limit = 0;
  std::string received;
  bool ended = false;

  struct Watch {
    Impl* impl;
    int sig;
  };

  void end() {
    if (ended) return;
    ended = true;
    if (limit != 0) g_source_remove(limit);
    limit = 0;
    if (hooks.quit) hooks.quit();
  }

  void on_signal(int sig) {
    const std::string name = signal_name(sig);
    if (!received.empty()) {
      say(log::Level::Info, "Received " + name + " again: the application is ending already");
      return;
    }
    received = name;
    say(log::Level::Warn, "Received " + name + ": the application ends as a close does, asking nothing");
    if (!hooks.announce || !hooks.announce(name)) {
      say(log::Level::Warn, "No page can end the application after " + name + "; ending it now");
      end();
      return;
    }
    limit = g_timeout_add(
        limit_ms,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          self->limit = 0;
          say(log::Level::Warn, "The pages did not end the application within " +
                                    std::to_string(self->limit_ms) + " ms of " + self->received + "; ending it");
          self->end();
          return G_SOURCE_REMOVE;
        },
        this);
  }
};

ExitSignals::ExitSignals(Hooks hooks, unsigned limit_ms) : impl_(std::make_unique<Impl>()) {
  impl_->hooks = std::move(hooks);
  impl_->limit_ms = limit_ms;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    impl_->sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_HIGH, sig,
        [](gpointer p) -> gboolean {
          auto* w = static_cast<Impl::Watch*>(p);
          w->impl->on_signal(w->sig);
          return G_SOURCE_CONTINUE;
        },
        new Impl::Watch{impl_.get(), sig}, [](gpointer p) { delete static_cast<Impl::Watch*>(p); }));
  }
}

ExitSignals::~ExitSignals() {
  for (guint id : impl_->sources) g_source_remove(id);
  if (impl_->limit != 0) g_source_remove(impl_->limit);
}

void ExitSignals::pages_gone() {
  if (impl_->received.empty() || impl_->ended) return;
  say(log::Level::Warn, "The pages are gone after " + impl_->received + "; ending the application");
  impl_->end();
}

const std::string& ExitSignals::received() const { return impl_->received; }

}  // namespace korbi
