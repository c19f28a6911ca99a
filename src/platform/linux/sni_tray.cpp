// The tray icon on Linux: a StatusNotifierItem on the session bus, registered with whatever
// StatusNotifierWatcher the desktop runs. The item itself is our own GDBus object, because the
// indicator library answers Activate by showing its menu and never tells us of a left click or
// of the click's coordinates, which the tray's rules need. Its menu is exported with the
// indicator stack's own menu library (dbusmenu), so hosts that only show menus get the full
// native menu. Without a watcher the item waits on the bus and registers when one appears.
//
// Main thread: every call and every D-Bus callback runs on the GLib loop of the GTK main thread.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "platform/tray_icon.h"

namespace pimbrel::platform::linux_desktop {
namespace {
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

constexpr const char* introspection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

class SniTray final : public Tray {
public:
  ~SniTray() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (owner_) g_bus_unown_name(owner_);
    if (registration_ && bus_) g_dbus_connection_unregister_object(bus_, registration_);
    if (menu_server_) g_object_unref(menu_server_);
    if (root_) g_object_unref(root_);
    if (info_) g_dbus_node_info_unref(info_);
    if (bus_) g_object_unref(bus_);
  }

  Result<void> create(const TrayIcon& icon, TrayEvents* events) override {
    icon_ = icon;
    events_ = events;
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) return fail_with("dbus: no session bus", error);
    info_ = g_dbus_node_info_new_for_xml(introspection, &error);
    if (!info_) return fail_with("dbus: item description", error);
    static const GDBusInterfaceVTable vtable{&SniTray::on_call, &SniTray::on_get, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, item_path, info_->interfaces[0], &vtable, this, nullptr, &error);
    if (!registration_) return fail_with("dbus: cannot export the tray item", error);
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    menu_server_ = dbusmenu_server_new(menu_path);
    watch_ = g_bus_watch_name_on_connection(bus_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniTray::on_watcher,
                                            &SniTray::on_watcher_gone, this, nullptr);
    return {};
  }

  void set_tooltip(const std::string& text) override {
    icon_.tooltip = text;
    emit("NewToolTip");
  }

  // A menu of the same shape as the one shown (an agent flipping a setting many times a second
  // changes a check or a label, nothing more) is updated in place: its entries keep their ids, so
  // a click on the open menu still names an entry that exists. Only a new shape builds a new root.
  void set_menu(const std::vector<TrayMenuItem>& items) override {
    if (!menu_server_) return;
    if (root_ && same_shape(shown_, items)) {
      if (shown_ != items) update_in_place(root_, items);
      shown_ = items;
      return;
    }
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& i : items) add_item(root, i);
    dbusmenu_server_set_root(menu_server_, root);  // the server takes its own reference
    if (root_) g_object_unref(root_);
    root_ = root;  // kept for updates in place
    shown_ = items;
  }

  bool hosted() const override { return hosted_; }

private:
  static Result<void> fail_with(const std::string& what, GError* error) {
    std::string text = what + (error ? std::string(": ") + error->message : std::string());
    if (error) g_error_free(error);
    return fail(text);
  }

  void emit(const char* signal) {
    if (bus_) g_dbus_connection_emit_signal(bus_, nullptr, item_path, "org.kde.StatusNotifierItem", signal, nullptr, nullptr);
  }

  // Kinds, ids and nesting alike: the entries can stay and take the new texts and states.
  static bool same_shape(const std::vector<TrayMenuItem>& a, const std::vector<TrayMenuItem>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].kind != b[i].kind || a[i].id != b[i].id || !same_shape(a[i].items, b[i].items)) return false;
    return true;
  }

  // The properties an entry shows; setting one to the value it has sends nothing to the host.
  static void set_shown(DbusmenuMenuitem* m, const TrayMenuItem& item) {
    if (item.kind == TrayMenuItem::Kind::separator) {
      dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      return;
    }
    dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
    dbusmenu_menuitem_property_set_bool(m, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    if (item.kind == TrayMenuItem::Kind::check) {
      dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
      dbusmenu_menuitem_property_set_int(m, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                         item.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    }
  }

  static void update_in_place(DbusmenuMenuitem* parent, const std::vector<TrayMenuItem>& items) {
    GList* child = dbusmenu_menuitem_get_children(parent);
    for (const auto& item : items) {
      if (!child) return;  // same_shape said otherwise; nothing more to match
      auto* m = DBUSMENU_MENUITEM(child->data);
      set_shown(m, item);
      if (item.kind == TrayMenuItem::Kind::submenu) update_in_place(m, item.items);
      child = child->next;
    }
  }

  void add_item(DbusmenuMenuitem* parent, const TrayMenuItem& item) {
    DbusmenuMenuitem* m = dbusmenu_menuitem_new();
    set_shown(m, item);
    if (item.kind == TrayMenuItem::Kind::submenu) {
      for (const auto& child : item.items) add_item(m, child);
    } else if (!item.id.empty()) {
      g_object_set_data_full(G_OBJECT(m), "pimbrel-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(m, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&SniTray::on_item), this);
    }
    dbusmenu_menuitem_child_append(parent, m);
    g_object_unref(m);
  }

  static void on_item(DbusmenuMenuitem* m, guint, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "pimbrel-id"));
    if (t->events_ && id) t->events_->on_tray_menu_item(id);
  }

  static void on_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    g_dbus_connection_call(bus, watcher_name, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", t->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           &SniTray::on_registered, self);
  }
  static void on_registered(GObject* source, GAsyncResult* res, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    auto* t = static_cast<SniTray*>(self);
    if (reply) {
      g_variant_unref(reply);
      t->hosted_ = true;
    } else {
      log::line("tray", std::string("dbus: the tray host refused the item: ") + (error ? error->message : "?"));
      if (error) g_error_free(error);
    }
  }
  static void on_watcher_gone(GDBusConnection*, const gchar*, gpointer self) { static_cast<SniTray*>(self)->hosted_ = false; }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    std::string m = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!t->events_ || m == "Scroll") return;
    gint x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    TrayClick click;
    click.button = m == "Activate" ? TrayClick::Button::left : m == "ContextMenu" ? TrayClick::Button::right : TrayClick::Button::middle;
    click.x = x;
    click.y = y;
    t->events_->on_tray_click(click);
  }

  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!icon_.argb.empty()) {
      // NOTE: the protocol's pixels are ARGB32 in network byte order.
      std::vector<guint8> bytes;
      bytes.reserve(icon_.argb.size() * 4);
      for (std::uint32_t p : icon_.argb)
        for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<guint8>(p >> shift));
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", icon_.width, icon_.height, data);
    }
    return g_variant_builder_end(&list);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer self) {
    auto* t = static_cast<SniTray*>(self);
    std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(t->icon_.id.c_str());
    if (p == "Title") return g_variant_new_string(t->icon_.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return t->pixmaps();
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", t->pixmaps(), t->icon_.title.c_str(), t->icon_.tooltip.c_str());
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
  }

  TrayIcon icon_;
  TrayEvents* events_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0, owner_ = 0, watch_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* root_ = nullptr;           // the root the server shows
  std::vector<TrayMenuItem> shown_;            // what it shows
  std::string name_;
  bool hosted_ = false;
};
}  // namespace
}  // namespace pimbrel::platform::linux_desktop

extern "C" __attribute__((visibility("default"))) pimbrel::platform::Tray* pimbrel_open_tray(std::string*) {
  return new pimbrel::platform::linux_desktop::SniTray();
}
