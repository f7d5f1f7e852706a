#pragma once
// The tray icon as a StatusNotifierItem: the object /StatusNotifierItem under
// the name org.kde.StatusNotifierItem-PID-1 on the session bus, with its menu
// exported over dbusmenu (/MenuBar). The item registers with the
// StatusNotifierWatcher whenever one appears, so a tray host that starts
// after the program (or restarts) still shows it. The item is a menu
// (ItemIsMenu): hosts open the menu on any click, and a host that calls
// Activate or ContextMenu all the same gets the menu from the item, at the
// point it gives. Where no watcher runs, a GtkStatusIcon shows the icon in an
// XEmbed tray, when there is one. Main thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "kelo/platform/types.hpp"

typedef struct _DbusmenuServer DbusmenuServer;

namespace kelo::platform::linux_desktop {

inline constexpr char kStatusWatcherName[] = "org.kde.StatusNotifierWatcher";

class StatusItem {
 public:
  struct Options {
    std::string id;     // "kelo-main"
    std::string title;  // the tooltip
    std::filesystem::path icon_path;
    Bytes icon_png;
    GtkWidget* menu = nullptr;  // a GtkMenu; the caller keeps it alive longer than the item
    bool is_menu = true;        // a left click (Activate) opens the menu too
  };
  explicit StatusItem(Options options);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  void set_visible(bool visible);
  void set_icon(std::filesystem::path path, Bytes png);

 private:
  void register_with_watcher(int attempt = 0);
  void show_fallback();
  void pop_up_menu(int x, int y, int attempt);
  void emit(const char* signal, GVariant* parameters = nullptr);

  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* property, GError** error, gpointer self);

  Options options_;
  bool visible_ = true;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancel_ = nullptr;  // pending calls end with the item
  std::string name_;                // our well-known name
  guint object_ = 0;
  guint owned_name_ = 0;
  guint watch_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  DbusmenuServer* menu_server_ = nullptr;
  GVariant* pixmap_ = nullptr;  // IconPixmap: the picture as ARGB32 in network order
  GtkStatusIcon* fallback_ = nullptr;
  guint retry_ = 0;  // the menu tried again
  guint register_retry_ = 0;
  int register_attempt_ = 0;
};

}  // namespace kelo::platform::linux_desktop
