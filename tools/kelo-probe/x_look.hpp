#pragma once
// The program's windows as other clients see them on the real X display:
// found by their WM_WINDOW_ROLE, with geometry, state and focus.
#include <X11/Xlib.h>

#include <string>

namespace kelo::probe {

struct Seen {
  bool present = false;
  Window window = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool mapped = false;    // mapped, on the screen or off it
  bool viewable = false;  // mapped and at least partly on the screen
  bool active = false;    // it, or a window inside it, has the focus
};

// The topmost window with this role (inside a window manager's frame too).
Seen look(Display* display, const std::string& role);

}  // namespace kelo::probe
