// A top-level window found by its WM_WINDOW_ROLE on the real X display, as
// the end-to-end tests look at the program's windows ("viewable": mapped and
// at least partly on the screen):
// "x-window ROLE [--wait viewable|hidden|unmapped SECONDS]" ("unmapped":
// present and not mapped even off-screen, as a window built hidden is once
// its page was drawn).
// "x-hold-at ROLE X Y" and "x-hold-size ROLE WIDTH HEIGHT" are another
// client that keeps the window (a child of the root, as an override-redirect
// window is) at X,Y or at that size: moves or resizes it so at once and
// whenever it is mapped, moved or resized otherwise, until ended; print
// "holding" once they watch.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "probe.hpp"
#include "x11_errors.hpp"
#include "x_look.hpp"

namespace kelo::probe {
namespace {

int x_window(const Args& args) {
  constexpr std::string_view kUsage = "usage: x-window ROLE [--wait viewable|hidden|unmapped SECONDS]";
  const auto& words = args.positional();  // ROLE, and SECONDS after --wait's value
  const auto wait = args.value("--wait");
  if (words.size() != (wait ? 2u : 1u) || (wait && *wait != "viewable" && *wait != "hidden" && *wait != "unmapped")) {
    fail(kUsage);
  }
  double seconds = 0;
  if (wait) seconds = static_cast<double>(parse_integer(words[1]));
  const auto reached = [&](const Seen& seen) {
    if (*wait == "unmapped") return seen.present && !seen.mapped;
    return (seen.present && seen.viewable) == (*wait == "viewable");
  };
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) fail("cannot open the X11 display");
  kelo::platform::x11::register_display(display.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Seen seen = look(display.get(), words[0]);
  while (wait && !reached(seen) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = look(display.get(), words[0]);
  }
  kelo::platform::x11::unregister_display(display.get());
  if (!seen.present) {
    std::cout << words[0] << " absent" << std::endl;
  } else {
    std::cout << words[0] << " x=" << seen.x << " y=" << seen.y << " w=" << seen.width << " h=" << seen.height
              << " viewable=" << seen.viewable << " active=" << seen.active << std::endl;
  }
  return wait && !reached(seen) ? 1 : 0;
}

// Keeps the window of the role as `kept` says for the fields of `mask`.
int hold_window(const std::string& role, unsigned int mask, XWindowChanges kept) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) fail("cannot open the X11 display");
  Display* d = display.get();
  const Seen seen = look(d, role);
  if (!seen.present) fail("no window with the role " + role);
  XSelectInput(d, seen.window, StructureNotifyMask);
  XConfigureWindow(d, seen.window, mask, &kept);
  XSync(d, False);
  std::cout << "holding" << std::endl;
  for (;;) {
    XEvent event{};
    XNextEvent(d, &event);
    if (event.type == DestroyNotify) return 0;
    const XConfigureEvent& now = event.xconfigure;
    const bool otherwise = event.type == MapNotify ||
                           (event.type == ConfigureNotify &&
                            (((mask & CWX) && now.x != kept.x) || ((mask & CWY) && now.y != kept.y) ||
                             ((mask & CWWidth) && now.width != kept.width) ||
                             ((mask & CWHeight) && now.height != kept.height)));
    if (otherwise) {
      XConfigureWindow(d, seen.window, mask, &kept);
      XFlush(d);
    }
  }
}

int x_hold_at(const Args& args) {
  if (args.positional().size() != 3) fail("usage: x-hold-at ROLE X Y");
  XWindowChanges kept{};
  kept.x = static_cast<int>(parse_integer(args.positional()[1]));
  kept.y = static_cast<int>(parse_integer(args.positional()[2]));
  return hold_window(args.positional()[0], CWX | CWY, kept);
}

int x_hold_size(const Args& args) {
  if (args.positional().size() != 3) fail("usage: x-hold-size ROLE WIDTH HEIGHT");
  XWindowChanges kept{};
  kept.width = static_cast<int>(parse_integer(args.positional()[1]));
  kept.height = static_cast<int>(parse_integer(args.positional()[2]));
  if (kept.width < 1 || kept.height < 1) fail("a window is at least 1x1");
  return hold_window(args.positional()[0], CWWidth | CWHeight, kept);
}

const Registration kXWindow({"x-window", "ROLE [--wait viewable|hidden|unmapped SECONDS]", {"--wait"}, x_window});
const Registration kXHoldAt({"x-hold-at", "ROLE X Y", {}, x_hold_at});
const Registration kXHoldSize({"x-hold-size", "ROLE WIDTH HEIGHT", {}, x_hold_size});

}  // namespace
}  // namespace kelo::probe
