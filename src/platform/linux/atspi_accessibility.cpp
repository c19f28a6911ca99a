#include "platform/linux/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <pthread.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pimbrel::platform::linux_desktop {
namespace {
constexpr auto call_limit = std::chrono::milliseconds(250);
// libatspi's own wait for one answer of an application. Its default is 800 ms, and 15 s for an
// application it saw register recently: one unanswered request to a program just started (the
// login window the user is about to type into) held this thread for seconds, every focus check
// behind it missed its limit, and the first password field after start went unseen.
constexpr int atspi_reply_limit_ms = 250;
constexpr int search_node_cap = 4000;
constexpr int child_cap = 400;

std::string take_text(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

FieldRole role_of(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_PASSWORD_TEXT: return FieldRole::password_text;
    case ATSPI_ROLE_TEXT: return FieldRole::text;
    case ATSPI_ROLE_ENTRY: return FieldRole::entry;
    default: return FieldRole::other;
  }
}

FocusedField read_field(AtspiAccessible* acc) {
  FocusedField f;
  f.pid = atspi_accessible_get_process_id(acc, nullptr);
  f.role = role_of(atspi_accessible_get_role(acc, nullptr));
  if (AtspiStateSet* states = atspi_accessible_get_state_set(acc)) {
    f.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    f.editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    g_object_unref(states);
  }
  if (f.role == FieldRole::other) return f;  // no names needed: only text roles are judged by them
  f.name = take_text(atspi_accessible_get_name(acc, nullptr));
  f.description = take_text(atspi_accessible_get_description(acc, nullptr));
  if (GArray* relations = atspi_accessible_get_relation_set(acc, nullptr)) {
    for (guint i = 0; i < relations->len && f.labelled_by.empty(); ++i) {
      AtspiRelation* rel = g_array_index(relations, AtspiRelation*, i);
      if (atspi_relation_get_relation_type(rel) == ATSPI_RELATION_LABELLED_BY &&
          atspi_relation_get_n_targets(rel) > 0) {
        if (AtspiAccessible* label = atspi_relation_get_target(rel, 0)) {
          f.labelled_by = take_text(atspi_accessible_get_name(label, nullptr));
          g_object_unref(label);
        }
      }
    }
    for (guint i = 0; i < relations->len; ++i) g_object_unref(g_array_index(relations, AtspiRelation*, i));
    g_array_free(relations, TRUE);
  }
  if (AtspiComponent* comp = atspi_accessible_get_component_iface(acc)) {
    if (AtspiRect* r = atspi_component_get_extents(comp, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
      f.height = r->height;
      g_free(r);
    }
    g_object_unref(comp);
  }
  return f;
}

bool has_focus(AtspiAccessible* acc) {
  AtspiStateSet* states = atspi_accessible_get_state_set(acc);
  if (!states) return false;
  bool on = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
  g_object_unref(states);
  return on;
}
}  // namespace

struct AtspiAccessibility::Impl {
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool ready = false;  // the loop thread finished its start
  AccessibilityState state = AccessibilityState::no_bus;
  std::optional<bool> status_switch;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::atomic<bool> in_flight{false};  // a question runs on the loop thread
  bool last_asked = true;              // guard's thread only
  // Loop thread only.
  AtspiAccessible* last_focused = nullptr;
  AtspiEventListener* listener = nullptr;

  void start() {
    std::unique_lock lock(mutex);
    if (started) return;
    started = true;
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    thread = std::thread([this] { run(); });
    cv.wait_for(lock, std::chrono::seconds(3), [this] { return ready; });
  }

  static void on_focus(AtspiEvent* ev, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (!ev->source || ev->detail1 != 1) return;
    if (self->last_focused) g_object_unref(self->last_focused);
    self->last_focused = static_cast<AtspiAccessible*>(g_object_ref(ev->source));
  }

  // The bus's address comes from the session bus's accessibility service; without it there is
  // no tree to read (libatspi would fall back to the session bus, where no application answers).
  // The service can answer with the address of a bus that is not up (a launcher whose daemon
  // failed): connect to it once ourselves first, because libatspi's own set-up hands the failed
  // connection to libdbus, whose argument checks abort the whole process.
  bool bus_answers(GDBusConnection* session) {
    if (!session) return false;
    GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                              nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                              nullptr);
    if (!r) return false;
    const gchar* address = nullptr;
    g_variant_get(r, "(&s)", &address);
    bool up = false;
    if (address && *address) {
      auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
      if (GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr)) {
        up = true;
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
      }
    }
    g_variant_unref(r);
    return up;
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

  void run() {
    pthread_setname_np(pthread_self(), "zuno-atspi");
    g_main_context_push_thread_default(context);
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool observing = bus_answers(session);
    std::optional<bool> sw = observing ? read_switch(session) : std::nullopt;
    if (session) g_object_unref(session);
    if (observing) {
      atspi_set_main_context(context);
      if (atspi_init() > 1) observing = false;
      else atspi_set_timeout(atspi_reply_limit_ms, atspi_reply_limit_ms);
    }
    if (observing) {
      listener = atspi_event_listener_new(&Impl::on_focus, this, nullptr);
      if (!atspi_event_listener_register(listener, "object:state-changed:focused", nullptr)) observing = false;
    }
    {
      std::lock_guard lock(mutex);
      state = observing ? AccessibilityState::observing : AccessibilityState::no_bus;
      status_switch = sw;
      ready = true;
    }
    cv.notify_all();
    g_main_loop_run(loop);
    if (listener) {
      atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
      g_object_unref(listener);
    }
    if (last_focused) g_object_unref(last_focused);
    g_main_context_pop_thread_default(context);
  }

  // Runs fn on the loop thread and waits for its answer; nullopt when the loop does not answer
  // in time (an application that hangs on the bus costs one call limit, not the guard). While an
  // earlier question is still running there nothing is queued (last_asked false): a backlog would
  // answer each tick with a stale focus, long after the user moved on.
  std::optional<FocusedField> call(std::function<std::optional<FocusedField>()> fn) {
    last_asked = !in_flight.exchange(true);
    if (!last_asked) return std::nullopt;
    struct Job {
      std::function<std::optional<FocusedField>()> fn;
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      std::optional<FocusedField> out;
    };
    auto job = std::make_shared<Job>();
    job->fn = [this, fn = std::move(fn)] {
      auto r = fn();
      in_flight.store(false);
      return r;
    };
    auto* held = new std::shared_ptr<Job>(job);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto& j = *static_cast<std::shared_ptr<Job>*>(p);
          auto r = j->fn();
          {
            std::lock_guard l(j->m);
            j->out = std::move(r);
            j->done = true;
          }
          j->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer p) { delete static_cast<std::shared_ptr<Job>*>(p); });
    std::unique_lock l(job->m);
    if (!job->cv.wait_for(l, call_limit, [&] { return job->done; })) return std::nullopt;
    return job->out;
  }

  std::optional<FocusedField> focused_now() {
    if (!last_focused) return std::nullopt;
    return read_field(last_focused);
  }

  std::optional<FocusedField> search_now(std::uint32_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return std::nullopt;
    std::optional<FocusedField> found;
    int apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < apps && !found; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (!app) continue;
      if (atspi_accessible_get_process_id(app, nullptr) == pid) {
        int visited = 0;
        found = walk(app, visited);
      }
      g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
  }

  std::optional<FocusedField> walk(AtspiAccessible* node, int& visited) {
    if (++visited > search_node_cap) return std::nullopt;
    if (has_focus(node)) {
      FocusedField f = read_field(node);
      if (f.role != FieldRole::other) {
        // Remember it: the next ticks answer from the cheap check.
        if (last_focused) g_object_unref(last_focused);
        last_focused = static_cast<AtspiAccessible*>(g_object_ref(node));
        return f;
      }
    }
    int n = std::min(atspi_accessible_get_child_count(node, nullptr), child_cap);
    for (int i = 0; i < n; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
      if (!child) continue;
      auto r = walk(child, visited);
      g_object_unref(child);
      if (r) return r;
      if (visited > search_node_cap) break;
    }
    return std::nullopt;
  }
};

AtspiAccessibility::AtspiAccessibility() : impl_(std::make_unique<Impl>()) {}

AtspiAccessibility::~AtspiAccessibility() {
  if (!impl_->started) return;
  g_main_loop_quit(impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

AccessibilityState AtspiAccessibility::state() {
  impl_->start();
  std::lock_guard lock(impl_->mutex);
  return impl_->ready ? impl_->state : AccessibilityState::no_bus;
}

std::optional<bool> AtspiAccessibility::screen_reader_switch() {
  impl_->start();
  std::lock_guard lock(impl_->mutex);
  return impl_->status_switch;
}

std::optional<FocusedField> AtspiAccessibility::focused() {
  impl_->last_asked = true;
  if (state() != AccessibilityState::observing) return std::nullopt;
  return impl_->call([this] { return impl_->focused_now(); });
}

std::optional<FocusedField> AtspiAccessibility::search(std::uint32_t pid) {
  impl_->last_asked = true;
  if (state() != AccessibilityState::observing) return std::nullopt;
  return impl_->call([this, pid] { return impl_->search_now(pid); });
}

bool AtspiAccessibility::asked() const { return impl_->last_asked; }
}  // namespace pimbrel::platform::linux_desktop
