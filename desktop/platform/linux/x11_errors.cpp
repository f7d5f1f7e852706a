#include "x11_errors.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform_log.hpp"

namespace kelo::platform::x11 {

namespace {
struct Trap {
  Display* display = nullptr;
  unsigned long first_serial = 0;
  unsigned char code = 0;
};

std::mutex g_mutex;
std::vector<Display*> g_displays;
std::vector<Trap> g_traps;
XErrorHandler g_previous = nullptr;
std::atomic<bool> g_lost{false};

constexpr const char* kLostMessage = "the connection to the X server was lost; ending";

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_mutex);
    if (std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end()) {
      for (Trap& trap : g_traps) {
        if (trap.display == display && event->serial >= trap.first_serial && trap.code == 0) {
          trap.code = event->error_code;
        }
      }
      return 0;
    }
  }
  return g_previous ? g_previous(display, event) : 0;
}

// Xlib must not return from here; exit() would run destructors that use X
// again from this and other threads, so the process ends with _exit.
int on_io_error(Display*) {
  if (!g_lost.exchange(true)) linux_desktop::platform_log(kLostMessage);
  ::_exit(1);
}

Trap* find_trap(Display* display) {
  auto it = std::ranges::find(g_traps, display, &Trap::display);
  return it == g_traps.end() ? nullptr : &*it;
}
}  // namespace

void register_display(Display* display) {
  std::lock_guard lock(g_mutex);
  if (g_displays.empty()) {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) g_previous = previous;
    XSetIOErrorHandler(on_io_error);
  }
  g_displays.push_back(display);
}

void unregister_display(Display* display) {
  std::lock_guard lock(g_mutex);
  std::erase(g_displays, display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  std::lock_guard lock(g_mutex);
  g_traps.push_back({display, NextRequest(display), 0});
}

ErrorTrap::~ErrorTrap() {
  std::lock_guard lock(g_mutex);
  std::erase_if(g_traps, [&](const Trap& trap) { return trap.display == display_; });
}

unsigned char ErrorTrap::sync() {
  XSync(display_, False);
  std::lock_guard lock(g_mutex);
  Trap* trap = find_trap(display_);
  return trap ? trap->code : 0;
}

}  // namespace kelo::platform::x11
