#pragma once
// One object under a well-known name on a private connection to the session
// bus, served from a thread of its own until destroyed: the stand-ins for a
// desktop's services (tray, notifications) in the tests. The vtable's calls
// run on that thread; the name goes when the service does.
#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kelo::test {

inline GDBusConnection* private_session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return bus;
}

class BusService {
 public:
  // Back once the name is ours, or could not be had.
  BusService(std::string name, std::string path, const char* interface_xml, const GDBusInterfaceVTable* vtable,
             gpointer data)
      : name_(std::move(name)), path_(std::move(path)), xml_(interface_xml), vtable_(vtable), data_(data) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~BusService() {
    {
      std::lock_guard lock(mutex_);
      if (loop_) g_main_loop_quit(loop_);
    }
    thread_.join();
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Whether the name was ours.
  bool serving() {
    std::lock_guard lock(mutex_);
    return state_ == State::Serving;
  }

 private:
  enum class State { Starting, Serving, Failed };

  void finish_start(State state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    cv_.notify_all();
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = private_session_bus();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_, nullptr);
    const guint object =
        bus ? g_dbus_connection_register_object(bus, path_.c_str(), node->interfaces[0], vtable_, data_, nullptr,
                                                nullptr)
            : 0;
    bool owned = false;
    if (object != 0) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          5000, nullptr, nullptr);
      if (reply) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned = result == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    if (owned) {
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      {
        std::lock_guard lock(mutex_);
        loop_ = loop;
      }
      finish_start(State::Serving);
      g_main_loop_run(loop);
      {
        std::lock_guard lock(mutex_);
        loop_ = nullptr;
      }
      g_main_loop_unref(loop);
    } else {
      finish_start(State::Failed);
    }
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);  // the name goes with the connection
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    // Calls still waiting for an answer go with the context.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  const std::string name_;
  const std::string path_;
  const char* const xml_;
  const GDBusInterfaceVTable* const vtable_;
  const gpointer data_;
  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = State::Starting;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace kelo::test
