/*
 * Tests that WorkerPool::run hands each task index to exactly one call, on a worker index below
 * workers(), which is the helper count plus one. It also checks that no worker runs two tasks at
 * once, including when several threads call run on the same pool together.
 */
#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kelo::core::WorkerPool;

namespace {

// Runs `count` tasks and checks that each ran once, on a worker in range
// that was doing nothing else at the time.
void run_and_check(WorkerPool& pool, std::size_t count) {
  std::vector<std::atomic<int>> runs(count);
  // One flag per worker: exchange returns true when that worker is already inside a task, which
  // counts as a clash.
  std::vector<std::atomic<bool>> busy(pool.workers());
  std::atomic<int> clashes{0};
  pool.run(count, [&](std::size_t worker, std::size_t index) {
    ASSERT_LT(worker, pool.workers());
    if (busy[worker].exchange(true)) ++clashes;
    ++runs[index];
    busy[worker] = false;
  });
  EXPECT_EQ(clashes, 0);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i], 1) << "task " << i;
}

}  // namespace

TEST(WorkerPool, EveryTaskRunsOnceOnAFreeWorker) {
  for (const std::size_t helpers : {0u, 1u, 3u}) {
    WorkerPool pool(helpers);
    EXPECT_EQ(pool.workers(), helpers + 1);
    for (const std::size_t count : {0u, 1u, 2u, 7u, 1000u}) run_and_check(pool, count);
  }
}

TEST(WorkerPool, CallersOnSeveralThreadsTakeTurns) {
  // Three threads share one pool and call run concurrently; every run must still see each task
  // once and no clash.
  WorkerPool pool(3);
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&pool] {
      for (int round = 0; round < 50; ++round) run_and_check(pool, 64);
    });
  }
  for (std::thread& caller : callers) caller.join();
}
