// A top-level window found by its WM_WINDOW_ROLE on the real X display, as
// the end-to-end tests look at the program's windows ("viewable": mapped and
// at least partly on the screen):
// "x-window ROLE [--wait viewable|hidden SECONDS]".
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

namespace kelo::probe {
namespace {

std::optional<std::string> role_of(Display* display, Window window, Atom role) {
  XTextProperty text{};
  if (!XGetTextProperty(display, window, &text, role) || !text.value) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(text.value), text.nitems);
  XFree(text.value);
  return out;
}

// The window with the role in the tree below `parent`: window managers put
// the program's window inside a frame of their own, so two levels are enough.
Window find_role(Display* display, Window parent, Atom role, const std::string& wanted, int depth) {
  Window root = 0, up = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = count; i-- > 0 && found == 0;) {  // topmost first
    if (role_of(display, children[i], role) == wanted) found = children[i];
  }
  for (unsigned int i = count; depth > 0 && i-- > 0 && found == 0;) {
    found = find_role(display, children[i], role, wanted, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

bool is_inside(Display* display, Window inner, Window outer) {
  for (Window at = inner; at != 0;) {
    if (at == outer) return true;
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, at, &root, &up, &children, &count)) return false;
    if (children) XFree(children);
    if (at == root) return false;
    at = up;
  }
  return false;
}

struct Seen {
  bool present = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false, active = false;
};

Seen look(Display* display, const std::string& wanted) {
  kelo::platform::x11::ErrorTrap trap(display);  // windows may vanish meanwhile
  const Window root = DefaultRootWindow(display);
  const Window window = find_role(display, root, XInternAtom(display, "WM_WINDOW_ROLE", False), wanted, 2);
  Seen seen;
  XWindowAttributes attributes{};
  if (window == 0 || !XGetWindowAttributes(display, window, &attributes)) return seen;
  Window child = 0;
  XTranslateCoordinates(display, window, root, 0, 0, &seen.x, &seen.y, &child);
  seen.present = true;
  seen.width = attributes.width;
  seen.height = attributes.height;
  // Viewable as a person sees it: mapped and at least partly on the screen
  // (a window drawn off-screen while hidden is not).
  XWindowAttributes screen{};
  XGetWindowAttributes(display, root, &screen);
  const bool on_screen = seen.x < screen.width && seen.y < screen.height && seen.x + seen.width > 0 &&
                         seen.y + seen.height > 0;
  seen.viewable = attributes.map_state == IsViewable && on_screen;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  seen.active = focus > PointerRoot && is_inside(display, focus, window);
  if (trap.sync() != 0) return Seen{};
  return seen;
}

int x_window(const Args& args) {
  constexpr std::string_view kUsage = "usage: x-window ROLE [--wait viewable|hidden SECONDS]";
  const auto& words = args.positional();  // ROLE, and SECONDS after --wait's value
  const auto wait = args.value("--wait");
  if (words.size() != (wait ? 2u : 1u) || (wait && *wait != "viewable" && *wait != "hidden")) fail(kUsage);
  std::optional<bool> want_viewable;
  double seconds = 0;
  if (wait) {
    want_viewable = *wait == "viewable";
    seconds = static_cast<double>(parse_integer(words[1]));
  }
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) fail("cannot open the X11 display");
  kelo::platform::x11::register_display(display.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Seen seen = look(display.get(), words[0]);
  while (want_viewable && (seen.present && seen.viewable) != *want_viewable &&
         std::chrono::steady_clock::now() < deadline) {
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
  return want_viewable && (seen.present && seen.viewable) != *want_viewable ? 1 : 0;
}

const Registration kXWindow({"x-window", "ROLE [--wait viewable|hidden SECONDS]", {"--wait"}, x_window});

}  // namespace
}  // namespace kelo::probe
