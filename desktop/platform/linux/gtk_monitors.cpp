#include "gtk_monitors.hpp"

#include <gdk/gdkx.h>

#include <algorithm>

namespace kelo::platform::linux_desktop {

namespace {
Rect scaled(const GdkRectangle& r, int scale) {
  return Rect{r.x * scale, r.y * scale, static_cast<std::uint32_t>(std::max(r.width, 0) * scale),
              static_cast<std::uint32_t>(std::max(r.height, 0) * scale)};
}
}  // namespace

Monitor physical_monitor(GdkMonitor* monitor) {
  const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  return Monitor{scaled(area, scale), scaled(work, scale), static_cast<double>(scale)};
}

GtkMonitors::GtkMonitors(GdkDisplay* display) : display_(display) {
  g_signal_connect(display_, "monitor-added", G_CALLBACK(on_monitor_added), this);
  g_signal_connect_swapped(display_, "monitor-removed", G_CALLBACK(on_changed), this);
  for (int i = 0, n = gdk_display_get_n_monitors(display_); i < n; ++i) watch(gdk_display_get_monitor(display_, i));
  // The work area is a property of the root window that the window manager
  // changes without GDK telling its monitors.
  if (GDK_IS_X11_DISPLAY(display_)) {
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display_));
    workarea_atom_ = gdk_x11_get_xatom_by_name_for_display(display_, "_NET_WORKAREA");
    gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root_, on_root_event, this);
  }
  refresh();
}

GtkMonitors::~GtkMonitors() {
  if (idle_ != 0) g_source_remove(idle_);
  if (root_) gdk_window_remove_filter(root_, on_root_event, this);
  g_signal_handlers_disconnect_by_data(display_, this);
  for (GdkMonitor* monitor : watched_) {
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_object_unref(monitor);
  }
}

void GtkMonitors::watch(GdkMonitor* monitor) {
  if (!monitor || std::ranges::find(watched_, monitor) != watched_.end()) return;
  watched_.push_back(GDK_MONITOR(g_object_ref(monitor)));
  // Geometry, work area and scale factor are properties of the monitor.
  g_signal_connect_swapped(monitor, "notify", G_CALLBACK(on_changed), this);
}

void GtkMonitors::refresh() {
  std::vector<Monitor> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display_); i < n; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display_, i)) monitors.push_back(physical_monitor(monitor));
  }
  // A monitor that went away stays watched until the end (its signals no
  // longer fire): cheaper than tracking removals for a rare event.
  snapshot_->set(std::move(monitors));
}

void GtkMonitors::on_monitor_added(GdkDisplay*, GdkMonitor* monitor, gpointer self) {
  static_cast<GtkMonitors*>(self)->watch(monitor);
  static_cast<GtkMonitors*>(self)->refresh();
}

void GtkMonitors::on_changed(gpointer self) { static_cast<GtkMonitors*>(self)->refresh(); }

GdkFilterReturn GtkMonitors::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  const auto* event = static_cast<const XEvent*>(xevent);
  auto* monitors = static_cast<GtkMonitors*>(self);
  // Read after GDK has seen the change too, once per burst of changes.
  if (event->type == PropertyNotify && event->xproperty.atom == monitors->workarea_atom_ && monitors->idle_ == 0) {
    monitors->idle_ = g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* owner = static_cast<GtkMonitors*>(data);
          owner->idle_ = 0;
          owner->refresh();
          return G_SOURCE_REMOVE;
        },
        monitors);
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace kelo::platform::linux_desktop
