/*
 * Runs numbered tasks on a fixed set of helper threads plus the caller. run publishes the task,
 * count and a new generation under mutex_; each helper wakes once per generation and claims
 * indices from next_ through take_tasks, and run waits on done_ until busy_ is back at zero.
 */
#include "worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace kelo::core {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed affinity query counts as one core; 12 usable cores give 8.
  const int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp<std::size_t>(static_cast<std::size_t>(count), 1, 8);
}

WorkerPool::WorkerPool(std::size_t helpers) {
  threads_.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      // Helpers are numbered from 1 because the caller is worker 0.
      threads_.emplace_back([this, i] { work(i + 1, 0); });
    } catch (const std::system_error&) {
      break;  // fewer helpers: the caller still does every task left
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::take_tasks(std::size_t worker) noexcept {
  std::unique_lock lock(mutex_);
  while (next_ < count_) {
    // The index is claimed under the lock and the task runs unlocked, so each index goes to
    // exactly one worker.
    const std::size_t index = next_++;
    const auto* task = task_;
    lock.unlock();
    (*task)(worker, index);
    lock.lock();
  }
}

void WorkerPool::work(std::size_t worker, std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Waiting for a new generation rather than a flag lets a helper that wakes late find no index
    // left instead of running a task twice.
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    ++busy_;
    lock.unlock();
    take_tasks(worker);
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t, std::size_t)>& task) {
  if (count == 0) return;
  std::lock_guard one_run(run_mutex_);
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    ++generation_;
  }
  // Only as many helpers as there are tasks beyond the caller's first.
  if (count - 1 >= threads_.size()) {
    wake_.notify_all();
  } else {
    for (std::size_t i = 0; i + 1 < count; ++i) wake_.notify_one();
  }
  take_tasks(0);
  std::unique_lock lock(mutex_);
  // Every task is taken; wait for the helpers still working on one.
  done_.wait(lock, [&] { return busy_ == 0; });
  // Cleared only once busy_ is zero, so no helper still holds task_.
  task_ = nullptr;
  count_ = 0;
}

}  // namespace kelo::core
