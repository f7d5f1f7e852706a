/*
 * Coordinates update checks and installation around the shared AppState. check_for_update asks the
 * server, stores the pending record, saves the found version, updates the tray and sends events to
 * the interface. maybe_check_for_update spaces out background checks through an atomic last-check
 * time, and run_update_check_thread calls it on a loop. install_pending_update uses the
 * installing_update flag so that only one installation runs at a time. cancel_install and
 * restart_into_update wait on or clear that flag.
 */
#include "service/update_check.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "state/app_state.hpp"
#include "base/atomic_file.hpp"
#include "base/log.hpp"
#include "kelo/core/text.hpp"
#include "kelo/core/time_math.hpp"
#include "service/update_policy.hpp"

namespace kelo::desktop {

namespace {

using Json = nlohmann::ordered_json;

// Compact output; invalid UTF-8 is replaced instead of raising an exception.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json summary_json(const UpdateSummary& summary) {
  Json out = Json::object();
  out["version"] = summary.version;
  out["notes"] = summary.notes ? Json(*summary.notes) : Json(nullptr);
  return out;
}

// The found version for the next start; a missing file when nothing was found.
void save_found_update(const std::filesystem::path& data_dir, const std::optional<std::string>& version) {
  if (data_dir.empty()) return;
  const std::filesystem::path file = data_dir / kFoundUpdateFileName;
  std::error_code error;
  if (version) {
    if (auto saved = write_atomic(file, dump(Json(*version))); !saved) error = saved.error();
  } else {
    std::filesystem::remove(file, error);
  }
  if (error) log_message(fmt::format("could not save the found update: {}", error.message()));
}

// The tray's half of a found update runs on the main thread; a check never
// waits for it, so it cannot stall against the main thread's own tray work.
void show_in_tray(UpdateEnv& env, std::string version) {
  // The job holds references to the state and the shell, which must outlive a posted job; the
  // version is moved into it. The result of posting is ignored.
  auto job = [&state = env.state, &shell = env.shell, version = std::move(version)] {
    auto tray = state.tray_items.lock();
    if (*tray) set_tray_update_item(**tray, shell, version);
  };
  if (env.shell.on_main_thread()) {
    job();
  } else {
    static_cast<void>(env.shell.post_to_main(std::move(job)));
  }
}

}  // namespace

// Both a key and an origin are needed; either alone counts as not configured.
bool updates_configured(const UpdaterSettings& settings) {
  return !settings.public_key.empty() && origin_configured(settings.origin);
}

std::optional<std::string> unconfigured_services_line(const UpdateEnv& env) {
  const bool updates = updates_configured(env.updater);
  const bool service = origin_configured(service_client(env).base_url);
  if (updates && service) return std::nullopt;
  if (!updates && !service) return "updates and the web service are not configured in this build";
  return updates ? "the web service is not configured in this build" : "updates are not configured in this build";
}

// The notes are trimmed, and empty notes become none. Longer notes are cut to kMaxNotesChars, with
// "…" appended only when something was cut.
UpdateSummary make_update_payload(const UpdateRecord& record) {
  UpdateSummary summary{.version = record.version, .notes = std::nullopt};
  if (!record.notes) return summary;
  const std::string_view notes = core::trim_white_space(*record.notes);
  if (notes.empty()) return summary;
  const std::string_view head = core::first_chars(notes, kMaxNotesChars);
  summary.notes = std::string(head);
  if (head.size() < notes.size()) *summary.notes += "…";
  return summary;
}

std::string write_update_payload(const UpdateSummary& summary) { return dump(summary_json(summary)); }

std::expected<std::optional<UpdateSummary>, std::string> check_for_update(UpdateEnv& env) {
  // No check runs during an installation, so it cannot replace the record being installed.
  if (env.state.installing_update.load()) return std::unexpected(std::string("an update is being installed"));
  if (!updates_configured(env.updater)) return std::unexpected(std::string(kUpdatesNotConfigured));
  auto found = check_signed_update(env.updater);
  if (!found) return std::unexpected(std::move(found.error()));

  std::optional<UpdateSummary> summary;
  if (*found) {
    summary = make_update_payload(**found);
    show_in_tray(env, summary->version);
    static_cast<void>(env.shell.emit(kUpdateEvent, write_update_payload(*summary)));
  }
  *env.state.pending_update.lock() = *found;
  const std::optional<std::string> version = summary ? std::optional(summary->version) : std::nullopt;
  save_found_update(env.state.data_dir, version);
  *env.state.found_version.lock() = version;
  emit_update_notice(env, compute_update_notice(env));
  return summary;
}

void maybe_check_for_update(UpdateEnv& env, std::int64_t min_interval_secs) {
  if (!updates_configured(env.updater)) return;
  if (!env.state.config.lock()->check_updates) return;
  if (env.state.installing_update.load()) return;
  const std::int64_t now = env.clock.now_ms();
  std::int64_t last = env.state.last_update_check.load();
  // Saturating, so a last check in the future holds checks back until the clock passes it.
  const std::int64_t age = core::saturating_sub(now, last);
  const std::int64_t min_ms = core::saturating_mul(min_interval_secs, 1000);
  if (age < min_ms) return;
  // Only one caller that read the same `last` wins the exchange, so concurrent callers start at
  // most one check per interval.
  if (!env.state.last_update_check.compare_exchange_strong(last, now)) return;
  // The task holds `env` by reference, so `env` must outlive it.
  env.spawn([&env] {
    if (auto result = check_for_update(env); !result) log_message(fmt::format("update check failed: {}", result.error()));
  });
}

// The first pass uses a minimum of 0, so it checks at once unless the last check lies in the
// future; later passes need a day to have passed and run every kCheckPassMs.
void run_update_check_thread(UpdateEnv& env, std::stop_token stop) {
  if (!sleep_unless_stopped(env.clock, kFirstCheckWaitMs, stop)) return;
  std::int64_t minimum = 0;
  do {
    maybe_check_for_update(env, minimum);
    minimum = kDailyCheckSecs;
  } while (sleep_unless_stopped(env.clock, kCheckPassMs, stop));
}

// An empty label means the build has no update item. The item is inserted only once, and
// update_inserted stays true after a successful insert.
void set_tray_update_item(TrayItems& tray, platform::Shell& shell, std::string_view version) {
  if (tray.update_label.empty()) return;
  static_cast<void>(shell.set_item_text(tray.update, core::fill_slot(tray.update_label, "{version}", version)));
  if (!tray.update_inserted) tray.update_inserted = shell.insert_menu_item(tray.update, 0).has_value();
}

std::string update_status_json(AppState& state) {
  Json out = Json::object();
  {
    // The pending lock is released before the installing flag is read.
    auto pending = state.pending_update.lock();
    out["update"] = *pending ? summary_json(make_update_payload(**pending)) : Json(nullptr);
  }
  out["installing"] = state.installing_update.load();
  return dump(out);
}

std::expected<void, std::string> install_pending_update(UpdateEnv& env, const std::filesystem::path& executable) {
  // exchange returns the old value, so only the caller that sets the flag goes on. On success the
  // flag stays set until restart_into_update clears it.
  if (env.state.installing_update.exchange(true)) {
    return std::unexpected(std::string("an update is already being installed"));
  }
  env.state.cancel_install.store(false);
  // A copy, so a later check that replaces the pending record does not change the one being
  // installed.
  std::optional<UpdateRecord> record = env.state.pending_update.copy();
  if (!record) {
    env.state.installing_update.store(false);
    return std::unexpected(std::string("no update available"));
  }
  const auto progress = [&env](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    // For example "[1024,4096]", or "[1024,null]" when no total is known.
    const std::string payload =
        total ? fmt::format("[{},{}]", downloaded, *total) : fmt::format("[{},null]", downloaded);
    static_cast<void>(env.shell.emit(kUpdateProgressEvent, payload));
  };
  auto installed = install_signed_update(*record, env.updater, executable, progress, &env.state.cancel_install);
  if (!installed) {
    env.state.installing_update.store(false);
    log_message(fmt::format("update {} not installed: {}", record->version, installed.error()));
  }
  return installed;
}

void cancel_install(UpdateEnv& env) {
  if (!env.state.installing_update.load()) return;
  env.state.cancel_install.store(true);
  // The download notices within a second (real time, like the transfer);
  // an installation past its download ends in the restart instead.
  for (int waited = 0; waited < 150 && env.state.installing_update.load(); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string restart_into_update(UpdateEnv& env, const ProcessImage& image) {
  std::string failure;
  {
    // The history lock is held across execve, so other threads that take it are blocked while the
    // process is replaced; the lock is released only if execve fails.
    auto history = env.state.history.lock();
    failure = exec_process_image(image);
  }
  env.state.installing_update.store(false);
  log_message(failure);
  return failure;
}

void open_download(UpdateEnv& env) {
  if (!updates_configured(env.updater)) return;
  // The address is built on the calling thread and opened in a spawned task that holds `system` by
  // reference.
  env.spawn([&system = env.system, url = download_page_url(env.updater.origin, env.app_id)] {
    static_cast<void>(system.open_path(url));
  });
}

// Sleeps in steps of at most one second, e.g. 2500 ms as 1000, 1000 and 500, so a stop is noticed
// within about a second. A zero or negative `ms` only reports whether a stop was requested.
bool sleep_unless_stopped(platform::Clock& clock, std::int64_t ms, const std::stop_token& stop) {
  constexpr std::int64_t kStep = 1000;
  for (std::int64_t left = ms; left > 0; left -= kStep) {
    if (stop.stop_requested()) return false;
    clock.sleep_ms(std::min(left, kStep));
  }
  return !stop.stop_requested();
}

}  // namespace kelo::desktop
