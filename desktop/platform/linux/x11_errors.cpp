#include "x11_errors.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kelo::platform::x11 {

namespace {
std::mutex g_mutex;
std::vector<Display*> g_displays;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_mutex);
    if (std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end()) return 0;
  }
  return g_previous ? g_previous(display, event) : 0;
}
}  // namespace

void register_display(Display* display) {
  std::lock_guard lock(g_mutex);
  if (g_displays.empty()) {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) g_previous = previous;
  }
  g_displays.push_back(display);
}

void unregister_display(Display* display) {
  std::lock_guard lock(g_mutex);
  std::erase(g_displays, display);
}

}  // namespace kelo::platform::x11
