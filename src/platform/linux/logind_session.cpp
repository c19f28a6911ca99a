#include "platform/linux/logind_session.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/glib_loop_thread.h"

namespace pimbrel::platform::linux_desktop {
namespace {
constexpr const char* logind_name = "org.freedesktop.login1";
constexpr const char* manager_path = "/org/freedesktop/login1";
constexpr const char* manager_iface = "org.freedesktop.login1.Manager";
constexpr const char* session_iface = "org.freedesktop.login1.Session";
constexpr int call_limit_ms = 1000;
}  // namespace

struct LogindSessionPower::Impl {
  GlibLoopThread thread{"pimbrel-logind"};
  std::mutex mutex;
  bool ready = false, listening = false;
  std::function<void(SessionEvent)> sink;
  GDBusConnection* bus = nullptr;  // system bus; set once by the loop thread before ready
  std::string session_path;        // "" when the session could not be found
  guint subs[4] = {0, 0, 0, 0};    // loop thread only
  // The display: its own connection, guarded by x_mutex.
  std::mutex x_mutex;
  Display* dpy = nullptr;
  bool x_tried = false;
  // Asked once per connection: whether the server has power levels and a screen saver.
  bool dpms = false, saver = false;
  int saver_event = 0;
  // The saver's state as its notices tell it, with the request serial it is as new as; nullopt
  // until first read. Read afresh every saver_reread_every calls all the same.
  std::optional<bool> saver_on;
  unsigned long saver_serial = 0;
  int saver_calls = 0;

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* member,
                        GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view i = iface ? iface : "", m = member ? member : "";
    if (i == manager_iface && m == "PrepareForSleep" && g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) {
      gboolean going = FALSE;
      g_variant_get(params, "(b)", &going);
      self->sink(going ? SessionEvent::suspend : SessionEvent::resume);
    } else if (i == session_iface && m == "Lock") {
      self->sink(SessionEvent::lock);
    } else if (i == session_iface && m == "Unlock") {
      self->sink(SessionEvent::unlock);
    } else if (m == "PropertiesChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) {
      const gchar* of = nullptr;
      GVariant* changed = nullptr;
      const gchar** invalidated = nullptr;
      g_variant_get(params, "(&s@a{sv}^a&s)", &of, &changed, &invalidated);
      GVariant* value = changed ? g_variant_lookup_value(changed, "LockedHint", nullptr) : nullptr;
      bool hint = value != nullptr;
      if (value) g_variant_unref(value);
      for (const gchar** p = invalidated; p && *p && !hint; ++p) hint = std::string_view(*p) == "LockedHint";
      if (changed) g_variant_unref(changed);
      g_free(invalidated);
      if (of && std::string_view(of) == session_iface && hint) self->sink(SessionEvent::locked_hint);
    }
  }

  // This session on the login manager: the one named by XDG_SESSION_ID, else the caller's own.
  std::string find_session() {
    const char* id = std::getenv("XDG_SESSION_ID");
    GVariant* r = g_dbus_connection_call_sync(bus, logind_name, manager_path, manager_iface, "GetSession",
                                              g_variant_new("(s)", id && *id ? id : "auto"), G_VARIANT_TYPE("(o)"),
                                              G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, nullptr);
    if (!r) return {};
    const gchar* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    std::string out = path ? path : "";
    g_variant_unref(r);
    return out;
  }

  void listen() {
    GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    std::string path;
    if (system) {
      bus = system;
      path = find_session();
      subs[0] = g_dbus_connection_signal_subscribe(system, logind_name, manager_iface, "PrepareForSleep", manager_path,
                                                   nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
      if (!path.empty()) {
        subs[1] = g_dbus_connection_signal_subscribe(system, logind_name, session_iface, "Lock", path.c_str(), nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
        subs[2] = g_dbus_connection_signal_subscribe(system, logind_name, session_iface, "Unlock", path.c_str(),
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
        subs[3] = g_dbus_connection_signal_subscribe(system, logind_name, "org.freedesktop.DBus.Properties",
                                                     "PropertiesChanged", path.c_str(), session_iface,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_signal, this, nullptr);
      }
    }
    std::lock_guard lock(mutex);
    session_path = path;
    listening = system != nullptr;
    ready = true;
  }

  // Callbacks already queued on the context are run by the loop thread after this, with the
  // sink still alive (it belongs to this object, which outlives the thread).
  void stop_listening() {
    for (guint& s : subs)
      if (s) g_dbus_connection_signal_unsubscribe(bus, std::exchange(s, 0u));
  }
};

LogindSessionPower::LogindSessionPower() : impl_(std::make_unique<Impl>()) {}

LogindSessionPower::~LogindSessionPower() {
  impl_->thread.stop();
  if (impl_->bus) g_object_unref(impl_->bus);
  if (impl_->dpy) XCloseDisplay(impl_->dpy);
}

bool LogindSessionPower::start(std::function<void(SessionEvent)> sink) {
  if (!impl_->thread.running()) {
    impl_->sink = std::move(sink);
    impl_->thread.start([this] { impl_->listen(); }, [this] { impl_->stop_listening(); });
  }
  std::lock_guard lock(impl_->mutex);
  return impl_->listening && !impl_->session_path.empty();
}

std::optional<bool> LogindSessionPower::locked_hint() {
  std::string path;
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->ready || impl_->session_path.empty()) return std::nullopt;
    path = impl_->session_path;
    bus = impl_->bus;
  }
  GVariant* r = g_dbus_connection_call_sync(bus, logind_name, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", session_iface, "LockedHint"), G_VARIANT_TYPE("(v)"),
                                            G_DBUS_CALL_FLAGS_NONE, call_limit_ms, nullptr, nullptr);
  if (!r) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(r, "(v)", &inner);
  std::optional<bool> out;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(r);
  return out;
}

namespace {
constexpr int saver_reread_every = 30;
}  // namespace

std::optional<bool> LogindSessionPower::display_off() {
  std::lock_guard lock(impl_->x_mutex);
  Impl& x = *impl_;
  if (!x.x_tried) {
    x.x_tried = true;
    x.dpy = XOpenDisplay(nullptr);
    if (Display* d = x.dpy) {
      int event_base = 0, error_base = 0;
      x.dpms = DPMSQueryExtension(d, &event_base, &error_base) && DPMSCapable(d);
      x.saver = XScreenSaverQueryExtension(d, &x.saver_event, &error_base);
      // The saver tells when it starts and stops: its state is then kept here instead of asked
      // every second.
      if (x.saver) XScreenSaverSelectInput(d, DefaultRootWindow(d), ScreenSaverNotifyMask);
    }
  }
  Display* d = x.dpy;
  if (!d) return std::nullopt;
  std::optional<bool> off;
  if (x.dpms) {
    // The power level has no notice this library can select: asked each time.
    CARD16 level = 0;
    BOOL enabled = False;
    if (DPMSInfo(d, &level, &enabled)) off = enabled && level != DPMSModeOn;
  }
  if (x.saver) {
    // Notices read along with other replies wait in the queue; XPending reads what the
    // connection holds without a round trip. A notice older than the state kept (its serial is
    // below the reading's) says nothing new.
    auto drain = [&] {
      while (XPending(d) > 0) {
        XEvent ev{};
        XNextEvent(d, &ev);
        if (ev.type != x.saver_event + ScreenSaverNotify || ev.xany.serial < x.saver_serial) continue;
        const auto& n = reinterpret_cast<const XScreenSaverNotifyEvent&>(ev);
        x.saver_on = n.state == ScreenSaverOn || n.state == ScreenSaverCycle;
        x.saver_serial = ev.xany.serial;
      }
    };
    drain();
    if (!x.saver_on || ++x.saver_calls >= saver_reread_every) {
      x.saver_calls = 0;
      unsigned long serial = NextRequest(d);
      if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
        if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) {
          x.saver_on = info->state == ScreenSaverOn;
          x.saver_serial = serial;
        }
        XFree(info);
      }
      drain();
    }
    if (x.saver_on) off = off.value_or(false) || *x.saver_on;
  }
  return off;
}
}  // namespace pimbrel::platform::linux_desktop
