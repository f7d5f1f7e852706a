#pragma once
// The running program as page commands, scheme handlers and the shell's
// callbacks reach it: the shared state, the platform, the task pool and the
// application context. Setup makes it once; it lives until the process ends.

#include "state/app_context.hpp"
#include "state/app_state.hpp"
#include "base/task_pool.hpp"
#include "kelo/platform/platform.hpp"

namespace kelo::desktop {

struct UpdateEnv;

struct App {
  AppState& state;
  platform::Platform platform;
  TaskPool& tasks;
  const AppContext& context;
  UpdateEnv* updates = nullptr;  // the update parts' view of the program; set by setup
};

}  // namespace kelo::desktop
