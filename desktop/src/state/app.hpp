#pragma once
// The running program as page commands, scheme handlers and the shell's
// callbacks reach it: the shared state, the platform, the task pools and the
// application context. Setup makes it once; it lives until the process ends.

#include "state/app_context.hpp"
#include "state/app_state.hpp"
#include <memory>

#include "base/latest_lane.hpp"
#include "base/task_pool.hpp"
#include "kelo/platform/platform.hpp"

namespace kelo::desktop {

struct UpdateEnv;

struct App {
  AppState& state;
  platform::Platform platform;
  TaskPool& tasks;  // page commands that wait, update checks, usage reports
  // The typed guard's own lane: a chord is already swallowed while it waits,
  // so slow network work on `tasks` must never hold it up.
  TaskPool& guard_tasks;
  // The popup's search, through `newest`: typing never waits behind network
  // calls, an update download or a cancelled installation on `tasks`.
  TaskPool& search_tasks;
  const AppContext& context;
  UpdateEnv* updates = nullptr;  // the update parts' view of the program; set by setup
  // The commands that run newest-first (the popup's search), on `search_tasks`.
  std::shared_ptr<LatestLane> newest = std::make_shared<LatestLane>();
};

}  // namespace kelo::desktop
