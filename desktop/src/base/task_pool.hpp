#pragma once
// The pool on which page commands that wait (network, installer, window
// building) run as tasks, concurrently with the main thread and each other.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelo::desktop {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads = 4);
  // Runs the tasks already queued, then joins. The program never destroys
  // its pool; tests do.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues the task; it runs on one of the pool's threads.
  void spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelo::desktop
