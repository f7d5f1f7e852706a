#pragma once
// The update check (its thread, the automatic and manual checks, the found
// update in memory, in "update-available.json" and in the tray) and the
// installation of a found update.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "service/update_env.hpp"
#include "state/update_state.hpp"
#include "state/tray_items.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kFoundUpdateFileName = "update-available.json";
inline constexpr std::string_view kUpdateEvent = "kelo://update";
inline constexpr std::string_view kUpdateProgressEvent = "kelo://update-progress";
inline constexpr std::int64_t kFirstCheckWaitMs = 30'000;
inline constexpr std::int64_t kCheckPassMs = 3'600'000;      // the thread looks once an hour
inline constexpr std::int64_t kDailyCheckSecs = 86'400;      // and checks once a day
inline constexpr std::int64_t kPopupCheckSecs = 3'600;       // opening the popup: once an hour
inline constexpr std::size_t kMaxNotesChars = 3000;

// What a check answers in a build without an update server or update key.
inline constexpr std::string_view kUpdatesNotConfigured = "this build does not update itself";

// Whether this build can update itself: an update server it can reach
// (`origin_configured`) and the key updates are signed with.
bool updates_configured(const UpdaterSettings& settings);

// The one log line for a build that leaves updates or the web service
// unconfigured, which then asks nothing of the network; none when both are set up.
std::optional<std::string> unconfigured_services_line(const UpdateEnv& env);

struct UpdateSummary {
  std::string version{};
  std::optional<std::string> notes{};  // trimmed; 3000 characters then "…"
  bool operator==(const UpdateSummary&) const = default;
};

UpdateSummary make_update_payload(const UpdateRecord& record);
// {"version":…,"notes":…|null}
std::string write_update_payload(const UpdateSummary& summary);

// Asks the update server; a found update goes to the tray, the pages,
// `pending_update`, "update-available.json" and `found_version`, and the
// notice is sent again. None: nothing newer is published. A build that does
// not update itself fails with `kUpdatesNotConfigured` before any request.
std::expected<std::optional<UpdateSummary>, std::string> check_for_update(UpdateEnv& env);

// Starts a check as a task when the build updates itself, automatic checks
// are on, no installation runs and the last automatic check is at least
// `min_interval_secs` old.
void maybe_check_for_update(UpdateEnv& env, std::int64_t min_interval_secs);

// The update-check thread: 30 s, then a pass every hour (the first accepts a
// check of any age, later ones only a day-old one), until a stop is requested.
void run_update_check_thread(UpdateEnv& env, std::stop_token stop);

// On the main thread with `tray_items` held: the item shows the version and
// is put at the top of the menu the first time.
void set_tray_update_item(TrayItems& tray, platform::Shell& shell, std::string_view version);

// {"update":summary|null,"installing":bool}
std::string update_status_json(AppState& state);

// Installs the pending update into `executable`, sending the progress to the
// pages. On failure the flag is cleared, the failure logged and its text
// returned; on success the caller restarts the program.
std::expected<void, std::string> install_pending_update(UpdateEnv& env, const std::filesystem::path& executable);

// Holds the history lock, so no write is under way, and runs the new program
// in place of this one. Returns only on failure, with its text; the
// installation flag is then cleared.
// Asks a running installation to stop and waits until it has (15 s at
// most); nothing when none runs.
void cancel_install(UpdateEnv& env);

std::string restart_into_update(UpdateEnv& env, const ProcessImage& image);

// Opens the download page of this build's channel in the browser, on a task:
// the main thread never waits for it. Nothing in a build that does not
// update itself (its server is no place to download from).
void open_download(UpdateEnv& env);

}  // namespace kelo::desktop
