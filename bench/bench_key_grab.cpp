// What the paste hook's synchronous grab costs a typed Ctrl+V: the time from
// an XTest key press to its arrival at the focused window of another client,
// through the grab (the hooks pass and the press is replayed), as a ratio to
// a key nobody grabs. Needs an X server: run under scripts/with-xvfb.
#include <benchmark/benchmark.h>
// Xlib's macros must come after the benchmark header.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "linux_input.hpp"
#include "paste/key_hooks.hpp"
#include "support/key_receiver.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kelo::platform::KeyEvent;

// A focused window of its own client that waits for key presses.
class Receiver : public kelo::test::FocusedWindow {
 public:
  Receiver() : FocusedWindow(KeyPressMask) {}
  // Blocks until the key's press arrives.
  void wait_press(KeyCode code) {
    for (XEvent event;;) {
      XWindowEvent(display(), window(), KeyPressMask, &event);
      if (event.xkey.keycode == code) return;
    }
  }
};

// The time from faking the press (with `held` down) to its arrival.
double press_latency_us(Display* user, Receiver& receiver, KeyCode held, KeyCode key) {
  if (held) XTestFakeKeyEvent(user, held, True, CurrentTime);
  const auto start = Clock::now();
  XTestFakeKeyEvent(user, key, True, CurrentTime);
  XFlush(user);
  receiver.wait_press(key);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  XTestFakeKeyEvent(user, key, False, CurrentTime);
  if (held) XTestFakeKeyEvent(user, held, False, CurrentTime);
  XSync(user, False);
  return us;
}

void BM_GrabbedCtrlVAgainstAPlainKey(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display: run under scripts/with-xvfb");
    return;
  }
  Receiver receiver;
  Display* user = XOpenDisplay(nullptr);
  kelo::platform::linux_desktop::LinuxInput input;
  kelo::desktop::PasteHookFlags flags;
  auto hook = input.install_keyboard_hook(
      [&](const KeyEvent& e) { return kelo::desktop::paste_key_hook(e, input, flags, [](std::optional<kelo::desktop::PasteChord>) { return false; }); },
      kelo::desktop::paste_hook_options());
  if (!receiver.display() || !user || !hook) {
    state.SkipWithError("no X display, XTest or key grabs");
    if (user) XCloseDisplay(user);
    return;
  }
  const KeyCode ctrl = XKeysymToKeycode(user, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(user, XK_v);
  const KeyCode b = XKeysymToKeycode(user, XK_b);
  double grabbed = 0, plain = 0;
  for (auto _ : state) {
    const double g = press_latency_us(user, receiver, ctrl, v);
    plain += press_latency_us(user, receiver, 0, b);
    grabbed += g;
    state.SetIterationTime(g / 1e6);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["grabbed_us"] = grabbed / n;
  state.counters["plain_us"] = plain / n;
  state.counters["ratio"] = plain > 0 ? grabbed / plain : 0;
  hook->reset();
  XCloseDisplay(user);
}
BENCHMARK(BM_GrabbedCtrlVAgainstAPlainKey)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
