#include "korbi/gtk_app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "korbi/args.hpp"
#include "korbi/close_guard.hpp"
#include "korbi/event_queue.hpp"
#include "korbi/exit_signals.hpp"
#include "korbi/json.hpp"
#include "korbi/log.hpp"
#include "korbi/main_queue.hpp"
#include "korbi/text.hpp"
#include "dialog_answers.hpp"

namespace korbi {

namespace {

constexpr const char* kScheme = "korbi";
// How long a guarded close request waits for the guarding page's answer
// before the window closes anyway.
constexpr guint kCloseAnswerLimitMs = 10000;
// How long a page may take to end the application (writing what it holds)
// once a termination signal asked it, or once the main window is gone,
// before it counts as standing still: more than the page gives its own work
// before the end.
constexpr unsigned kSignalExitLimitMs = 15000;
constexpr const char* kOrigin = "korbi://localhost";
// The event that asks a page to end the application after a termination
// signal, and the window whose page is asked first.
constexpr const char* kExitRequested = "korbi://exit-requested";
constexpr const char* kMainWindow = "main";

// Runs `fn` on the GTK main thread and waits for it; runs it at once when
// already there. Throws when the event loop has ended.
template <class Fn>
auto on_main(std::thread::id main_id, Fn fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (std::this_thread::get_id() == main_id) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto fut = task->get_future();
  if (!invoke_main([task] { (*task)(); })) throw Failure(ErrorKind::Cancelled, "the application is closing");
  return fut.get();
}

bool is_own_uri(const char* uri) {
  if (!uri) return false;
  std::string u = uri;
  return u == kOrigin || u.rfind(std::string(kOrigin) + "/", 0) == 0;
}

Monitor monitor_of(GdkMonitor* m) {
  Monitor out;
  GdkRectangle g{}, w{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  int scale = gdk_monitor_get_scale_factor(m);
  if (scale < 1) scale = 1;
  if (const char* model = gdk_monitor_get_model(m)) out.name = model;
  // GDK reports application pixels; the record holds physical ones.
  out.width = static_cast<uint32_t>(g.width * scale);
  out.height = static_cast<uint32_t>(g.height * scale);
  out.x = g.x * scale;
  out.y = g.y * scale;
  out.work_x = w.x * scale;
  out.work_y = w.y * scale;
  out.work_width = static_cast<uint32_t>(w.width * scale);
  out.work_height = static_cast<uint32_t>(w.height * scale);
  out.scale_factor = scale;
  return out;
}

}  // namespace

struct Win {
  GtkApp::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool maximizable = true;
  bool page_alive = true;  // false once its web process has gone
};

struct GtkApp::Impl : public EventSink, public Windows {
  GtkApp* self = nullptr;
  GtkOptions options;
  std::shared_ptr<Dispatcher> dispatcher;
  Runtime runtime{4};
  std::thread::id main_id = std::this_thread::get_id();
  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  std::map<std::string, Win*> windows;  // main thread only
  CloseGuard close_guard;               // main thread only
  ExitSignals* signals = nullptr;       // while the loop runs; main thread only
  std::string asked_to_end;             // the window whose page a signal asked to end; main thread only
  std::set<std::string> asked_before;   // every window whose page was asked since the signal; main thread only
  guint main_gone_limit = 0;            // the time the other pages have once the main window is gone
  int exit_code = 0;
  RunEnd run_end;                       // whether the application restarts once the loop has ended
  std::vector<std::string> argv;
  // The executable as it was found at start: an installed update replaces
  // that file, and a restart must run the new one, not the old image that
  // /proc/self/exe keeps pointing at.
  std::filesystem::path exe;

  // ---- events -------------------------------------------------------------
  // Events from every thread wait here, one queue per window; the main loop
  // hands each page its events in batches, one script call per batch, and
  // takes no more for a window while its page has not finished the calls
  // already made (korbi/event_queue.hpp).
  EventQueue queue{[this] { post_main([this] { deliver_events(); }); }};

  static std::string dump(const Json& payload) { return payload.dump(-1, ' ', false, Json::error_handler_t::replace); }

  // A batch on its way to a page.
  struct Delivery {
    Impl* impl;
    std::string label;
  };

  void deliver_events() {
    std::size_t dropped_logs = 0;
    std::vector<std::string> lost;
    for (auto& batch : queue.take()) {
      dropped_logs = std::max(dropped_logs, batch.dropped_logs);
      if (batch.lost_events > 0)
        lost.push_back("Window " + batch.window + " missed " + std::to_string(batch.lost_events) + " events (" +
                       std::to_string(batch.lost_data_bytes) +
                       " bytes of device data): its page fell too far behind on its events");
      if (batch.events.empty()) continue;
      Win* w = find(batch.window);
      if (!w) {
        queue.delivered(batch.window);
        continue;
      }
      // [["name", payload], ...]: names are checked, payloads are JSON text.
      const std::string text = batch.script_argument();
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "b", g_variant_new_string(text.c_str()));
      // Ours until the call has taken what it needs: released right after.
      GVariant* args = g_variant_ref_sink(g_variant_builder_end(&b));
      webkit_web_view_call_async_javascript_function(
          w->view,
          "if (window.__KORBI__) for (const [e, p] of JSON.parse(b)) {"
          " try { window.__KORBI__.__dispatch(e, p); } catch (err) { console.error(err); } }",
          -1, args, nullptr, nullptr, nullptr, &Impl::on_delivered, new Delivery{this, batch.window});
      g_variant_unref(args);
    }
    // Said after the batch, through the log itself, so the file has it too.
    for (const auto& line : lost) log::write(log::Level::Warn, "korbi", line);
    if (dropped_logs > 0)
      log::write(log::Level::Warn, "korbi",
                 std::to_string(dropped_logs) +
                     " log records were not shown in the windows: they came faster than the windows could take them");
  }

  // The page has run a batch (or the call failed: the page is gone or
  // reloading); its window may take the next one.
  static void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    d->impl->queue.delivered(d->label);
  }

  void emit(const std::string& event, const Json& payload) override {
    check_event_name(event);
    queue.push("", event, dump(payload));
  }

  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    check_event_name(event);
    queue.push(label, event, dump(payload));
  }

  void emit_data(const std::string& event, std::vector<uint8_t> bytes, const std::string& field) override {
    check_event_name(event);
    queue.push_data("", event, std::move(bytes), field);
  }

  bool congested(const std::string& event) override { return queue.congested(event); }
  void listen(const std::string& window, const std::string& event, bool on) override {
    queue.listen(window, event, on);
  }

  // ---- windows ------------------------------------------------------------
  Win* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }

  bool exists(const std::string& label) override {
    return on_main(main_id, [&] { return find(label) != nullptr; });
  }

  std::vector<std::string> labels() override {
    return on_main(main_id, [&] {
      std::vector<std::string> out;
      for (auto& [l, w] : windows) out.push_back(l);
      return out;
    });
  }

  Status with_window(const std::string& label, std::function<void(Win*)> fn) {
    return on_main(main_id, [&]() -> Status {
      Win* w = find(label);
      if (!w) return refused("window not found: " + label);
      fn(w);
      return {};
    });
  }

  Status show(const std::string& label) override {
    return with_window(label, [](Win* w) { gtk_widget_show_all(w->window); });
  }
  Status focus(const std::string& label) override {
    return with_window(label, [](Win* w) { gtk_window_present(GTK_WINDOW(w->window)); });
  }
  Status close(const std::string& label) override {
    return with_window(label, [](Win* w) { gtk_widget_destroy(w->window); });
  }
  Status guard_close(const std::string& target, const std::string& holder, bool on) override {
    return on_main(main_id, [&]() -> Status {
      if (on && !find(target)) return refused("window not found: " + target);
      destroy_all(close_guard.guard(target, holder, on));
      return {};
    });
  }
  bool answer_close(const std::string& target, uint64_t id, bool close) override {
    return on_main(main_id, [&] {
      auto outcome = close_guard.answer(target, id, close);
      if (outcome == CloseGuard::Outcome::Unknown) return false;
      if (outcome == CloseGuard::Outcome::Close) {
        if (Win* w = find(target)) gtk_widget_destroy(w->window);
      }
      return true;
    });
  }
  // Closes windows whose close request nobody guards any more. Later, from
  // the loop: this may run inside another window's destroy handler.
  void destroy_all(const std::vector<std::string>& labels) {
    for (const auto& label : labels) {
      post_main([this, label] {
        if (Win* w = find(label)) gtk_widget_destroy(w->window);
      });
    }
  }
  Status open_devtools(const std::string& label) override {
    return with_window(label, [](Win* w) { webkit_web_inspector_show(webkit_web_view_get_inspector(w->view)); });
  }
  Status close_devtools(const std::string& label) override {
    return with_window(label, [](Win* w) { webkit_web_inspector_close(webkit_web_view_get_inspector(w->view)); });
  }
  bool devtools_open(const std::string& label) override {
    return on_main(main_id, [&] {
      Win* w = find(label);
      return w && webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(w->view)) != nullptr;
    });
  }
  Status center(const std::string& label) override {
    return on_main(main_id, [&]() -> Status {
      Win* w = find(label);
      if (!w) return refused("window not found: " + label);
      GdkDisplay* d = gdk_display_get_default();
      GdkMonitor* m = nullptr;
      if (auto* gw = gtk_widget_get_window(w->window)) m = gdk_display_get_monitor_at_window(d, gw);
      if (!m) m = gdk_display_get_primary_monitor(d);
      if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
      if (!m) return refused("no monitor to centre on");
      GdkRectangle g{};
      gdk_monitor_get_geometry(m, &g);
      int ww = 0, wh = 0;
      gtk_window_get_size(GTK_WINDOW(w->window), &ww, &wh);
      gtk_window_move(GTK_WINDOW(w->window), g.x + (g.width - ww) / 2, g.y + (g.height - wh) / 2);
      return {};
    });
  }

  std::optional<Monitor> primary_monitor() override {
    return on_main(main_id, [&]() -> std::optional<Monitor> {
      GdkDisplay* d = gdk_display_get_default();
      GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
      if (!m) return std::nullopt;
      return monitor_of(m);
    });
  }

  std::vector<Monitor> available_monitors() override {
    return on_main(main_id, [&] {
      std::vector<Monitor> out;
      GdkDisplay* d = gdk_display_get_default();
      for (int i = 0; d && i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_of(gdk_display_get_monitor(d, i)));
      return out;
    });
  }

  Json window_op(const std::string& label, const std::string& op, const Json& args) override {
    std::optional<std::string> error;
    Json result;
    auto st = on_main(main_id, [&]() -> Status {
      Win* w = find(label);
      if (!w) return refused("window not found: " + label);
      auto* gw = GTK_WINDOW(w->window);
      if (op == "minimize") gtk_window_iconify(gw);
      else if (op == "maximize") { if (w->maximizable) gtk_window_maximize(gw); }
      else if (op == "unmaximize") gtk_window_unmaximize(gw);
      else if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
        else if (w->maximizable) gtk_window_maximize(gw);
      } else if (op == "is_maximized") result = static_cast<bool>(gtk_window_is_maximized(gw));
      else if (op == "is_minimized") {
        auto* gdkw = gtk_widget_get_window(w->window);
        result = gdkw && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
      } else if (op == "is_visible") result = static_cast<bool>(gtk_widget_get_visible(w->window));
      else if (op == "is_focused") result = static_cast<bool>(gtk_window_is_active(gw));
      else if (op == "is_fullscreen") {
        auto* gdkw = gtk_widget_get_window(w->window);
        result = gdkw && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      } else if (op == "is_decorated") result = static_cast<bool>(gtk_window_get_decorated(gw));
      else if (op == "is_maximizable") result = w->maximizable;
      else if (op == "title") result = gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "";
      else if (op == "close") gtk_window_close(gw);
      else if (op == "destroy") gtk_widget_destroy(w->window);
      else if (op == "hide") gtk_widget_hide(w->window);
      else if (op == "show") gtk_widget_show_all(w->window);
      else if (op == "set_focus") gtk_window_present(gw);
      else if (op == "set_title") {
        if (args.contains("title") && args["title"].is_string())
          gtk_window_set_title(gw, args["title"].get<std::string>().c_str());
      } else if (op == "start_dragging") {
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = gdk_display_get_default_seat(d);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(gw, 1, x, y, GDK_CURRENT_TIME);
      } else if (op == "current_monitor") {
        GdkDisplay* d = gdk_display_get_default();
        auto* gdkw = gtk_widget_get_window(w->window);
        GdkMonitor* m = d && gdkw ? gdk_display_get_monitor_at_window(d, gdkw) : nullptr;
        result = m ? monitor_json(monitor_of(m)) : Json();
      } else if (op == "cursor_position") {
        // Physical pixels of the screen, like the monitors.
        GdkDisplay* d = gdk_display_get_default();
        GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        int x = 0, y = 0;
        if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
        const int scale = gtk_widget_get_scale_factor(w->window);
        result = Json{{"x", x * scale}, {"y", y * scale}};
      } else if (op == "inner_position" || op == "outer_position" || op == "inner_size" || op == "outer_size") {
        // Positions and sizes in physical pixels. The windows are frameless,
        // so the outer frame differs from the content only by what the
        // window manager adds.
        const int scale = gtk_widget_get_scale_factor(w->window);
        auto* gdkw = gtk_widget_get_window(w->window);
        GdkRectangle frame{};
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_size(gw, &width, &height);
        if (gdkw) {
          gdk_window_get_origin(gdkw, &x, &y);
          gdk_window_get_frame_extents(gdkw, &frame);
        } else {
          gtk_window_get_position(gw, &x, &y);
          frame = GdkRectangle{x, y, width, height};
        }
        if (op == "inner_position") result = Json{{"x", x * scale}, {"y", y * scale}};
        else if (op == "outer_position") result = Json{{"x", frame.x * scale}, {"y", frame.y * scale}};
        else if (op == "inner_size") result = Json{{"width", width * scale}, {"height", height * scale}};
        else result = Json{{"width", frame.width * scale}, {"height", frame.height * scale}};
      } else if (op == "scale_factor") result = static_cast<double>(gtk_widget_get_scale_factor(w->window));
      // The page draws one light theme whatever the desktop's.
      else if (op == "theme") result = "light";
      else if (op == "is_always_on_top") {
        auto* gdkw = gtk_widget_get_window(w->window);
        result = gdkw && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_ABOVE) != 0;
      } else if (op == "is_closable") result = static_cast<bool>(gtk_window_get_deletable(gw));
      else if (op == "is_enabled") result = static_cast<bool>(gtk_widget_get_sensitive(w->window));
      // GTK has no way to forbid minimizing; the page minimizes the
      // frameless windows itself.
      else if (op == "is_minimizable") result = true;
      else if (op == "is_resizable") result = static_cast<bool>(gtk_window_get_resizable(gw));
      else return refused("unknown window operation: " + op);
      return {};
    });
    if (!st.ok()) throw Failure(st.error());
    return result;
  }

  Status build(const WindowSpec& spec) override {
    return on_main(main_id, [&]() -> Status {
      if (find(spec.label)) return refused("a window with label `" + spec.label + "` already exists");
      auto* w = new Win{};
      w->impl = this;
      w->label = spec.label;
      w->maximizable = spec.maximizable;

      WebKitUserContentManager* ucm = webkit_user_content_manager_new();
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "korbi", nullptr);
      g_signal_connect(ucm, "script-message-with-reply-received::korbi", G_CALLBACK(&Impl::on_message), w);
      std::string scripts = bootstrap_script(spec.label) + "\n" + dispatcher->page_scripts();
      WebKitUserScript* us = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, us);
      webkit_user_script_unref(us);

      // Under automation (tests only) every view can be driven.
      bool automated = options.automation;
      w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             ucm, "is-controlled-by-automation", automated, nullptr));
      g_object_unref(ucm);
      WebKitSettings* settings = webkit_web_view_get_settings(w->view);
      webkit_settings_set_enable_developer_extras(settings, TRUE);
      webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
      // The page is forms, tables and a few short fades: painting it on the
      // CPU, without compositing, looks the same and keeps the OpenGL stack
      // out of the web process (about 70 MB of the whole process tree where
      // OpenGL is a software rasterizer, as on machines without a GPU).
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      g_signal_connect(w->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), w);
      g_signal_connect(w->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), w);
      g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&Impl::on_page_gone), w);
      g_signal_connect(w->view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                               WebKitHitTestResult*, gpointer) -> gboolean {
                         return TRUE;  // no native context menu
                       }),
                       nullptr);
      g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer d) {
                         gtk_widget_destroy(static_cast<Win*>(d)->window);
                       }),
                       w);

      w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      auto* gw = GTK_WINDOW(w->window);
      gtk_window_set_title(gw, spec.title.c_str());
      gtk_window_set_decorated(gw, spec.decorations);
      gtk_window_set_default_size(gw, static_cast<int>(spec.width), static_cast<int>(spec.height));
      GdkGeometry geo{};
      geo.min_width = static_cast<int>(spec.min_width);
      geo.min_height = static_cast<int>(spec.min_height);
      gtk_window_set_geometry_hints(gw, nullptr, &geo, GDK_HINT_MIN_SIZE);
      gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
      gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
      g_signal_connect(w->window, "delete-event", G_CALLBACK(&Impl::on_delete), w);
      g_signal_connect(w->window, "destroy", G_CALLBACK(&Impl::on_destroy), w);
      windows[spec.label] = w;
      queue.open_window(spec.label);
      emit("korbi://window-created", Json{{"label", spec.label}});

      std::string uri = spec.url;
      if (uri.rfind("/", 0) == 0) uri = uri.substr(1);
      webkit_web_view_load_uri(w->view, (std::string(kOrigin) + "/" + uri).c_str());
      if (spec.fullscreen) gtk_window_fullscreen(gw);
      if (spec.visible) gtk_widget_show_all(w->window);
      else gtk_widget_realize(w->window);
      return {};
    });
  }

  // ---- signal handlers (main thread) --------------------------------------
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    auto* impl = w->impl;
    auto decision = impl->close_guard.request(w->label);
    if (decision.close_now) {
      impl->emit("korbi://close-requested", Json{{"label", w->label}});
      return FALSE;  // go on and destroy the window
    }
    if (decision.fresh) {
      impl->emit("korbi://close-requested", Json{{"label", w->label}, {"id", decision.id}});
      struct Limit {
        Impl* impl;
        std::string label;
        uint64_t id;
      };
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, kCloseAnswerLimitMs,
          [](gpointer p) -> gboolean {
            auto* l = static_cast<Limit*>(p);
            if (l->impl->close_guard.expire(l->label, l->id)) {
              korbi::log::write(korbi::log::Level::Warn, "app",
                                "Close request of window " + l->label + " was not answered in time; closing it");
              if (Win* target = l->impl->find(l->label)) gtk_widget_destroy(target->window);
            }
            return G_SOURCE_REMOVE;
          },
          new Limit{impl, w->label, decision.id}, [](gpointer p) { delete static_cast<Limit*>(p); });
    }
    return TRUE;  // the guarding page answers the request
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    auto* impl = w->impl;
    impl->windows.erase(w->label);
    impl->queue.close_window(w->label);
    impl->destroy_all(impl->close_guard.release(w->label, true));
    impl->emit("korbi://destroyed", Json{{"label", w->label}});
    const std::string label = w->label;
    delete w;
    impl->page_gone(label);
    if (impl->windows.empty()) {
      if (impl->loop) g_main_loop_quit(impl->loop);
    } else if (label == kMainWindow) {
      impl->main_window_gone();
    }
  }

  // The main window is gone: the application ends. The pages of the other
  // windows end it themselves once they have written what they hold (the
  // log window does when the main window goes); a page that stands still
  // cannot keep it running: once the limit has passed the loop ends.
  void main_window_gone() {
    if (!loop || main_gone_limit != 0) return;
    main_gone_limit = g_timeout_add(
        kSignalExitLimitMs,
        [](gpointer p) -> gboolean {
          auto* impl = static_cast<Impl*>(p);
          impl->main_gone_limit = 0;
          std::string rest;
          for (const auto& [label, w] : impl->windows) rest += (rest.empty() ? "" : ", ") + label;
          korbi::log::write(korbi::log::Level::Warn, "app",
                            "The main window is closed and the pages of window " + rest +
                                " did not end the application within " + std::to_string(kSignalExitLimitMs) +
                                " ms; ending it: what they held and had not written is lost");
          if (impl->loop) g_main_loop_quit(impl->loop);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      // Navigation stays inside the application's own page.
      if (!is_own_uri(uri) && !(uri && std::string(uri) == "about:blank")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // The window whose live page listens for the end and was not asked
  // before (a page asked that did not answer stands still): the main
  // window's first, else another's; "" when none does.
  std::string end_listener() const {
    std::string found;
    for (const auto& [label, w] : windows) {
      if (!w->page_alive || asked_before.count(label) || !queue.listened(label, kExitRequested)) continue;
      if (label == kMainWindow) return label;
      if (found.empty()) found = label;
    }
    return found;
  }

  // Asks the page that listens for the end to end the application after
  // `signal`; false when none listens.
  bool ask_to_end(const std::string& signal) {
    asked_to_end = end_listener();
    if (asked_to_end.empty()) return false;
    asked_before.insert(asked_to_end);
    korbi::log::write(korbi::log::Level::Info, "app",
                      "Asking the page of window " + asked_to_end + " to end the application");
    emit_to(asked_to_end, kExitRequested, Json{{"signal", signal}});
    return true;
  }

  // The page of window `label` is gone: when a signal asked it to end the
  // application, the next one is asked.
  void page_gone(const std::string& label) {
    if (signals && !asked_to_end.empty() && label == asked_to_end) signals->asked_page_gone();
  }

  static void on_page_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->page_alive = false;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                            : "the application ended it";
    korbi::log::write(korbi::log::Level::Error, "app",
                      "The web process of window " + w->label + " is gone (" + why + "): its page is lost");
    w->impl->page_gone(w->label);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (event == WEBKIT_LOAD_STARTED) w->page_alive = true;
    // A page that loads anew has forgotten the closes it guarded.
    if (event == WEBKIT_LOAD_STARTED) w->impl->destroy_all(w->impl->close_guard.release(w->label, false));
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) && w->impl->options.on_page_load)
      w->impl->options.on_page_load(w->label);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Win*>(data);
    auto* impl = w->impl;
    // Answers are built in the context of the incoming message.
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    webkit_script_message_reply_ref(reply);
    Reply answer([ctx, reply](bool ok, Json v) {
      std::string text = Json{{ok ? "ok" : "err", std::move(v)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
      post_main([ctx, reply, text = std::move(text)] {
        JSCValue* r = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, r);
        g_object_unref(r);
        webkit_script_message_reply_unref(reply);
        g_object_unref(ctx);
      });
    });

    Invoke call;
    call.caller.window = w->label;
    call.caller.local = is_own_uri(webkit_web_view_get_uri(w->view));
    call.reply = answer;
    char* raw = jsc_value_to_string(value);
    try {
      // Within the limits before anything else looks at it: a value nested
      // too deep would overflow the stack of whatever copies it next.
      auto msg = parse_json(raw ? raw : "", kMessageLimits);
      g_free(raw);
      raw = nullptr;
      if (!msg.is_object()) throw Failure(ErrorKind::InvalidInput, "expected an object {cmd, args}");
      auto cmd = msg.find("cmd");
      if (cmd == msg.end() || !cmd->is_string()) throw Failure(ErrorKind::InvalidInput, "`cmd` must be a text");
      call.cmd = cmd->get<std::string>();
      auto args = msg.find("args");
      call.args = args == msg.end() ? Json::object() : std::move(*args);
    } catch (const std::exception& e) {
      g_free(raw);
      answer.err(std::string("invalid command message: ") + e.what());
      return TRUE;
    }
    impl->dispatcher->dispatch(std::move(call));
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    std::optional<Asset> asset;
    if (impl->options.assets) asset = impl->options.assets(path);
    if (!asset) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_content_type(resp, asset->mime.c_str());
    webkit_uri_scheme_response_set_status(resp, 200, nullptr);
    if (!asset->headers.empty()) {
      SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      for (auto& [k, v] : asset->headers) soup_message_headers_append(h, k.c_str(), v.c_str());
      webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
    }
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }
};

GtkApp::GtkApp(GtkOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = std::move(options);
  std::error_code ec;
  impl_->exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  impl_->dispatcher = std::make_shared<Dispatcher>(*this);
}

GtkApp::~GtkApp() {
  impl_->dispatcher->drop_all();
  impl_->runtime.stop();
}

Dispatcher& GtkApp::dispatcher() { return *impl_->dispatcher; }

void GtkApp::set_assets(AssetLookup assets) { impl_->options.assets = std::move(assets); }

bool GtkApp::build(int* argc, char*** argv) {
  for (int i = 0; i < *argc; ++i) impl_->argv.emplace_back((*argv)[i]);
  if (!gtk_init_check(argc, argv)) return false;
  impl_->main_id = std::this_thread::get_id();
  // One context for every window, so windows share storage and can talk
  // over BroadcastChannel.
  impl_->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl_->context, kScheme, &Impl::on_scheme_request, impl_.get(), nullptr);
  auto* sm = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  if (impl_->options.automation) {
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer d) {
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d2) -> WebKitWebView* {
                                          auto* impl = static_cast<Impl*>(d2);
                                          Win* w = impl->find(kMainWindow);
                                          return w ? w->view : nullptr;
                                        }),
                                        d);
                     }),
                     impl_.get());
  }
  impl_->dispatcher->setup_all();
  return true;
}

int GtkApp::run() {
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  // The ready hook comes before anything else the loop has to do, so the
  // main window exists before any request (an automation session among
  // them) is served.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer d) -> gboolean {
        auto* impl = static_cast<Impl*>(d);
        if (impl->options.on_ready) impl->options.on_ready(*impl->self);
        return G_SOURCE_REMOVE;
      },
      impl_.get(), nullptr);
  std::string signal;  // the termination signal received in the loop; "" when none
  {
    // A termination signal asks the page that listens for the end to end the
    // application as a close does ("korbi://exit-requested" {signal}); it
    // writes what the pages hold and ends it, or the loop ends after the
    // limit. Where no page listens, nothing is held: the loop ends at once.
    Impl* impl = impl_.get();
    ExitSignals signals(
        {[impl](const std::string& name) { return impl->ask_to_end(name); },
         [impl] {
           if (impl->loop) g_main_loop_quit(impl->loop);
         }},
        kSignalExitLimitMs);
    impl_->signals = &signals;
    g_main_loop_run(impl_->loop);
    impl_->signals = nullptr;
    if (impl_->main_gone_limit != 0) g_source_remove(impl_->main_gone_limit);
    impl_->main_gone_limit = 0;
    signal = signals.received();
  }
  // What the pages held is written (or given up) by now: a signal from here
  // on ends the process where it stands, also a shutdown that hangs.
  unblock_exit_signals();
  g_main_loop_unref(impl_->loop);
  impl_->loop = nullptr;
  // The calls still queued run now (a restart asked for among them): a
  // signal received in the loop wins over any restart.
  const bool restart = impl_->run_end.close(signal);
  impl_->dispatcher->drop_all();
  if (restart && !impl_->argv.empty()) {
    // The new process inherits no descriptor: neither ours nor those the
    // libraries opened. It starts with the termination signals blocked, as
    // it blocks them itself first thing anyway: one sent from here on waits
    // for its signal watch, which ends it at once while no page listens.
    mark_descriptors_cloexec();
    block_exit_signals();
    std::vector<char*> args;
    for (auto& a : impl_->argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(impl_->exe.empty() ? "/proc/self/exe" : impl_->exe.c_str(), args.data());
  }
  return impl_->exit_code;
}

EventSink& GtkApp::events() { return *impl_; }
Runtime& GtkApp::runtime() { return impl_->runtime; }
Windows& GtkApp::windows() { return *impl_; }

std::filesystem::path GtkApp::exe_path() { return impl_->exe; }

void GtkApp::exit(int code) {
  post_main([impl = impl_.get(), code] {
    impl->exit_code = code;
    if (impl->loop) g_main_loop_quit(impl->loop);
  });
}

void GtkApp::restart() {
  post_main([impl = impl_.get()] {
    impl->run_end.ask_restart();
    if (impl->loop) g_main_loop_quit(impl->loop);
  });
}

std::string GtkApp::runtime_name() const { return "WebKitGTK " + webview_runtime_version(); }

std::string webview_runtime_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

namespace {

// A dialog on screen and the call that waits for its answer.
struct OpenDialog {
  std::string kind;
  bool multiple = false;
  Reply reply;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* d = static_cast<OpenDialog*>(data);
  Json result;
  if (d->kind == "confirm" || d->kind == "ask") {
    result = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  } else if ((d->kind == "open" || d->kind == "save") && response == GTK_RESPONSE_ACCEPT) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (d->multiple) {
      result = Json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* i = files; i; i = i->next) {
        result.push_back(utf8_lossy(static_cast<char*>(i->data)));
        g_free(i->data);
      }
      g_slist_free(files);
    } else if (char* f = gtk_file_chooser_get_filename(chooser)) {
      result = utf8_lossy(f);
      g_free(f);
    }
  }
  d->reply.ok(std::move(result));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void GtkApp::dialog(const std::string& kind, const Json& args, Reply reply) {
  if (auto answer = queued_dialog_answer(impl_->options.automation, kind, args)) {
    reply.ok(std::move(*answer));
    return;
  }
  auto text = [args](const char* key, const std::string& def = "") {
    return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : def;
  };
  auto flag = [args](const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
  };
  if (kind != "message" && kind != "confirm" && kind != "ask" && kind != "open" && kind != "save") {
    reply.fail({ErrorKind::InvalidInput, "unknown dialog: " + kind});
    return;
  }
  // Shown by the main loop, answered from its response: no thread waits for
  // the user, and the loop goes on serving the windows meanwhile.
  post_main([impl = impl_.get(), kind, args, text, flag, reply]() mutable {
    GtkWindow* parent = nullptr;
    for (auto& [l, w] : impl->windows)
      if (gtk_window_is_active(GTK_WINDOW(w->window)) || !parent) parent = GTK_WINDOW(w->window);
    GtkWidget* d = nullptr;
    auto* open = new OpenDialog{kind, false, reply};
    if (kind == "message" || kind == "confirm" || kind == "ask") {
      auto k = text("kind", "info");
      GtkMessageType type = k == "error" ? GTK_MESSAGE_ERROR : k == "warning" ? GTK_MESSAGE_WARNING
                            : kind == "message"                   ? GTK_MESSAGE_INFO
                                                                  : GTK_MESSAGE_QUESTION;
      GtkButtonsType buttons = kind == "message" ? GTK_BUTTONS_OK : kind == "ask" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL;
      d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", text("message").c_str());
      gtk_window_set_title(GTK_WINDOW(d), text("title", "Velantor").c_str());
    } else {
      bool save = kind == "save";
      bool directory = flag("directory");
      open->multiple = flag("multiple") && !save;
      GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
      d = gtk_file_chooser_dialog_new(text("title", save ? "Save" : "Open").c_str(), parent, action, "_Cancel",
                                      GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(d), TRUE);
      auto* chooser = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_select_multiple(chooser, open->multiple);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      auto def = text("defaultPath");
      if (!def.empty()) {
        std::filesystem::path p(def);
        if (save) {
          if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
          gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else {
          gtk_file_chooser_set_current_folder(chooser, def.c_str());
        }
      }
      if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
        for (auto& f : args["filters"]) {
          if (!f.is_object()) continue;
          GtkFileFilter* filter = gtk_file_filter_new();
          gtk_file_filter_set_name(filter, f.contains("name") && f["name"].is_string()
                                               ? f["name"].get<std::string>().c_str()
                                               : "Files");
          if (f.contains("extensions") && f["extensions"].is_array())
            for (auto& e : f["extensions"])
              if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          gtk_file_chooser_add_filter(chooser, filter);
        }
      }
    }
    g_signal_connect_data(d, "response", G_CALLBACK(on_dialog_response), open,
                          [](gpointer p, GClosure*) { delete static_cast<OpenDialog*>(p); }, GConnectFlags(0));
    gtk_widget_show_all(d);
  });
}

void GtkApp::open_external(const std::string& url) {
  // No shell is involved: the address goes to the desktop's default handler.
  std::string error;
  if (!open_with_default_handler(url, error))
    throw Failure(ErrorKind::Unavailable, "failed to open " + url + ": " + error);
}

}  // namespace korbi
