/*
 * Tracks whether the default GDK screen is composited and passes each change to a callback;
 * without a default screen nothing is watched and composited() reports false.
 */
#include "gtk_compositing.hpp"

namespace kelo::platform::linux_desktop {

// GDK follows the selection's owner (XFixes) and tells of each change.
CompositingWatch::CompositingWatch(std::function<void(bool composited)> on_change)
    : screen_(gdk_screen_get_default()), on_change_(std::move(on_change)) {
  if (screen_) handler_ = g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_changed), this);
}

CompositingWatch::~CompositingWatch() {
  // Disconnects so that the signal never calls back into a destroyed watch.
  if (handler_ != 0) g_signal_handler_disconnect(screen_, handler_);
}

bool CompositingWatch::composited() const { return screen_ && gdk_screen_is_composited(screen_); }

void CompositingWatch::on_changed(GdkScreen*, gpointer self) {
  auto* watch = static_cast<CompositingWatch*>(self);
  if (watch->on_change_) watch->on_change_(watch->composited());
}

}  // namespace kelo::platform::linux_desktop
