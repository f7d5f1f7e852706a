#pragma once
// A stand-in for a desktop's tray: a StatusNotifierWatcher on the session
// bus, served from a thread of its own, and a client that reads and clicks
// the menu an item exports (com.canonical.dbusmenu). Header-only, for the
// tray test and the tray-host tool of the end-to-end tests.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus_service.hpp"

namespace kelo::test {

// A registered item: the bus name that registered it and its object path.
struct TrayItemAddress {
  std::string bus;
  std::string path;
};

class FakeTrayHost {
 public:
  // `host_registered`: what the watcher says of IsStatusNotifierHostRegistered.
  explicit FakeTrayHost(bool host_registered = true) : host_registered_(host_registered) {}
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  // Whether the watcher name was ours.
  bool serving() { return service_.serving(); }
  // The first item that registers within `timeout`.
  std::optional<TrayItemAddress> wait_for_item(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    return items_.front();
  }

 private:
  static constexpr char kInterface[] = R"(<node><interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface></node>)";

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // Items register by object path (ours) or by bus name.
      TrayItemAddress item{sender, "/StatusNotifierItem"};
      if (service && service[0] == '/') {
        item.path = service;
      } else if (service) {
        item.bus = service;
      }
      g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", (item.bus + item.path).c_str()), nullptr);
      {
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(std::move(item));
      }
      self->cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
      return g_variant_new_boolean(self->host_registered_);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const auto& item : self->items_) g_variant_builder_add(&names, "s", (item.bus + item.path).c_str());
    return g_variant_builder_end(&names);
  }

  static constexpr GDBusInterfaceVTable kVtable{&on_call, &on_get, nullptr, {}};
  const bool host_registered_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<TrayItemAddress> items_;
  BusService service_{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kInterface, &kVtable, this};  // last
};

// One entry of an exported menu, as a tray host shows it.
struct TrayEntry {
  int id = 0;
  std::string label;
  bool separator = false;
  bool check = false;
  bool checked = false;
  bool visible = true;
  std::vector<std::string> shortcut;  // the keys of its first shortcut, e.g. {"Control", ","}
};

// A tray host's side of one item: synchronous calls on a private
// connection, so never from the thread that serves the item.
class TrayMenuClient {
 public:
  explicit TrayMenuClient(TrayItemAddress item) : item_(std::move(item)), bus_(private_session_bus()) {}
  ~TrayMenuClient() {
    if (bus_) g_object_unref(bus_);
  }
  TrayMenuClient(const TrayMenuClient&) = delete;
  TrayMenuClient& operator=(const TrayMenuClient&) = delete;

  // A property of the item ("Menu", "Status", "IconName", "Title"...) as text.
  std::optional<std::string> property(const char* name) {
    GVariant* reply = call(item_.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      out = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

  // A boolean property of the item ("ItemIsMenu"); none when it has none.
  std::optional<bool> flag(const char* name) {
    GVariant* reply = call(item_.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

  // A click on the icon itself, as hosts send it: "Activate" (left) or
  // "ContextMenu" (right), at a point on the screen.
  bool click_icon(const char* method, int x, int y) {
    GVariant* reply = call(item_.path, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", x, y), nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  // The menu's top-level entries in order; none when it cannot be read.
  std::optional<std::vector<TrayEntry>> entries() {
    auto menu = property("Menu");
    if (!menu) return std::nullopt;
    menu_ = *menu;
    const gchar* none[] = {nullptr};
    GVariant* reply = call(menu_, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, none),
                           "(u(ia{sv}av))");
    if (!reply) return std::nullopt;
    std::vector<TrayEntry> out;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0, n = g_variant_n_children(children); i < n; ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      out.push_back(entry(child));
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return out;
  }

  // A click on an entry, as a host sends it.
  bool click(int id) {
    if (menu_.empty() && !entries()) return false;
    GVariant* reply = call(menu_, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                 const char* reply_type) {
    if (!bus_) {
      g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    return g_dbus_connection_call_sync(bus_, item_.bus.c_str(), path.c_str(), interface, method, parameters,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
  }

  static TrayEntry entry(GVariant* node) {
    TrayEntry out;
    GVariant* properties = nullptr;
    GVariant* below = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &out.id, &properties, &below);
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) out.label = text;
    if (g_variant_lookup(properties, "type", "&s", &text)) out.separator = g_strcmp0(text, "separator") == 0;
    if (g_variant_lookup(properties, "toggle-type", "&s", &text)) out.check = g_strcmp0(text, "checkmark") == 0;
    gint32 state = 0;
    if (g_variant_lookup(properties, "toggle-state", "i", &state)) out.checked = state == 1;
    gboolean visible = TRUE;
    if (g_variant_lookup(properties, "visible", "b", &visible)) out.visible = visible;
    if (GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
      if (g_variant_n_children(shortcut) > 0) {
        GVariant* keys = g_variant_get_child_value(shortcut, 0);
        for (gsize i = 0, n = g_variant_n_children(keys); i < n; ++i) {
          GVariant* key = g_variant_get_child_value(keys, i);
          out.shortcut.emplace_back(g_variant_get_string(key, nullptr));
          g_variant_unref(key);
        }
        g_variant_unref(keys);
      }
      g_variant_unref(shortcut);
    }
    g_variant_unref(properties);
    g_variant_unref(below);
    return out;
  }

  TrayItemAddress item_;
  GDBusConnection* bus_;
  std::string menu_;
};

}  // namespace kelo::test
