#pragma once
// A clock that moves only when the test says so. The thread that made it is
// the driver: its own sleeps move the clock forward at once. Every other
// thread's sleep blocks until the driver's `advance` reaches its deadline;
// `advance` steps from deadline to deadline and waits after each step until
// the threads it woke have settled (slept again or ended), so worker loops run
// deterministically on simulated time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "kelo/platform/clock.hpp"

namespace kelo::platform::sim {

class ManualClock final : public Clock {
 public:
  // A fixed default start: 2025-01-01 00:00:00 UTC.
  static constexpr std::int64_t kDefaultStartMs = 1735689600000;

  explicit ManualClock(std::int64_t start_ms = kDefaultStartMs);
  // Parks every sleeping and later sleeping thread for good.
  ~ManualClock() override;

  std::int64_t now_ms() override;
  std::int64_t monotonic_ms() override;
  void sleep_ms(std::int64_t ms) override;

  // Moves time forward by `ms`, waking sleepers in deadline order. Only the
  // driver thread may call it.
  void advance(std::int64_t ms);
  // Sets the wall clock (forward or back) without moving monotonic time or
  // waking anyone: a user changing the system time.
  void set_wall_ms(std::int64_t ms);

  // Threads blocked in sleep_ms right now.
  std::size_t sleeping_threads() const;
  // Waits in real time until at least `count` threads sleep; false on time-out.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds real_timeout = std::chrono::seconds(10));
  // Run by the driver after each step of `advance` (the simulated desktop
  // runs the main thread's pending jobs there).
  void set_step_hook(std::function<void()> hook);
  // How long `advance` waits in real time for a woken thread to settle before
  // it gives up with a fatal error naming the deadlock.
  void set_settle_timeout(std::chrono::milliseconds timeout);
  bool is_driver() const;

  struct State;

 private:
  std::shared_ptr<State> state_{};
};

}  // namespace kelo::platform::sim
