// What the real X display shows, as a person sees it:
// "x-pixels X,Y..." prints the colour of each screen point (RRGGBB);
// "x-paint ROLE --press KEYS [--seconds N]" presses a chord (XTest, key
// names joined by "+", e.g. "Control_L+Shift_L+v") and prints, in
// milliseconds after the press, when the window with that role was first on
// the screen, when its content was first drawn as it is at the end, and for
// how long it showed mostly black meanwhile ("shown=MS painted=MS black=MS";
// -1 when never).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "probe.hpp"
#include "x11_errors.hpp"
#include "x_look.hpp"

namespace kelo::probe {
namespace {

using Clock = std::chrono::steady_clock;
using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPtr open_display() {
  DisplayPtr display(XOpenDisplay(nullptr), XCloseDisplay);
  if (!display) fail("cannot open the X11 display");
  return display;
}

unsigned long pixel_at(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

std::string hex(unsigned long pixel) {
  char text[8];
  std::snprintf(text, sizeof text, "%06lx", pixel);
  return text;
}

int x_pixels(const Args& args) {
  if (args.positional().empty()) fail("usage: x-pixels X,Y...");
  DisplayPtr display = open_display();
  std::string out;
  for (const std::string& point : args.positional()) {
    const auto comma = point.find(',');
    if (comma == std::string::npos) fail("not a point: " + point);
    const auto x = static_cast<int>(parse_integer(point.substr(0, comma)));
    const auto y = static_cast<int>(parse_integer(point.substr(comma + 1)));
    if (!out.empty()) out.push_back(' ');
    out += hex(pixel_at(display.get(), x, y));
  }
  std::cout << out << std::endl;
  return 0;
}

// The window's content sampled on a grid of 5 x 5 points, as a text.
std::string sample(Display* display, const Seen& seen) {
  std::string out;
  for (int row = 1; row <= 5; ++row) {
    for (int column = 1; column <= 5; ++column) {
      out += hex(pixel_at(display, seen.x + seen.width * column / 6, seen.y + seen.height * row / 6));
    }
  }
  return out;
}

std::vector<KeyCode> chord(Display* display, const std::string& keys) {
  std::vector<KeyCode> out;
  std::stringstream names(keys);
  for (std::string name; std::getline(names, name, '+');) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) fail("no key for " + name);
    out.push_back(code);
  }
  return out;
}

int x_paint(const Args& args) {
  constexpr std::string_view kUsage = "usage: x-paint ROLE --press KEYS [--seconds N]";
  if (args.positional().size() != 1) fail(kUsage);
  const std::string role = args.positional()[0];
  const std::string keys = args.required("--press");
  const double seconds = static_cast<double>(args.integer("--seconds").value_or(3));
  DisplayPtr display = open_display();
  kelo::platform::x11::register_display(display.get());
  const std::vector<KeyCode> codes = chord(display.get(), keys);

  struct Frame {
    double ms;
    std::string content;  // empty while not on the screen
    bool black = false;   // most of the points sampled are black
  };
  std::vector<Frame> frames;
  const auto start = Clock::now();
  for (KeyCode code : codes) XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display.get(), *it, False, CurrentTime);
  XFlush(display.get());
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const Seen seen = look(display.get(), role);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::string content = seen.viewable ? sample(display.get(), seen) : std::string();
    int black_points = 0;
    for (std::size_t at = 0; at + 6 <= content.size(); at += 6) black_points += content.compare(at, 6, "000000") == 0;
    frames.push_back({ms, std::move(content), black_points > 12});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kelo::platform::x11::unregister_display(display.get());
  double shown = -1, painted = -1;
  for (const Frame& frame : frames) {
    if (!frame.content.empty()) {
      shown = frame.ms;
      break;
    }
  }
  // The first frame from which the content stays as it ends.
  const std::string& last = frames.back().content;
  for (auto it = frames.rbegin(); it != frames.rend() && !last.empty() && it->content == last; ++it) painted = it->ms;
  double black = 0;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    if (frames[i].black) black += frames[i + 1].ms - frames[i].ms;
  }
  std::printf("shown=%.0f painted=%.0f black=%.0f\n", shown, painted, black);
  return shown < 0 ? 1 : 0;
}

const Registration kXPixels({"x-pixels", "X,Y...", {}, x_pixels});
const Registration kXPaint({"x-paint", "ROLE --press KEYS [--seconds N]", {"--press", "--seconds"}, x_paint});

}  // namespace
}  // namespace kelo::probe
