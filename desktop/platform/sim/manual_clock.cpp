/*
 * Implements the manual clock on a State shared by the clock and every sleeping thread, guarded by
 * one mutex: simulated monotonic time, a wall offset, the pending sleepers keyed by token, and a
 * count of woken threads still running. A non-driver sleep registers a deadline and waits on
 * sleepers_cv. The driver's advance moves time to the earliest pending deadline, marks every
 * sleeper due then as woken, and waits on driver_cv until each of them settles. A thread settles
 * when it next sleeps or when its thread_local tag is destroyed at thread exit. The step hook runs
 * after each step, outside the lock.
 */
#include "kelo/platform/sim/manual_clock.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace kelo::platform::sim {

struct ManualClock::State {
  struct Sleeper {
    std::int64_t deadline = 0;
    bool woken = false;
  };

  mutable std::mutex mutex;
  std::condition_variable sleepers_cv;  // sleepers wait for their wake-up here
  std::condition_variable driver_cv;    // the driver waits for sleepers to settle
  std::int64_t mono = 0;                // simulated milliseconds since the clock was made
  std::int64_t wall_offset = 0;         // wall clock = mono + wall_offset
  std::thread::id driver;
  // Tokens are unique, so sleepers with equal deadlines are kept apart.
  std::map<std::uint64_t, Sleeper> sleepers;
  std::uint64_t next_token = 1;
  std::size_t active = 0;  // threads woken by the driver that have not settled yet
  bool shut = false;
  std::function<void()> step_hook;
  std::chrono::milliseconds settle_timeout{10000};

  // A thread settles by sleeping again or by ending.
  void settle_locked() {
    // The count never drops below zero.
    if (active > 0) --active;
    driver_cv.notify_all();
  }
};

namespace {

// Which clock woke this thread last, so that its next sleep or its end
// counts as settling.
struct ThreadTag {
  // The shared_ptr keeps State alive, so a tag destroyed after the clock can still lock its mutex.
  std::shared_ptr<ManualClock::State> state;
  bool active = false;

  ~ThreadTag() { settle(); }
  void settle() {
    if (state && active) {
      std::lock_guard lock(state->mutex);
      state->settle_locked();
    }
    active = false;
  }
};

// One tag per thread, tracking only the clock that woke it last.
thread_local ThreadTag tag;

[[noreturn]] void park(std::unique_lock<std::mutex>& lock, std::condition_variable& cv) {
  // Loops because condition-variable waits can return spuriously or on notify_all; the thread
  // never leaves.
  for (;;) cv.wait(lock);
}

}  // namespace

ManualClock::ManualClock(std::int64_t start_ms) : state_(std::make_shared<State>()) {
  // Monotonic time starts at 0, so now_ms first returns start_ms.
  state_->wall_offset = start_ms;
  state_->driver = std::this_thread::get_id();
}

ManualClock::~ManualClock() {
  std::lock_guard lock(state_->mutex);
  // Sleepers now waiting park at their next wake-up, and later sleepers park on entry.
  state_->shut = true;
  state_->step_hook = nullptr;
  state_->sleepers_cv.notify_all();
}

std::int64_t ManualClock::now_ms() {
  std::lock_guard lock(state_->mutex);
  const std::int64_t wall = state_->mono + state_->wall_offset;
  // Clamped at zero: after set_wall_ms(-5), now_ms returns 0.
  return wall < 0 ? 0 : wall;
}

std::int64_t ManualClock::monotonic_ms() {
  std::lock_guard lock(state_->mutex);
  // Right after construction this returns 1000000; it then grows with simulated time.
  return state_->mono + 1'000'000;
}

bool ManualClock::is_driver() const { return std::this_thread::get_id() == state_->driver; }

void ManualClock::sleep_ms(std::int64_t ms) {
  if (is_driver()) {
    advance(ms < 0 ? 0 : ms);
    return;
  }
  // Its own reference: a thread parked here outlives the clock (detached
  // workers of a test that ended) and must not read the clock object.
  const std::shared_ptr<State> state = state_;
  // Another clock's tag is settled before this mutex is taken, because settle() locks that clock's
  // own mutex.
  if (tag.state != state) tag.settle();
  std::unique_lock lock(state->mutex);
  if (tag.state == state && tag.active) state->settle_locked();
  tag.state = state;
  tag.active = false;
  if (state->shut) park(lock, state->sleepers_cv);

  const std::uint64_t token = state->next_token++;
  // A negative duration is due at once but still waits for the driver, since advance(0) wakes
  // deadlines equal to the current time.
  state->sleepers[token].deadline = state->mono + (ms < 0 ? 0 : ms);
  // Lets wait_for_sleepers re-check its count.
  state->driver_cv.notify_all();
  state->sleepers_cv.wait(lock, [&] { return state->sleepers[token].woken || state->shut; });
  // Woken by shutdown rather than by the driver: the thread parks.
  if (!state->sleepers[token].woken) park(lock, state->sleepers_cv);
  state->sleepers.erase(token);
  tag.active = true;  // counted as active by the driver that woke us
}

void ManualClock::advance(std::int64_t ms) {
  const auto run_hook = [this] {
    std::function<void()> hook;
    {
      std::lock_guard lock(state_->mutex);
      hook = state_->step_hook;
    }
    if (hook) hook();
  };
  std::int64_t target;
  {
    std::lock_guard lock(state_->mutex);
    // The target is fixed once, so sleeps registered during the steps that fall due by the target
    // are woken in this same call.
    target = state_->mono + (ms < 0 ? 0 : ms);
  }
  for (;;) {
    std::unique_lock lock(state_->mutex);
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const auto& [token, sleeper] : state_->sleepers) {
      if (!sleeper.woken && sleeper.deadline < next) next = sleeper.deadline;
    }
    // No deadline remains within the target: jump to it and run the hook one last time.
    if (next > target) {
      if (state_->mono < target) state_->mono = target;
      lock.unlock();
      run_hook();
      return;
    }
    // Time never moves back; a deadline already passed wakes without moving it.
    if (state_->mono < next) state_->mono = next;
    std::size_t woken = 0;
    for (auto& [token, sleeper] : state_->sleepers) {
      // Deadlines 10, 10 and 25 with advance(30): the step at 10 wakes two threads, the step at 25
      // wakes one, then time reaches 30; the hook runs three times.
      if (!sleeper.woken && sleeper.deadline <= state_->mono) {
        sleeper.woken = true;
        ++woken;
      }
    }
    state_->active += woken;
    state_->sleepers_cv.notify_all();
    // Real time: a woken thread blocked on anything but this clock leads to the abort below.
    const bool settled = state_->driver_cv.wait_for(lock, state_->settle_timeout,
                                                    [&] { return state_->active == 0; });
    if (!settled) {
      std::fprintf(stderr,
                   "sim clock: %zu woken thread(s) did not sleep again or end within %lld ms "
                   "(blocked outside the clock?)\n",
                   state_->active, static_cast<long long>(state_->settle_timeout.count()));
      std::abort();
    }
    lock.unlock();
    // Unlocked, so the hook may call the clock's other methods without deadlocking.
    run_hook();
  }
}

void ManualClock::set_wall_ms(std::int64_t ms) {
  std::lock_guard lock(state_->mutex);
  // Only the offset changes, so sleepers' deadlines stay put.
  state_->wall_offset = ms - state_->mono;
}

std::size_t ManualClock::sleeping_threads() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  // Woken sleepers stay in the map until their own thread erases them.
  for (const auto& [token, sleeper] : state_->sleepers) n += sleeper.woken ? 0 : 1;
  return n;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->driver_cv.wait_for(lock, real_timeout, [&] {
    std::size_t n = 0;
    for (const auto& [token, sleeper] : state_->sleepers) n += sleeper.woken ? 0 : 1;
    // Also requires active to be zero, so no woken thread is still running.
    return n >= count && state_->active == 0;
  });
}

void ManualClock::set_step_hook(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->step_hook = std::move(hook);
}

void ManualClock::set_settle_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(state_->mutex);
  state_->settle_timeout = timeout;
}

}  // namespace kelo::platform::sim
