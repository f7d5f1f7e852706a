#pragma once
// A small fixed set of threads that share out numbered tasks with the
// calling thread, which works too and returns once every task is done.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelo::core {

// The cores this process may run on, at most 8.
std::size_t usable_cores();

class WorkerPool {
 public:
  // Up to `helpers` threads besides the caller: fewer when the system refuses one.
  explicit WorkerPool(std::size_t helpers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads that take part in a run, the caller included.
  std::size_t workers() const { return threads_.size() + 1; }

  // Calls task(worker, index) once for every index below `count`, `worker`
  // being below workers() and never the same for two calls at once (the
  // caller is worker 0). One run at a time: a second caller waits.
  void run(std::size_t count, const std::function<void(std::size_t worker, std::size_t index)>& task);

 private:
  void work(std::size_t worker, std::uint64_t seen);
  // A task that throws ends the program: the others still read what it shares.
  void take_tasks(std::size_t worker) noexcept;

  std::mutex run_mutex_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(std::size_t, std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t busy_ = 0;         // helpers inside the current run
  std::uint64_t generation_ = 0;  // counts runs, so a helper joins each once
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelo::core
