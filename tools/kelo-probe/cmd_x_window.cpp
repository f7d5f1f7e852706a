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
#include "x_look.hpp"

namespace kelo::probe {
namespace {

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
