#pragma once
// Xlib's default error handler ends the process on any protocol error, and
// windows of other clients may vanish at any time. Errors on the connections
// registered here are dropped; others go to the handler that was there before.

#include <X11/Xlib.h>

namespace kelo::platform::x11 {

void register_display(Display* display);
void unregister_display(Display* display);

}  // namespace kelo::platform::x11
