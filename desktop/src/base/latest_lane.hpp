#pragma once
// A lane for work whose answer only counts while it is the newest, such as
// the popup's search as the user types: jobs run one at a time on a task
// pool, and while one runs only the newest posted job waits. An older
// waiting job is dropped (its `dropped` runs instead of `run`), since its
// answer would be stale before it was ready.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/task_pool.hpp"

namespace kelo::desktop {

class LatestLane : public std::enable_shared_from_this<LatestLane> {
 public:
  struct Job {
    std::function<void()> run;
    std::function<void()> dropped;
  };

  // Queues the job on `pool` behind the running one, dropping a job that
  // was still waiting. The lane must be owned by a shared_ptr.
  void post(TaskPool& pool, Job job);

 private:
  void drain();

  std::mutex mutex_;
  std::optional<Job> waiting_;
  bool running_ = false;
};

}  // namespace kelo::desktop
