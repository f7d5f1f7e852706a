// What naming the keys' receiver costs each paste key: the walk from the X
// input focus up to the managed window, for the focus on the managed window
// itself, on a toolkit's focus window inside it, and on the inner widget of a
// terminal embedded in it (xterm inside tabbed). Needs an X server: run under
// scripts/with-xvfb.
#include <benchmark/benchmark.h>
// Xlib's macros must come after the benchmark header.
#include <X11/Xlib.h>

#include <cstdlib>

#include "support/window_tree.hpp"
#include "x11_windows.hpp"

namespace {

using kelo::test::Names;

enum class FocusOn { Managed, FocusWindow, EmbeddedWidget };

void BM_FocusedClient(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display: run under scripts/with-xvfb");
    return;
  }
  auto windows = kelo::platform::x11::X11Windows::open();
  kelo::test::XClient wm, container, terminal;
  if (!windows || !wm.display() || !container.display() || !terminal.display()) {
    state.SkipWithError("cannot open the X display");
    return;
  }
  const Window frame = kelo::test::make_child(wm.display(), DefaultRootWindow(wm.display()), Names::Nothing);
  const Window managed = kelo::test::make_child(container.display(), frame, Names::ClassAndPid);
  kelo::test::set_managed(wm.display(), managed);
  Window focus = managed;
  switch (static_cast<FocusOn>(state.range(0))) {
    case FocusOn::Managed: break;
    case FocusOn::FocusWindow: focus = kelo::test::make_child(container.display(), managed, Names::Nothing); break;
    case FocusOn::EmbeddedWidget: {
      const Window embedded = kelo::test::make_child(terminal.display(), managed, Names::ClassAndPid);
      focus = kelo::test::make_child(terminal.display(), embedded, Names::Nothing);
      break;
    }
  }
  kelo::test::give_focus(container.display(), focus);
  for (auto _ : state) benchmark::DoNotOptimize((*windows)->focused_client());
}
BENCHMARK(BM_FocusedClient)
    ->ArgName("focus_on")
    ->Arg(static_cast<int>(FocusOn::Managed))
    ->Arg(static_cast<int>(FocusOn::FocusWindow))
    ->Arg(static_cast<int>(FocusOn::EmbeddedWidget))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
