#pragma once
// Time: every wall-clock reading and every sleep of the program goes through
// a Clock, so that tests run the watcher, sweep and timers on simulated time.

#include <chrono>
#include <cstdint>
#include <thread>

namespace kelo::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch, UTC; 0 for a clock set before 1970.
  virtual std::int64_t now_ms() = 0;
  // Milliseconds from an arbitrary origin; never goes back, not moved by
  // setting the wall clock. For ages such as "a miss less than 60 s old".
  virtual std::int64_t monotonic_ms() = 0;
  // Blocks the calling thread for `ms` milliseconds of this clock's time.
  // A thread waiting for something with a time-out polls with short sleeps.
  virtual void sleep_ms(std::int64_t ms) = 0;
};

// The operating system's clocks.
class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() override {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
  }
  std::int64_t monotonic_ms() override {
    using namespace std::chrono;
    return static_cast<std::int64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void sleep_ms(std::int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace kelo::platform
