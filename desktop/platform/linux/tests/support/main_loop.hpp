#pragma once
// Runs the GTK main loop of a test's thread until a condition holds.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kelo::test {

// Runs the default main context until `done` holds, for at most `limit`;
// false when it never did.
inline bool run_loop_until(const std::function<bool()>& done,
                           std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kelo::test
