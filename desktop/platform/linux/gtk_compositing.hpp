#pragma once
// Whether the X screen shows transparency: only while a compositing manager
// owns the selection _NET_WM_CM_S<screen>. Without one, a transparent window's
// clear pixels are drawn black, so the windows are then painted opaque.
// Main thread only.

#include <gtk/gtk.h>

#include <functional>

namespace kelo::platform::linux_desktop {

class CompositingWatch {
 public:
  // `on_change` runs on the main thread each time a compositor starts or stops.
  explicit CompositingWatch(std::function<void(bool composited)> on_change);
  ~CompositingWatch();
  CompositingWatch(const CompositingWatch&) = delete;
  CompositingWatch& operator=(const CompositingWatch&) = delete;

  bool composited() const;

 private:
  static void on_changed(GdkScreen* screen, gpointer self);

  GdkScreen* screen_;
  gulong handler_ = 0;
  std::function<void(bool)> on_change_;
};

}  // namespace kelo::platform::linux_desktop
