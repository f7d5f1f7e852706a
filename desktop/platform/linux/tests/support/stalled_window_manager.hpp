#pragma once
// A window manager that has stalled: it holds the root window's map requests
// (SubstructureRedirect, as a window manager does) and maps a window only
// when the test says, so a window that asks to be mapped stays off the
// screen meanwhile, with the moves it asked for (granted with the map). The hold ends with the object.
#include <X11/Xlib.h>

#include <optional>

namespace kelo::test {

class StalledWindowManager {
 public:
  StalledWindowManager() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureRedirectMask);
    // Refused (another window manager runs) only once the server answered.
    XSync(display_, False);
  }
  ~StalledWindowManager() {
    if (display_) XCloseDisplay(display_);
  }
  StalledWindowManager(const StalledWindowManager&) = delete;
  StalledWindowManager& operator=(const StalledWindowManager&) = delete;

  bool open() const { return display_ != nullptr; }

  // The window of a map request that came since the last call; none yet.
  std::optional<Window> map_request() {
    XEvent event{};
    if (XCheckTypedEvent(display_, MapRequest, &event)) return event.xmaprequest.window;
    return std::nullopt;
  }

  // Grants the request at last, where the window asked to be: the moves
  // and sizes it asked for meanwhile are granted first.
  void map(Window window) {
    XEvent event{};
    while (XCheckTypedEvent(display_, ConfigureRequest, &event)) {
      const XConfigureRequestEvent& asked = event.xconfigurerequest;
      XWindowChanges changes{asked.x, asked.y, asked.width, asked.height, asked.border_width, asked.above, asked.detail};
      XConfigureWindow(display_, asked.window, static_cast<unsigned int>(asked.value_mask), &changes);
    }
    XMapWindow(display_, window);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

}  // namespace kelo::test
