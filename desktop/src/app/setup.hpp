#pragma once
// The one-time start-up of the program, on the main thread before the event
// loop handles anything: folders, log and fatal handler, configuration, the
// history, the shared state, the popup, the tray and the worker threads.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/private_files.hpp"
#include "state/app.hpp"
#include "capture/sweep_thread.hpp"
#include "service/update_env.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kOpenedPicturesFolderName = "opened-pictures";
// Locked by the running program in its data folder, before its history opens.
inline constexpr std::string_view kInstanceLockName = "kelo.lock";

// Where setup installs the shared state; the process-wide one by default.
using InstallState = std::function<AppState&(AppState::Init)>;

// Everything start-up made that lives on with the program. The program
// never destroys it; tests stop the workers and do.
// Members end in reverse order: the workers first, then the task pool, whose
// queued tasks still reach the App and the UpdateEnv.
struct StartedApp {
  // Held for the life of the program: one program per data folder.
  std::optional<FileLock> instance_lock{};
  std::unique_ptr<App> app{};
  std::unique_ptr<SweepThread> sweep{};
  std::unique_ptr<UpdateEnv> updates{};
  std::unique_ptr<TaskPool> tasks{};
  std::unique_ptr<TaskPool> guard_tasks{};
  std::unique_ptr<TaskPool> search_tasks{};
  // watcher, sweep, update check, update policy, password-manager detection,
  // and the keyring's answer for a start that went on while its dialog waited
  std::vector<std::jthread> workers{};
};

// A configuration from before `offered_apps`: drops the ignored ids of
// earlier versions and offers the four password managers.
void migrate_offered_apps(Config& config);

// Runs every start-up step. On a failure that leaves the program without its
// folders, its history or its popup, or when another program holds the data
// folder, the failure is logged and shown in an error box and the error
// comes back: the caller ends the process with code 1.
std::expected<std::unique_ptr<StartedApp>, std::string> setup_app(platform::Platform platform,
                                                                   const AppContext& context,
                                                                   const InstallState& install = install_app_state);

// The data folder: the platform's RoamingData folder joined with `app_id`;
// none when the platform knows no such folder. Nothing is created.
std::optional<std::filesystem::path> data_folder_of(platform::System& system, std::string_view app_id);

// The display form of the data folder for the error box.
std::string data_folder_text(const std::optional<std::filesystem::path>& folder);

}  // namespace kelo::desktop
