// A loop held through a terminal stop at a point of our own (ParkedLoop).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "terminal_stop.hpp"

using kelo::platform::linux_desktop::ParkedLoop;
using namespace std::chrono_literals;

namespace {

// A thread that runs the jobs posted to it in order, as a main loop does.
class JobLoop {
 public:
  JobLoop() : thread_([this] { run(); }) {}
  ~JobLoop() {
    post({});
    thread_.join();
  }
  bool post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (!job) return;
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
};

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

// The jobs posted before the park have run once it returns, and the loop
// runs nothing more until the release.
TEST(ParkedLoop, HoldsTheLoopAfterItsJobsUntilTheRelease) {
  JobLoop loop;
  ParkedLoop parked([&](std::function<void()> job) { return loop.post(std::move(job)); });
  std::atomic<int> before{0}, after{0};
  for (int i = 0; i < 3; ++i) loop.post([&] { ++before; });
  parked.park(10s);
  EXPECT_EQ(before.load(), 3);
  loop.post([&] { ++after; });
  EXPECT_EQ(after.load(), 0);
  parked.release();
  EXPECT_TRUE(eventually([&] { return after.load() == 1; }));
}

// A stalled loop holds the stop back for the limit only; its parking job,
// run once the stop is over, holds nothing, and the next stop parks anew.
TEST(ParkedLoop, AStalledLoopIsWaitedForTheLimitOnly) {
  JobLoop loop;
  ParkedLoop parked([&](std::function<void()> job) { return loop.post(std::move(job)); });
  std::mutex stall;
  std::unique_lock stalled(stall);
  loop.post([&] { std::lock_guard wait(stall); });
  const auto start = std::chrono::steady_clock::now();
  parked.park(50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // generous: only proves the wait is bounded
  parked.release();
  stalled.unlock();
  std::atomic<bool> ran{false};
  loop.post([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));

  parked.park(10s);
  std::atomic<bool> held{true};
  loop.post([&] { held = false; });
  EXPECT_TRUE(held.load());
  parked.release();
  EXPECT_TRUE(eventually([&] { return !held.load(); }));
}
