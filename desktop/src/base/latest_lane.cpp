/*
 * Runs posted jobs one at a time. Each post puts its job in the single waiting slot, and only a
 * post that finds no drain running spawns one on the pool.
 */
#include "base/latest_lane.hpp"

#include <utility>

namespace kelo::desktop {

void LatestLane::post(TaskPool& pool, Job job) {
  std::optional<Job> stale;
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    stale = std::exchange(waiting_, std::move(job));
    start = !std::exchange(running_, true);
  }
  if (stale && stale->dropped) stale->dropped();
  if (start) pool.spawn([self = shared_from_this()] { self->drain(); });
}

void LatestLane::drain() {
  for (;;) {
    std::optional<Job> job;
    {
      std::lock_guard lock(mutex_);
      job = std::exchange(waiting_, std::nullopt);
      // running_ is cleared under the same lock that post takes, so a job posted after this point
      // starts a new drain and is never stranded.
      if (!job) {
        running_ = false;
        return;
      }
    }
    if (job->run) job->run();
  }
}

}  // namespace kelo::desktop
