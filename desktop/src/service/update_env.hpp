#pragma once
// What the web-service parts work with (the update policy, the update check
// and the installation, the usage report): the shared state, the platform
// parts they call, the updater's and the service's settings and the way to
// start a task on the program's task pool.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "kelo/platform/platform.hpp"
#include "service/api_client.hpp"
#include "service/http.hpp"
#include "service/signed_update.hpp"

namespace kelo::desktop {

class AppState;

struct UpdateEnv {
  AppState& state;
  platform::Shell& shell;
  platform::System& system;
  platform::Clock& clock;
  std::string app_id{};
  UpdaterSettings updater{};  // its running_version is the program's version
  HttpOptions service_http{};  // the web service's transport settings
  std::string service_origin{};  // empty: service_base_url() at each call
  ProcessImage process{};        // the program file an update replaces and restarts
  // Runs a job as a task, off the main thread, without waiting for it.
  std::function<void(std::function<void()>)> spawn{};
};

// A client for one web-service operation: the env's origin (else the
// process-wide one), the program's version and the env's transport settings.
ApiClient service_client(const UpdateEnv& env);

// Sleeps `ms` on the clock in steps of at most a second, so that a thread
// asked to stop ends within a second; false when the stop came.
bool sleep_unless_stopped(platform::Clock& clock, std::int64_t ms, const std::stop_token& stop);

}  // namespace kelo::desktop
