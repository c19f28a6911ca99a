#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/linux/glib_loop_thread.h"

namespace pimbrel::platform::linux_desktop {
namespace {
constexpr auto call_limit = std::chrono::milliseconds(250);
// One bus call's own limit. An unanswered request to a program just started (the login window
// the user is about to type into) must not hold this thread for seconds: every focus check
// behind it would miss its limit and the first password field after start would go unseen.
constexpr int reply_limit_ms = 250;
constexpr int search_node_cap = 4000;
constexpr int child_cap = 400;
// The bus coming back (a session's accessibility service restarted) is looked for this often.
constexpr guint reconnect_seconds = 2;
constexpr std::size_t pid_cache_cap = 256;

constexpr const char* registry_name = "org.a11y.atspi.Registry";
constexpr const char* accessible_iface = "org.a11y.atspi.Accessible";
constexpr const char* root_path = "/org/a11y/atspi/accessible/root";

FieldRole role_of(guint32 r) {
  switch (r) {
    case ATSPI_ROLE_PASSWORD_TEXT: return FieldRole::password_text;
    case ATSPI_ROLE_TEXT: return FieldRole::text;
    case ATSPI_ROLE_ENTRY: return FieldRole::entry;
    default: return FieldRole::other;
  }
}

// One object on the accessibility bus: the application's bus name and the object's path.
struct ObjectRef {
  std::string name, path;
  bool empty() const { return name.empty() || path.empty() || path == "/org/a11y/atspi/null"; }
};

std::optional<std::string> bus_address(GDBusConnection* session) {
  if (!session) return std::nullopt;
  GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                            nullptr);
  if (!r) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(r, "(&s)", &address);
  std::optional<std::string> out;
  if (address && *address) out = address;
  g_variant_unref(r);
  return out;
}

std::optional<bool> read_switch(GDBusConnection* session) {
  if (!session) return std::nullopt;
  GVariant* r = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  if (!r) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(r, "(v)", &inner);
  std::optional<bool> out;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(r);
  return out;
}
}  // namespace

// The accessibility bus is spoken to over a private GDBus connection of this thread's own.
// NOTE: the toolkit's client library for it keeps process-wide state and binds its connections
// to the default main context (that of the toolkit's main thread) whatever context it is given
// later; its callbacks then ran on the main thread beside this one and corrupted the heap.
struct AtspiAccessibility::Impl {
  GlibLoopThread thread{"zuno-atspi"};
  std::mutex mutex;  // guards state and status_switch
  AccessibilityState state = AccessibilityState::no_bus;
  std::optional<bool> status_switch;
  std::chrono::steady_clock::time_point switch_read{};  // when status_switch was read
  std::atomic<bool> in_flight{false};  // a question runs on the loop thread
  std::atomic<bool> telling{false};    // subscribed to the focus events
  // Written by the one running question before it ends, read after it answered.
  std::atomic<bool> search_found_app{true};
  threads::WakeList wakes;             // woken by every focus gained and by the bus coming back
  bool last_asked = true;              // guard's thread only
  bool last_answered = false;          // guard's thread only: the last question answered in time
  // Loop thread only.
  GDBusConnection* bus = nullptr;
  guint focus_sub = 0, closed_handler = 0;
  GSource* reconnect = nullptr;
  ObjectRef last_focused;
  std::map<std::string, std::uint32_t> pids;

  void set_state(AccessibilityState s, std::optional<bool> sw) {
    std::lock_guard lock(mutex);
    state = s;
    status_switch = sw;
    switch_read = std::chrono::steady_clock::now();
  }

  // The service can answer with the address of a bus that is not up (a launcher whose daemon
  // failed): then the reader stays without a bus and looks again later.
  void connect() {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::optional<std::string> address = bus_address(session);
    std::optional<bool> sw;
    if (address) {
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      bus = g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr, nullptr, nullptr);
      if (bus) sw = read_switch(session);
    }
    if (session) g_object_unref(session);
    if (bus) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      closed_handler = g_signal_connect(bus, "closed", G_CALLBACK(&Impl::on_closed), this);
      focus_sub = g_dbus_connection_signal_subscribe(bus, nullptr, "org.a11y.atspi.Event.Object", "StateChanged",
                                                     nullptr, "focused", G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_focus,
                                                     this, nullptr);
      // Applications send their focus events only while some client asked the registry for them.
      GVariant* r = g_dbus_connection_call_sync(bus, registry_name, "/org/a11y/atspi/registry",
                                                "org.a11y.atspi.Registry", "RegisterEvent",
                                                g_variant_new("(s)", "object:state-changed:focused"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    set_state(bus ? AccessibilityState::observing : AccessibilityState::no_bus, sw);
    telling.store(bus && focus_sub != 0);
    if (!bus) schedule_reconnect();
    else wakes.notify_all();
  }

  void disconnect() {
    if (reconnect) {
      g_source_destroy(reconnect);
      g_source_unref(reconnect);
      reconnect = nullptr;
    }
    if (!bus) return;
    telling.store(false);
    if (focus_sub) g_dbus_connection_signal_unsubscribe(bus, focus_sub);
    if (closed_handler) g_signal_handler_disconnect(bus, closed_handler);
    focus_sub = closed_handler = 0;
    if (!g_dbus_connection_is_closed(bus)) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
    last_focused = {};
    pids.clear();
  }

  void schedule_reconnect() {
    if (reconnect) return;
    reconnect = g_timeout_source_new_seconds(reconnect_seconds);
    g_source_set_callback(
        reconnect,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Impl*>(p);
          g_source_unref(self->reconnect);
          self->reconnect = nullptr;
          self->connect();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(reconnect, thread.context());
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->disconnect();
    self->set_state(AccessibilityState::no_bus, std::nullopt);
    self->schedule_reconnect();
  }

  static void on_focus(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                       GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!sender || !path || g_variant_n_children(params) < 3) return;
    GVariant* detail1 = g_variant_get_child_value(params, 1);
    bool gained = g_variant_is_of_type(detail1, G_VARIANT_TYPE_INT32) && g_variant_get_int32(detail1) == 1;
    g_variant_unref(detail1);
    if (!gained) return;
    self->last_focused = {sender, path};
    self->wakes.notify_all();
  }

  GVariant* call(const ObjectRef& o, const char* iface, const char* method, GVariant* args, const char* reply) {
    return g_dbus_connection_call_sync(bus, o.name.c_str(), o.path.c_str(), iface, method, args,
                                       G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START, reply_limit_ms,
                                       nullptr, nullptr);
  }

  std::string text_property(const ObjectRef& o, const char* name) {
    GVariant* r = call(o, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", accessible_iface, name),
                       "(v)");
    if (!r) return {};
    GVariant* inner = nullptr;
    g_variant_get(r, "(v)", &inner);
    std::string out;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(inner, nullptr);
    if (inner) g_variant_unref(inner);
    g_variant_unref(r);
    return out;
  }

  std::uint32_t pid_of(const std::string& name) {
    // A bus never gives a unique name twice, so an answer stays true for that name.
    if (auto it = pids.find(name); it != pids.end()) return it->second;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                              g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                                              G_DBUS_CALL_FLAGS_NONE, reply_limit_ms, nullptr, nullptr);
    if (!r) return 0;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    if (pids.size() >= pid_cache_cap) pids.clear();
    pids[name] = pid;
    return pid;
  }

  // The object's state bits (two 32-bit words); nullopt when it did not answer.
  std::optional<std::uint64_t> states_of(const ObjectRef& o) {
    GVariant* r = call(o, accessible_iface, "GetState", nullptr, "(au)");
    if (!r) return std::nullopt;
    GVariant* words = g_variant_get_child_value(r, 0);
    gsize n = 0;
    const auto* w = static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
    std::uint64_t bits = 0;
    if (n > 0) bits |= w[0];
    if (n > 1) bits |= static_cast<std::uint64_t>(w[1]) << 32;
    g_variant_unref(words);
    g_variant_unref(r);
    return bits;
  }

  static bool has(std::uint64_t bits, AtspiStateType s) { return (bits >> static_cast<unsigned>(s)) & 1u; }

  std::string labelled_by(const ObjectRef& o) {
    GVariant* r = call(o, accessible_iface, "GetRelationSet", nullptr, "(a(ua(so)))");
    if (!r) return {};
    std::string out;
    GVariantIter* rels = nullptr;
    g_variant_get(r, "(a(ua(so)))", &rels);
    guint32 type = 0;
    GVariantIter* targets = nullptr;
    while (out.empty() && g_variant_iter_next(rels, "(ua(so))", &type, &targets)) {
      const gchar* name = nullptr;
      const gchar* path = nullptr;
      if (type == ATSPI_RELATION_LABELLED_BY && g_variant_iter_next(targets, "(&s&o)", &name, &path))
        out = text_property({name, path}, "Name");
      g_variant_iter_free(targets);
    }
    g_variant_iter_free(rels);
    g_variant_unref(r);
    return out;
  }

  int height_of(const ObjectRef& o) {
    GVariant* r = call(o, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN),
                       "((iiii))");
    if (!r) return 0;
    gint32 x = 0, y = 0, w = 0, h = 0;
    g_variant_get(r, "((iiii))", &x, &y, &w, &h);
    g_variant_unref(r);
    return h;
  }

  FocusedField read_field(const ObjectRef& o, std::optional<std::uint64_t> bits) {
    FocusedField f;
    f.pid = pid_of(o.name);
    if (GVariant* r = call(o, accessible_iface, "GetRole", nullptr, "(u)")) {
      guint32 role = 0;
      g_variant_get(r, "(u)", &role);
      g_variant_unref(r);
      f.role = role_of(role);
    }
    if (!bits) bits = states_of(o);
    if (bits) {
      f.focused = has(*bits, ATSPI_STATE_FOCUSED);
      f.editable = has(*bits, ATSPI_STATE_EDITABLE);
    }
    if (f.role == FieldRole::other) return f;  // no names needed: only text roles are judged by them
    f.name = text_property(o, "Name");
    f.description = text_property(o, "Description");
    f.labelled_by = labelled_by(o);
    f.height = height_of(o);
    return f;
  }

  std::vector<ObjectRef> children_of(const ObjectRef& o) {
    std::vector<ObjectRef> out;
    GVariant* r = call(o, accessible_iface, "GetChildren", nullptr, "(a(so))");
    if (!r) return out;
    GVariantIter* it = nullptr;
    g_variant_get(r, "(a(so))", &it);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (out.size() < static_cast<std::size_t>(child_cap) && g_variant_iter_next(it, "(&s&o)", &name, &path))
      out.push_back({name, path});
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
  }

  std::optional<FocusedField> focused_now() {
    if (!bus || last_focused.empty()) return std::nullopt;
    return read_field(last_focused, std::nullopt);
  }

  std::optional<FocusedField> search_now(std::uint32_t pid) {
    search_found_app.store(true);
    if (!bus) return std::nullopt;
    bool found_app = false;
    for (const ObjectRef& app : children_of({registry_name, root_path})) {
      if (app.empty() || pid_of(app.name) != pid) continue;
      found_app = true;
      int visited = 0;
      if (auto found = walk(app, visited)) return found;
    }
    search_found_app.store(found_app);
    return std::nullopt;
  }

  std::optional<FocusedField> walk(const ObjectRef& node, int& visited) {
    if (++visited > search_node_cap) return std::nullopt;
    std::optional<std::uint64_t> bits = states_of(node);
    if (bits && has(*bits, ATSPI_STATE_FOCUSED)) {
      FocusedField f = read_field(node, bits);
      if (f.role != FieldRole::other) {
        last_focused = node;  // the next ticks answer from the cheap check
        return f;
      }
    }
    for (const ObjectRef& child : children_of(node)) {
      if (child.empty()) continue;
      if (auto r = walk(child, visited)) return r;
      if (visited > search_node_cap) break;
    }
    return std::nullopt;
  }

  void start() {
    thread.start([this] { connect(); }, [this] { disconnect(); });
  }

  // Runs fn on the loop thread and waits for its answer; nullopt when the loop does not answer
  // in time (an application that hangs on the bus costs one call limit, not the guard). While an
  // earlier question is still running there nothing is queued (last_asked false): a backlog would
  // answer each tick with a stale focus, long after the user moved on.
  std::optional<FocusedField> ask(std::function<std::optional<FocusedField>()> fn) {
    last_answered = false;
    last_asked = !in_flight.exchange(true);
    if (!last_asked) return std::nullopt;
    struct Job {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      std::optional<FocusedField> out;
    };
    auto job = std::make_shared<Job>();
    thread.post([this, job, fn = std::move(fn)] {
      auto r = fn();
      in_flight.store(false);
      {
        std::lock_guard l(job->m);
        job->out = std::move(r);
        job->done = true;
      }
      job->cv.notify_all();
    });
    std::unique_lock l(job->m);
    if (!job->cv.wait_for(l, call_limit, [&] { return job->done; })) return std::nullopt;
    last_answered = true;
    return job->out;
  }
};

AtspiAccessibility::AtspiAccessibility() : impl_(std::make_unique<Impl>()) {}

AtspiAccessibility::~AtspiAccessibility() { impl_->thread.stop(); }

AccessibilityState AtspiAccessibility::state() {
  impl_->start();
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

std::optional<bool> AtspiAccessibility::screen_reader_switch() {
  impl_->start();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->state == AccessibilityState::no_bus ||
        std::chrono::steady_clock::now() - impl_->switch_read < std::chrono::seconds(2))
      return impl_->status_switch;
  }
  return read_switch_now();
}

std::optional<bool> AtspiAccessibility::read_switch_now() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::optional<bool> on = read_switch(session);
  if (session) g_object_unref(session);
  std::lock_guard lock(impl_->mutex);
  impl_->status_switch = on;
  impl_->switch_read = std::chrono::steady_clock::now();
  return on;
}

Result<void> AtspiAccessibility::turn_switch_on() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!session) return fail("accessibility: no session bus");
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(session);
  if (!r) {
    std::string why = error && error->message ? error->message : "no answer";
    if (error) g_error_free(error);
    return fail("accessibility: the switch could not be turned on: " + why);
  }
  g_variant_unref(r);
  if (read_switch_now() != std::optional<bool>(true)) return fail("accessibility: the switch stayed off");
  return {};
}

std::optional<FocusedField> AtspiAccessibility::focused() {
  impl_->last_asked = true;
  if (state() != AccessibilityState::observing) return std::nullopt;
  return impl_->ask([this] { return impl_->focused_now(); });
}

std::optional<FocusedField> AtspiAccessibility::search(std::uint32_t pid) {
  impl_->last_asked = true;
  if (state() != AccessibilityState::observing) return std::nullopt;
  return impl_->ask([this, pid] { return impl_->search_now(pid); });
}

bool AtspiAccessibility::asked() const { return impl_->last_asked; }

bool AtspiAccessibility::searched_application_found() const {
  // A search that did not answer in time says nothing about the application.
  return !impl_->last_answered || impl_->search_found_app.load();
}

bool AtspiAccessibility::tells_focus() {
  impl_->start();
  return impl_->telling.load();
}

void AtspiAccessibility::also_wake(threads::Wakeup* w) { impl_->wakes.add(w); }

void AtspiAccessibility::stop_waking(threads::Wakeup* w) { impl_->wakes.remove(w); }
}  // namespace pimbrel::platform::linux_desktop
