// The newest-first lane: one job at a time, and only the newest waits.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/latest_lane.hpp"

namespace kelo::desktop {
namespace {

TEST(LatestLane, RunsOneJobAtATimeAndDropsAWaitingJobForANewerOne) {
  TaskPool pool(4);
  auto lane = std::make_shared<LatestLane>();
  std::mutex mutex;
  std::vector<std::string> seen;
  const auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  };
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> last_done;
  lane->post(pool, {[&] {
                      started.set_value();
                      released.wait();
                      note("run a");
                    },
                    [&] { note("dropped a"); }});
  started.get_future().wait();
  // While "a" runs, "b" waits; "c" takes its place and "d" takes c's.
  for (const char* name : {"b", "c", "d"}) {
    lane->post(pool, {[&, name] {
                        note(std::string("run ") + name);
                        if (std::string(name) == "d") last_done.set_value();
                      },
                      [&, name] { note(std::string("dropped ") + name); }});
  }
  release.set_value();
  last_done.get_future().wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"dropped b", "dropped c", "run a", "run d"}));
}

}  // namespace
}  // namespace kelo::desktop
