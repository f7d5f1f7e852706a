#pragma once
// Keeps a MonitorSnapshot true to GDK's monitors: refreshed on the main
// thread when a monitor comes or goes, changes its geometry or scale, or the
// window manager changes the work area.

#include <gdk/gdk.h>

#include <memory>
#include <vector>

#include "monitor_snapshot.hpp"

namespace kelo::platform::linux_desktop {

// A GDK monitor in physical pixels (logical geometry × its scale factor).
Monitor physical_monitor(GdkMonitor* monitor);

class GtkMonitors {
 public:
  // On the main thread, after GTK is initialised.
  explicit GtkMonitors(GdkDisplay* display);
  ~GtkMonitors();
  GtkMonitors(const GtkMonitors&) = delete;
  GtkMonitors& operator=(const GtkMonitors&) = delete;

  std::shared_ptr<MonitorSnapshot> snapshot() const { return snapshot_; }
  // Reads every monitor again, in display order.
  void refresh();

 private:
  void watch(GdkMonitor* monitor);
  static void on_monitor_added(GdkDisplay* display, GdkMonitor* monitor, gpointer self);
  static void on_changed(gpointer self);
  static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  GdkDisplay* display_;
  GdkWindow* root_ = nullptr;
  unsigned long workarea_atom_ = 0;
  guint idle_ = 0;  // a pending refresh after a work-area change
  std::vector<GdkMonitor*> watched_;  // each holds a reference while watched
  std::shared_ptr<MonitorSnapshot> snapshot_ = std::make_shared<MonitorSnapshot>();
};

}  // namespace kelo::platform::linux_desktop
