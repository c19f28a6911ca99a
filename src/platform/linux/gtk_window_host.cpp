#include "platform/linux/gtk_window_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "core/threads.h"
#include "platform/linux/extension.h"
#include "platform/linux/page_scripts.h"
#include "platform/linux/webkit_context.h"
#include "platform/linux/webkit_scheme.h"
#include "platform/linux/x11_window.h"

namespace pimbrel::platform::linux_desktop {
namespace {
gboolean run_posted(gpointer p) {
  (*static_cast<std::function<void()>*>(p))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer p) { delete static_cast<std::function<void()>*>(p); }

Result<void> no_window(std::string_view label) { return fail(fmt::format("gtk: no window '{}'", label)); }

template <class Instance, class Handler>
void connect(HostedWindow& w, Instance* instance, const char* signal, Handler handler) {
  gulong id = g_signal_connect(instance, signal, G_CALLBACK(handler), &w);
  w.handlers.emplace_back(instance, id);
}

void disconnect_all(HostedWindow& w) {
  for (auto [instance, id] : w.handlers) g_signal_handler_disconnect(instance, id);
  w.handlers.clear();
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The bridge posts JSON texts; anything else is not a message of ours.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  w->host->page_message(*w, std::move(message));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<HostedWindow*>(p)->host->page_committed(*static_cast<HostedWindow*>(p));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  return decide_policy(decision, type, w->config.label, w->host_scheme_prefix);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // the pages draw their own menus; the engine's (reload, inspect) stays away
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  log::line("webview", fmt::format("webkit: the page process of window {} ended ({})", w->config.label,
                                   reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory"));
}

void on_destroy(GtkWidget*, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  w->host->window_destroyed(*w);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  w->host->window_state_changed(*w, event);
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  w->host->window_mapped(*w);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  // TRUE keeps the window: its owner took the request and hides or closes it itself.
  return w->host->window_event(*w, WindowEvent::close_requested) ? TRUE : FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  w->answers.configured({event->width, event->height});
  w->host->window_configured();
  // Configure also comes for every move; only a new size is news to the owner.
  if (event->width != w->reported_size.w || event->height != w->reported_size.h) {
    w->reported_size = {event->width, event->height};
    w->host->window_event(*w, WindowEvent::resized);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  w->host->window_event(*w, WindowEvent::focus_gained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  w->host->window_event(*w, WindowEvent::focus_lost);
  return FALSE;
}

// NOTE: our handlers run before the view's own (they are connected, the view's are class
// handlers) and stop the emission, so the engine never sees a drag we take: it would otherwise
// open the dropped file in place of the page.
gboolean on_drag_motion(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  return w->host->drag_motion(*w, view, drag, time) ? TRUE : FALSE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext*, guint, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  if (w->host->drag_left(*w)) g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* view, GdkDragContext* drag, gint, gint, guint time, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  return w->host->drag_dropped(*w, view, drag, time) ? TRUE : FALSE;
}

void on_drag_data_received(GtkWidget* view, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint time,
                           gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  if (w->host->drag_data(*w, drag, data, time)) g_signal_stop_emission_by_name(view, "drag-data-received");
}

void on_scale_factor(GObject*, GParamSpec*, gpointer p) {
  auto* w = static_cast<HostedWindow*>(p);
  w->host->scale_changed(*w);
}

void apply_size_bounds(GtkWindow* window, const WindowConfig& config) {
  GdkGeometry hints{};
  int mask = 0;
  if (config.min_size_log) {
    hints.min_width = std::max(config.min_size_log->w, 1);
    hints.min_height = std::max(config.min_size_log->h, 1);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_size_log) {
    // Crossed bounds: the minimum wins, so the window keeps a usable size.
    hints.max_width = std::max(config.max_size_log->w, mask ? hints.min_width : 1);
    hints.max_height = std::max(config.max_size_log->h, mask ? hints.min_height : 1);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}
}  // namespace

Result<std::unique_ptr<GtkWindowHost>> GtkWindowHost::open(const DesktopInit& init) {
  // The layer speaks X11 (input shapes, window states); a Wayland session runs it through XWayland.
  gdk_set_allowed_backends("x11");
  reserve_script_tier_switches();
  // The toolkit's accessibility bridge is loaded: screen readers see the program's windows. The
  // privacy guard's reader speaks to the accessibility bus on a connection of its own, so the
  // bridge's process-wide client and the reader never share state.
  bool opened = gtk_init_check(nullptr, nullptr);
  if (!opened) {
    const char* display = std::getenv("DISPLAY");
    return fail(fmt::format("gtk: cannot open the display '{}'", display ? display : ""));
  }
  return std::unique_ptr<GtkWindowHost>(new GtkWindowHost(init));
}

GtkWindowHost::GtkWindowHost(const DesktopInit& init) : init_(init), main_thread_(std::this_thread::get_id()) {
  context_ = make_web_context(init_);
  scheme_ = std::make_unique<SchemeServer>(context_, init_.scheme, init_.assets, init_.plaza_origin);
  download_gate_.own_blobs = "blob:" + scheme_->page_uri("");
  download_gate_.saver_of = [this](WebKitWebView* view) {
    if (view == nullptr) return std::string();
    for (std::string_view label : {"menu", "cat-studio"})
      if (const HostedWindow* w = find(label); w != nullptr && w->view == view) return std::string(label);
    return std::string();
  };
  download_gate_.report = [this](const std::string& label, const SavedFile& file) { report_saved_file(label, file); };
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), &download_gate_);
  if (make_extension) extension_ = make_extension();
  if (const char* display = std::getenv("DISPLAY"); display && *display) input_capture_ = make_x11_input_capture(display);
  has_shape_extension_ = x11::has_shape_extension(gdk_display_get_default());
  shape_event_base_ = x11::shape_event_base(gdk_display_get_default());
  if (has_shape_extension_ && shape_event_base_ >= 0) {
    gdk_window_add_filter(nullptr, &GtkWindowHost::on_x_event, this);
    shape_changes_counted_ = true;
  }
}

GdkFilterReturn GtkWindowHost::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer p) {
  auto* host = static_cast<GtkWindowHost*>(p);
  if (x11::is_input_shape_change(host->shape_event_base_, xevent)) host->note_window_change();
  return GDK_FILTER_CONTINUE;
}

void GtkWindowHost::set_raw_post_handler(RawPostHandler handler) {
  scheme_->set_raw_posts(
      [this](WebKitWebView* view) {
        for (const auto& [label, w] : windows_)
          if (w->view == view) return label;
        return std::string();
      },
      std::move(handler));
}

GtkWindowHost::~GtkWindowHost() {
  layered_.destroy();
  if (shape_event_base_ >= 0 && has_shape_extension_) gdk_window_remove_filter(nullptr, &GtkWindowHost::on_x_event, this);
  // Handlers go first so that no callback reaches a listener or a host being torn down.
  for (auto& [label, w] : windows_) {
    disconnect_all(*w);
    gtk_widget_destroy(GTK_WIDGET(w->window));
    g_object_unref(w->content);
  }
  windows_.clear();
  scheme_.reset();
  if (context_) g_object_unref(context_);
}

void GtkWindowHost::assert_main_thread() const { assert(is_main_thread() && "window calls belong on the main thread"); }

int GtkWindowHost::run() {
  assert_main_thread();
  if (quit_before_run_) return exit_code_;
  running_ = true;
  gtk_main();
  running_ = false;
  loop_ended_ = true;
  return exit_code_;
}

void GtkWindowHost::quit(int code) {
  exit_code_ = code;
  post([this] {
    if (gtk_main_level() > 0) gtk_main_quit();
    else quit_before_run_ = true;
  });
}

void GtkWindowHost::serve_posts_during(std::function<void()> work) {
  assert_main_thread();
  std::atomic<bool> ended{false};
  std::jthread worker = threads::start_named("pimbrel-stop-servers", [&] {
    work();
    ended.store(true);
    post([] {});  // wakes the iteration below, which then sees `ended`
  });
  if (!worker.joinable()) return work();  // no thread to be had: stop here, as before
  while (!ended.load()) g_main_context_iteration(nullptr, TRUE);
  worker.join();
}

void GtkWindowHost::lend_emitter(Emit emit) {
  if (extension_) extension_->set_emitter(std::move(emit));
}

void GtkWindowHost::post(std::function<void()> fn) {
  // An idle source rather than g_main_context_invoke(): that one runs at once when called on
  // the main thread, which would reorder posts made from there.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

void GtkWindowHost::send(std::string_view label, std::string message) {
  post([this, label = std::string(label), text = receive_text(message)] {
    if (label.empty()) {
      for (auto& [_, w] : windows_) deliver(*w, text);
    } else if (HostedWindow* w = find(label)) {
      deliver(*w, text);
    }
  });
}

void GtkWindowHost::deliver(HostedWindow& w, const std::string& text) {
  // Before the first commit there is no document to run in; the message would be lost anyway.
  if (!w.committed) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, receive_argument, g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(w.view, receive_body.data(), static_cast<gssize>(receive_body.size()),
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

std::string GtkWindowHost::page_start_script(const std::string& label, bool relayed) const {
  std::optional<std::string> bridge;
  if (init_.assets) {
    if (auto asset = init_.assets->get(bridge_asset)) bridge = std::move(asset->bytes);
  }
  return linux_desktop::page_start_script(label, bridge, relayed);
}

Result<void> GtkWindowHost::open_window(const WindowConfig& config) {
  note_window_change();
  assert_main_thread();
  if (config.label.empty()) return fail("gtk: a window needs a label");
  if (find(config.label)) return fail(fmt::format("gtk: a window '{}' is open already", config.label));
  if (config.size_log.w <= 0 || config.size_log.h <= 0) return fail(fmt::format("gtk: window '{}' has no size", config.label));

  auto hosted = std::make_unique<HostedWindow>();
  HostedWindow& w = *hosted;
  w.config = config;
  w.host = this;
  w.host_scheme_prefix = scheme_->page_uri("");
  w.keep_above = config.always_on_top;

  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWidget* win = GTK_WIDGET(w.window);
  gtk_window_set_title(w.window, config.title.c_str());
  if (config.transparent) {
    // An RGBA visual is what lets the compositor show the desktop through the page's clear parts.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  gtk_window_set_decorated(w.window, config.decorations);
  gtk_window_set_keep_above(w.window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(w.window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(w.window, config.skip_taskbar);
  gtk_window_set_resizable(w.window, config.resizable);
  gtk_window_set_focus_on_map(w.window, config.focused);
  gtk_window_set_accept_focus(w.window, config.focusable);
  gtk_window_set_default_size(w.window, config.size_log.w, config.size_log.h);
  apply_size_bounds(w.window, config);
  // A window that cannot be resized takes its size from its request.
  if (!config.resizable) gtk_widget_set_size_request(win, config.size_log.w, config.size_log.h);
  if (config.position) {
    int scale = gtk_widget_get_scale_factor(win);
    gtk_window_move(w.window, config.position->x / scale, config.position->y / scale);
  } else if (config.centred) {
    gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
  }

  w.content = webkit_user_content_manager_new();
  connect(w, w.content, "script-message-received::pimbrel", on_script_message);
  // NOTE: a handler of the default world is reachable from every frame of the page, a sandboxed
  // one included (window.webkit is there and its posts arrive past every check of the page), so
  // a sealed window keeps it in a world of its own, where only the top document's relay runs.
  const char* world = config.sealed_frames ? channel_world : nullptr;
  if (world) {
    webkit_user_content_manager_register_script_message_handler_in_world(w.content, message_handler.data(), world);
    std::string relay = relay_script(relay_event, message_handler);
    WebKitUserScript* relay_user = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(w.content, relay_user);
    webkit_user_script_unref(relay_user);
  } else {
    webkit_user_content_manager_register_script_message_handler(w.content, message_handler.data());
  }
  std::string start = page_start_script(config.label, world != nullptr);
  WebKitUserScript* script = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  if (extension_) extension_->attach(w.content, config.label, world);

  // The view's web process is started for it here and takes the environment as it is now; a
  // window without the optimising tiers gets the switches for that start alone (see optimising_jit).
  ScriptTierSwitch tier(config.optimising_jit);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                        w.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  const WebviewAims& aims = init_.webview;
  webkit_settings_set_media_playback_requires_user_gesture(settings, !aims.media_without_gesture);
  webkit_settings_set_enable_webgl(settings, aims.webgl);
  webkit_settings_set_hardware_acceleration_policy(settings, aims.hardware_acceleration == "never"
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                             : aims.hardware_acceleration == "always"
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  if (extension_ && extension_->page_console_to_stdout())
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (!config.accelerated_canvas) set_engine_feature(settings, "CanvasUsesAcceleratedDrawing", false);
  if (config.sealed_frames) {
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
  }
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  } else if (aims.default_background_argb) {
    // A clear window keeps its clear background: the colour is for what shows before a page paints.
    std::uint32_t argb = *aims.default_background_argb;
    GdkRGBA colour{((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0,
                   ((argb >> 24) & 0xff) / 255.0};
    webkit_web_view_set_background_color(w.view, &colour);
  }
  if (!config.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(w.view));
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

  connect(w, w.view, "load-changed", on_load_changed);
  connect(w, w.view, "decide-policy", on_decide_policy);
  connect(w, w.view, "context-menu", on_context_menu);
  connect(w, w.view, "web-process-terminated", on_web_process_terminated);
  connect(w, win, "destroy", on_destroy);
  connect(w, win, "window-state-event", on_window_state);
  connect(w, win, "map-event", on_map);
  connect(w, win, "delete-event", on_delete);
  connect(w, win, "configure-event", on_configure);
  connect(w, win, "focus-in-event", on_focus_in);
  connect(w, win, "focus-out-event", on_focus_out);
  connect(w, win, "notify::scale-factor", on_scale_factor);
  if (config.drag_drop) {
    connect(w, w.view, "drag-motion", on_drag_motion);
    connect(w, w.view, "drag-leave", on_drag_leave);
    connect(w, w.view, "drag-drop", on_drag_drop);
    connect(w, w.view, "drag-data-received", on_drag_data_received);
  }

  std::string uri = scheme_->page_uri(config.page);
  windows_.emplace(config.label, std::move(hosted));
  webkit_web_view_load_uri(w.view, uri.c_str());
  tier.restore();
  if (config.visible && config.held_until_drawn) {
    // Out of sight until the page has drawn (the compositor shows nothing of a window at opacity
    // 0), yet mapped: an unmapped view would draw no frame to be revealed with.
    gtk_widget_set_opacity(win, 0.0);
    w.held = true;
    w.reveal_timer = g_timeout_add(
        held_reveal_limit_ms,
        [](gpointer p) -> gboolean {
          auto* hw = static_cast<HostedWindow*>(p);
          hw->reveal_timer = 0;
          hw->host->reveal_window(*hw);
          return G_SOURCE_REMOVE;
        },
        &w);
  }
  if (config.transparent) {
    gtk_widget_realize(win);
    x11::clear_background(w.window);
  }
  if (config.visible) gtk_widget_show_all(win);
  else gtk_widget_show(GTK_WIDGET(w.view));
  // The place given before the map is only a hint the manager may override; once mapped it is a
  // request it follows. The size was the window's from the start: no resize follows the map.
  if (config.visible && config.position) {
    int scale = std::max(1, gtk_widget_get_scale_factor(win));
    gtk_window_move(w.window, config.position->x / scale, config.position->y / scale);
  }
  return {};
}

void GtkWindowHost::reveal_window(HostedWindow& w) {
  if (!w.held) return;
  w.held = false;
  if (w.reveal_timer) g_source_remove(w.reveal_timer);
  w.reveal_timer = 0;
  gtk_widget_set_opacity(GTK_WIDGET(w.window), 1.0);
}

Result<void> GtkWindowHost::reveal(std::string_view label) {
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  reveal_window(*w);
  return {};
}

void GtkWindowHost::page_message(HostedWindow& w, std::string text) {
  // After the loop the set-up's services are being stopped on another thread while the last
  // turns serve posted work: a page message now would run a command against them.
  if (loop_ended_) return;
  // Only our own pages speak to the native side, whatever a frame or a stray load might try.
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !std::string_view(uri).starts_with(w.host_scheme_prefix)) {
    log::line("bridge", fmt::format("window {}: message from a page of another origin dropped", w.config.label));
    return;
  }
  // The listener may close this very window; nothing of w is touched after the call.
  std::string label = w.config.label;
  if (PageListener* l = listener()) l->on_page_message(label, text);
}

void GtkWindowHost::page_committed(HostedWindow& w) {
  w.committed = true;
  // A new document replaces the old one at commit, before any of its scripts run: the old
  // page's subscriptions end here, not at the end of the load, when the new page's would be
  // lost with them.
  std::string label = w.config.label;
  if (PageListener* l = listener()) l->on_page_loaded(label);
}

void GtkWindowHost::window_destroyed(HostedWindow& w) {
  note_window_change();
  if (w.reveal_timer) g_source_remove(w.reveal_timer);
  w.reveal_timer = 0;
  disconnect_all(w);
  g_object_unref(w.content);
  std::string label = w.config.label;
  windows_.erase(label);  // w is gone from here on
  if (PageListener* l = listener()) l->on_window_closed(label);
}

void GtkWindowHost::window_state_changed(HostedWindow& w, GdkEventWindowState* event) {
  // The above and minimised states are what stack_facts() reads.
  note_window_change();
  // HACK(window managers): some drop the above state when another window goes full screen or
  // when ours is shown again; a pet that sinks behind other windows is lost to the user.
  if ((event->changed_mask & GDK_WINDOW_STATE_ABOVE) && !(event->new_window_state & GDK_WINDOW_STATE_ABOVE) &&
      w.keep_above && !w.yielded)
    x11::request_above(w.window);
}

bool GtkWindowHost::window_event(HostedWindow& w, WindowEvent event) {
  // The handler may close this very window; nothing of w is touched after the call.
  std::string label = w.config.label;
  return report_window_event(label, event);
}

void GtkWindowHost::scale_changed(HostedWindow& w) {
  std::string label = w.config.label;
  report_scale_change(label);
}

void GtkWindowHost::window_mapped(HostedWindow& w) {
  // From now on another program's change of this window's input shape is counted like ours.
  if (shape_changes_counted_.load() && !x11::watch_shape_changes(w.window)) shape_changes_counted_ = false;
  note_window_change();
  if (w.keep_above && !w.yielded) x11::request_above(w.window);
}

HostedWindow* GtkWindowHost::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

const HostedWindow* GtkWindowHost::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkWindowHost::has_window(std::string_view label) const {
  assert_main_thread();
  return find(label) != nullptr;
}

std::vector<std::string> GtkWindowHost::window_labels() const {
  assert_main_thread();
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

Result<void> GtkWindowHost::close_window(std::string_view label) {
  note_window_change();
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  gtk_widget_destroy(GTK_WIDGET(w->window));  // the destroy handler forgets the window
  return {};
}

Result<void> GtkWindowHost::set_visible(std::string_view label, bool visible) {
  note_window_change();
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  // NOTE: a window the manager maps anew is placed by its own rule (openbox: the middle of the
  // screen), so a shown window is put back where it was hidden.
  if (visible) {
    std::optional<Point> back;
    if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) back = w->hidden_at;
    w->hidden_at.reset();
    if (back) gtk_window_move(w->window, back->x, back->y);
    gtk_widget_show_all(GTK_WIDGET(w->window));
    // The move before the map is only a hint the manager may override; once mapped it is a
    // request it follows.
    if (back) gtk_window_move(w->window, back->x, back->y);
  } else {
    if (gtk_widget_get_visible(GTK_WIDGET(w->window))) {
      gint x = 0, y = 0;
      gtk_window_get_position(w->window, &x, &y);
      w->hidden_at = Point{x, y};
    }
    gtk_widget_hide(GTK_WIDGET(w->window));
  }
  return {};
}

Result<bool> GtkWindowHost::is_visible(std::string_view label) const {
  assert_main_thread();
  const HostedWindow* w = find(label);
  if (!w) return fail(fmt::format("gtk: no window '{}'", label));
  return gtk_widget_get_visible(GTK_WIDGET(w->window)) != FALSE;
}

Result<bool> GtkWindowHost::ignores_pointer(std::string_view label) const {
  assert_main_thread();
  const HostedWindow* w = find(label);
  if (!w) return fail(fmt::format("gtk: no window '{}'", label));
  auto empty = x11::input_shape_empty(w->window);
  if (!empty) return fail("x11: the window's input shape cannot be read");
  return *empty;
}

Result<bool> GtkWindowHost::under_pointer(std::string_view label) const {
  assert_main_thread();
  const HostedWindow* w = find(label);
  if (!w) return fail(fmt::format("gtk: no window '{}'", label));
  auto over = x11::under_pointer(w->window);
  if (!over) return fail("x11: the window under the pointer cannot be read");
  return *over;
}

Result<void> GtkWindowHost::set_always_on_top(std::string_view label, bool on_top) {
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  w->keep_above = on_top;
  w->yielded = false;
  gtk_window_set_keep_above(w->window, on_top);
  return {};
}

Result<Rect> GtkWindowHost::outer_rect(std::string_view label) const {
  assert_main_thread();
  const HostedWindow* w = find(label);
  if (!w) return fail(fmt::format("gtk: no window '{}'", label));
  if (auto asked = w->answers.latest(g_get_monotonic_time())) return *asked;
  return placed_rect(*w);
}

// The window's place as the window system reports it now (physical pixels).
Rect GtkWindowHost::placed_rect(const HostedWindow& w) const {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w.window, &x, &y);
  gtk_window_get_size(w.window, &width, &height);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
  return Rect{x * scale, y * scale, width * scale, height * scale};
}

// Records a placement request: the rectangle asked for, built on the newest request still
// waiting for its answer (or on the window's place when none is).
void GtkWindowHost::ask_placement(HostedWindow& w, const std::function<void(Rect&)>& change) {
  gint64 now = g_get_monotonic_time();
  int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
  Rect placed = placed_rect(w);
  Rect asked = w.answers.latest(now).value_or(placed);
  change(asked);
  w.answers.ask({placed.w / scale, placed.h / scale}, asked, {(asked.w + scale - 1) / scale, (asked.h + scale - 1) / scale},
                now);
}

Result<void> GtkWindowHost::set_position(std::string_view label, Point physical) {
  note_window_change();
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  ask_placement(*w, [&](Rect& r) {
    r.x = physical.x;
    r.y = physical.y;
  });
  w->hidden_at.reset();  // the program's own placement wins over where it was hidden
  gtk_window_move(w->window, physical.x / scale, physical.y / scale);
  return {};
}

Result<void> GtkWindowHost::set_title(std::string_view label, std::string_view title) {
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  w->config.title = std::string(title);
  gtk_window_set_title(w->window, w->config.title.c_str());
  return {};
}

Result<void> GtkWindowHost::set_size_bounds(std::string_view label, std::optional<Size> min_log, std::optional<Size> max_log) {
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  w->config.min_size_log = min_log;
  w->config.max_size_log = max_log;
  if (!min_log && !max_log) gtk_window_set_geometry_hints(w->window, nullptr, nullptr, GdkWindowHints(0));
  else apply_size_bounds(w->window, w->config);
  return {};
}

Result<void> GtkWindowHost::set_size(std::string_view label, Size physical) {
  note_window_change();
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  if (physical.w <= 0 || physical.h <= 0) return fail("gtk: a window size must be positive");
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
  int lw = (physical.w + scale - 1) / scale, lh = (physical.h + scale - 1) / scale;
  ask_placement(*w, [&](Rect& r) {
    r.w = physical.w;
    r.h = physical.h;
  });
  if (!w->config.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->window), lw, lh);
  gtk_window_resize(w->window, lw, lh);
  return {};
}

Result<double> GtkWindowHost::scale_factor(std::string_view label) const {
  assert_main_thread();
  const HostedWindow* w = find(label);
  if (!w) return fail(fmt::format("gtk: no window '{}'", label));
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
}

Result<void> GtkWindowHost::focus(std::string_view label) {
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  if (!w->config.focusable) return fail(fmt::format("gtk: window '{}' does not take the focus", label));
  gtk_window_present(w->window);
  return {};
}

Result<void> GtkWindowHost::evaluate_script(std::string_view label, std::string_view script) {
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

Result<void> GtkWindowHost::start_dragging(std::string_view label) {
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (!gdk) return fail(fmt::format("gtk: window '{}' is not shown", label));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  int x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &mask);
  // The page asks on mouse-down; by the time the request is here the button is normally still
  // held. A move begun without one would leave the window manager moving until the next click.
  int button = (mask & GDK_BUTTON1_MASK) ? 1 : (mask & GDK_BUTTON2_MASK) ? 2 : (mask & GDK_BUTTON3_MASK) ? 3 : 0;
  if (button == 0) return fail("gtk: no mouse button is held to drag the window with");
  gtk_window_begin_move_drag(w->window, button, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkWindowHost::start_resize_dragging(std::string_view label, ResizeEdge edge) {
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (!gdk) return fail(fmt::format("gtk: window '{}' is not shown", label));
  if (!gtk_window_get_resizable(w->window)) return fail(fmt::format("gtk: window '{}' is not resizable", label));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
  int x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &mask);
  int button = (mask & GDK_BUTTON1_MASK) ? 1 : 0;
  if (button == 0) return fail("gtk: no mouse button is held to resize the window with");
  GdkWindowEdge e = GDK_WINDOW_EDGE_SOUTH_EAST;
  switch (edge) {
    case ResizeEdge::north: e = GDK_WINDOW_EDGE_NORTH; break;
    case ResizeEdge::south: e = GDK_WINDOW_EDGE_SOUTH; break;
    case ResizeEdge::east: e = GDK_WINDOW_EDGE_EAST; break;
    case ResizeEdge::west: e = GDK_WINDOW_EDGE_WEST; break;
    case ResizeEdge::north_west: e = GDK_WINDOW_EDGE_NORTH_WEST; break;
    case ResizeEdge::north_east: e = GDK_WINDOW_EDGE_NORTH_EAST; break;
    case ResizeEdge::south_west: e = GDK_WINDOW_EDGE_SOUTH_WEST; break;
    case ResizeEdge::south_east: e = GDK_WINDOW_EDGE_SOUTH_EAST; break;
  }
  // Sent to the window manager as _NET_WM_MOVERESIZE; it follows the pointer until release.
  gtk_window_begin_resize_drag(w->window, e, button, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkWindowHost::do_set_input_region(std::string_view label, std::optional<std::span<const Rect>> rects) {
  note_window_change();
  assert_main_thread();
  HostedWindow* w = find(label);
  if (!w) return no_window(label);
  if (!has_shape_extension_) return fail("x11: the X server has no SHAPE extension");
  GtkWidget* win = GTK_WIDGET(w->window);
  if (!rects) {
    gtk_widget_input_shape_combine_region(win, nullptr);
    return {};
  }
  // NOTE: an empty region makes the whole window click-through.
  int scale = gtk_widget_get_scale_factor(win);
  cairo_region_t* region = cairo_region_create();
  for (const Rect& r : *rects) {
    if (r.empty()) continue;
    int x0 = static_cast<int>(std::floor(double(r.x) / scale)), y0 = static_cast<int>(std::floor(double(r.y) / scale));
    int x1 = static_cast<int>(std::ceil(double(r.right()) / scale)), y1 = static_cast<int>(std::ceil(double(r.bottom()) / scale));
    cairo_rectangle_int_t cr{x0, y0, x1 - x0, y1 - y0};
    cairo_region_union_rectangle(region, &cr);
  }
  gtk_widget_input_shape_combine_region(win, region);
  cairo_region_destroy(region);
  return {};
}
}  // namespace pimbrel::platform::linux_desktop
