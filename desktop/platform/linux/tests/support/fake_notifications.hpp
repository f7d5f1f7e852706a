/*
 * Serves org.freedesktop.Notifications through a BusService, whose thread runs on_call, while test
 * threads read back the records through notified() and closed(), both guarded by mutex_.
 * GetCapabilities answers with the list given at construction. Notify records the call and answers
 * an id, unless the instance is silent. The last branch records the closed id. Because service_ is
 * declared last, it is destroyed first, joining its thread before the vectors and mutex it touches
 * go away.
 */
#pragma once
// A stand-in for a desktop's notification service: org.freedesktop.Notifications
// on the session bus, served from a thread of its own. It answers with the
// capabilities it was given and records what it was asked; a silent one never
// answers Notify. Header-only, for the notices test.
#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service.hpp"

namespace kelo::test {

// Icon, actions, hints and timeout are read but not kept.
struct ReceivedNotification {
  std::string app_name;
  std::uint32_t replaces = 0;
  std::string summary;
  std::string body;
  std::uint32_t id = 0;  // what the service answered
};

class FakeNotifications {
 public:
  explicit FakeNotifications(std::vector<std::string> capabilities, bool silent = false)
      : capabilities_(std::move(capabilities)), silent_(silent) {}
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;

  bool serving() { return service_.serving(); }
  // Returns a copy taken under the lock, so a test can read while the service thread keeps
  // appending.
  std::vector<ReceivedNotification> notified() {
    std::lock_guard lock(mutex_);
    return notified_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  static constexpr char kInterface[] = R"(<node><interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface></node>)";

  // Runs on the BusService thread. kInterface declares only three methods, so the final branch
  // handles CloseNotification.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotifications*>(data);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder names;
      g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
      for (const auto& capability : self->capabilities_) g_variant_builder_add(&names, "s", capability.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
    } else if (g_strcmp0(method, "Notify") == 0) {
      if (self->silent_) {
        // Takes its own reference so the call stays pending. unanswered_ is touched only from the
        // service thread, so it needs no lock.
        self->unanswered_.emplace_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)), g_object_unref);
        return;
      }
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      // "&s" borrows strings that live only as long as parameters. They are copied into
      // std::string when the record is pushed. The nullptr outputs discard the actions and hints.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    &timeout);
      std::uint32_t id = 0;
      {
        std::lock_guard lock(self->mutex_);
        // The first fresh Notify gets 1 and the next gets 2. A Notify replacing 7 answers 7 and
        // leaves the counter alone.
        id = replaces != 0 ? replaces : ++self->next_id_;
        self->notified_.push_back({app, replaces, summary, body, id});
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        std::lock_guard lock(self->mutex_);
        self->closed_.push_back(id);
      }
      // A null value sends an empty reply, matching CloseNotification's lack of output arguments.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Only method calls are handled. With no getter or setter, the interface exposes no properties.
  static constexpr GDBusInterfaceVTable kVtable{&on_call, nullptr, nullptr, {}};
  const std::vector<std::string> capabilities_;
  const bool silent_;
  std::mutex mutex_;
  std::uint32_t next_id_ = 0;
  std::vector<ReceivedNotification> notified_;
  std::vector<std::uint32_t> closed_;
  // Notify calls a silent service never answers (its thread's only); they go after it.
  std::vector<std::unique_ptr<GDBusMethodInvocation, void (*)(gpointer)>> unanswered_;
  BusService service_{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kInterface, &kVtable,
                      this};  // last: it calls into the members above
};

}  // namespace kelo::test
