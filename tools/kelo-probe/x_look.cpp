#include "x_look.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <optional>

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

}  // namespace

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
  seen.window = window;
  seen.width = attributes.width;
  seen.height = attributes.height;
  // Viewable as a person sees it: mapped and at least partly on the screen
  // (a window drawn off-screen while hidden is not).
  XWindowAttributes screen{};
  XGetWindowAttributes(display, root, &screen);
  const bool on_screen = seen.x < screen.width && seen.y < screen.height && seen.x + seen.width > 0 &&
                         seen.y + seen.height > 0;
  seen.mapped = attributes.map_state == IsViewable;
  seen.viewable = seen.mapped && on_screen;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  seen.active = focus > PointerRoot && is_inside(display, focus, window);
  if (trap.sync() != 0) return Seen{};
  return seen;
}


}  // namespace kelo::probe
