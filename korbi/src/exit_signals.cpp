#include "korbi/exit_signals.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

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

sigset_t exit_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

}  // namespace

void block_exit_signals() {
  const sigset_t set = exit_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_exit_signals() {
  const sigset_t set = exit_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

namespace {

// In the program started, between fork and exec: a program starts with no
// signal blocked, whatever this process (or the thread that launched it)
// blocks. Async-signal-safe.
void unblock_all_signals(gpointer) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Starts `app` for `uri` with no signal blocked in the program started. A
// handler that is not described by a desktop entry (none is, on this
// platform) is started from its command line as one would be: GIO's own
// launch would hand it this process's blocked signals.
bool launch_unblocked(GAppInfo* app, const std::string& uri, GError** err) {
  GDesktopAppInfo* desktop = nullptr;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    desktop = G_DESKTOP_APP_INFO(g_object_ref(app));
  } else if (const char* line = g_app_info_get_commandline(app)) {
    GAppInfo* made = g_app_info_create_from_commandline(line, g_app_info_get_name(app),
                                                         G_APP_INFO_CREATE_SUPPORTS_URIS, err);
    if (!made) return false;
    desktop = G_DESKTOP_APP_INFO(made);
  } else {
    g_set_error(err, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "its handler %s cannot be started from here",
                g_app_info_get_name(app));
    return false;
  }
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  const bool ok = g_desktop_app_info_launch_uris_as_manager(desktop, &uris, nullptr, G_SPAWN_SEARCH_PATH,
                                                             unblock_all_signals, nullptr, nullptr, nullptr, err);
  g_object_unref(desktop);
  return ok;
}

// Asks the desktop portal to open `uri` (inside a sandbox it is the only
// way): the portal starts the program itself, outside this process. True
// once the portal has taken the request; what becomes of it (a program
// chosen and started, or the user told that none can) is the portal's.
bool open_through_portal(const std::string& uri, GError** err) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err);
  if (!bus) return false;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
      "OpenURI", g_variant_new("(ssa{sv})", "", uri.c_str(), &options), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, err);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool launch_for_user(GAppInfo* app, const std::string& url, std::string& error) {
  GError* err = nullptr;
  const bool ok = launch_unblocked(app, url, &err);
  if (!ok) error = err ? err->message : "unknown error";
  g_clear_error(&err);
  return ok;
}

bool open_with_default_handler(const std::string& url, std::string& error) {
  // The handler is found as GLib's own default launch finds it: by the
  // address's scheme, else by what the address holds.
  GError* err = nullptr;
  GAppInfo* app = nullptr;
  if (gchar* scheme = g_uri_parse_scheme(url.c_str())) {
    if (*scheme) app = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
  }
  if (!app) {
    GFile* file = g_file_new_for_uri(url.c_str());
    app = g_file_query_default_handler(file, nullptr, &err);
    g_object_unref(file);
  }
  bool ok = false;
  if (app) {
    ok = launch_unblocked(app, url, &err);
    g_object_unref(app);
  } else {
    // None here: the desktop portal may still open it.
    const std::string none = err ? err->message : "no handler";
    g_clear_error(&err);
    ok = open_through_portal(url, &err);
    if (!ok) {
      const std::string portal = err ? err->message : "unknown error";
      g_clear_error(&err);
      error = none + "; the desktop portal cannot open it either (" + portal + ")";
      return false;
    }
  }
  if (!ok) error = err ? err->message : "unknown error";
  g_clear_error(&err);
  return ok;
}

struct ExitSignals::Impl {
  Hooks hooks;
  unsigned limit_ms = 0;
  int fd = -1;
  guint source = 0;
  guint limit = 0;
  std::string received;
  bool ended = false;

  // Takes every signal waiting on the descriptor.
  void read_signals() {
    signalfd_siginfo info;
    for (;;) {
      const ssize_t n = ::read(fd, &info, sizeof info);
      if (n == static_cast<ssize_t>(sizeof info)) {
        on_signal(static_cast<int>(info.ssi_signo));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;  // none left (EAGAIN)
    }
  }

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
    if (!ask()) {
      say(log::Level::Warn, "No page listens for the end after " + name + "; ending the application now");
      end();
    }
  }

  // The page asked has not ended the application within the limit: it
  // stands still, as good as gone. The next page that listens is asked, as
  // when the page asked is gone; else the loop ends.
  void asked_page_silent() {
    say(log::Level::Warn, "The page asked did not end the application within " + std::to_string(limit_ms) +
                              " ms of " + received);
    if (ask()) return;
    say(log::Level::Warn, "No other page listens for the end; ending the application now: what the page that did "
                          "not answer held and had not written is lost");
    end();
  }

  // Asks a page to end the application, and gives it the time limit from
  // now. False when no page listens.
  bool ask() {
    if (limit != 0) g_source_remove(limit);
    limit = 0;
    if (!hooks.announce || !hooks.announce(received)) return false;
    limit = g_timeout_add(
        limit_ms,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          self->limit = 0;
          self->asked_page_silent();
          return G_SOURCE_REMOVE;
        },
        this);
    return true;
  }
};

ExitSignals::ExitSignals(Hooks hooks, unsigned limit_ms) : impl_(std::make_unique<Impl>()) {
  impl_->hooks = std::move(hooks);
  impl_->limit_ms = limit_ms;
  // Blocked signals wait until read here (a handler would never see them).
  // The other threads have had them blocked from the start (or the process
  // would end where it stands); this one surely has them too.
  const sigset_t set = exit_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  impl_->fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (impl_->fd < 0) {
    // Better ended where it stands than deaf to a shutdown.
    say(log::Level::Error, std::string("Termination signals cannot be watched (") + std::strerror(errno) +
                               "): they end the application at once");
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  impl_->source = g_unix_fd_add_full(
      G_PRIORITY_HIGH, impl_->fd, G_IO_IN,
      [](gint, GIOCondition, gpointer p) -> gboolean {
        static_cast<Impl*>(p)->read_signals();
        return G_SOURCE_CONTINUE;
      },
      impl_.get(), nullptr);
}

ExitSignals::~ExitSignals() {
  if (impl_->source != 0) g_source_remove(impl_->source);
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (impl_->limit != 0) g_source_remove(impl_->limit);
}

void ExitSignals::asked_page_gone() {
  if (impl_->received.empty() || impl_->ended) return;
  say(log::Level::Warn, "The page asked to end the application after " + impl_->received + " is gone");
  if (impl_->ask()) return;
  say(log::Level::Warn, "No other page listens for the end; ending the application now: what the page that is gone "
                        "held and had not written is lost");
  impl_->end();
}

const std::string& ExitSignals::received() const { return impl_->received; }

}  // namespace korbi
