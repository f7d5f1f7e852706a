#pragma once
// The sweep thread: one pass a second on the platform clock (see sweep.hpp
// for what a pass removes).

#include <cstdint>
#include <functional>
#include <stop_token>

#include "capture/sweep.hpp"
#include "kelo/platform/platform.hpp"

namespace kelo::desktop {

class AppState;

struct SweepThread {
  AppState& state;
  platform::Platform& platform;
  // Starts the weekly usage report on its own; the sweep never waits for it.
  std::function<void()> start_usage_report;
  // Passes since start, modulo 60.
  std::uint32_t passes = 0;

  // One pass: sleep a second; every 60th pass prune the files and start the
  // usage report; remove the clips that are due; when any left, prune, empty
  // a clipboard (and a primary selection of the program's own) that still
  // holds an expired text, and tell the pages.
  void run_pass();
  // Passes until a stop is requested (setup never requests one).
  void run(std::stop_token stop);
};

}  // namespace kelo::desktop
