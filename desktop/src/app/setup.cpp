#include "app/setup.hpp"

#include <algorithm>
#include <array>

#include "base/app_folders.hpp"
#include "base/log.hpp"
#include "base/navigation.hpp"
#include "clipboard/plain_files.hpp"
#include "base/private_files.hpp"
#include "shell/start_actions.hpp"
#include "state/file_pruning.hpp"
#include "state/keyring_answer.hpp"
#include "state/page_windows.hpp"
#include "state/search_warmup.hpp"
#include "capture/password_managers.hpp"
#include "capture/watcher.hpp"
#include "commands/command_access.hpp"
#include "kelo/core/paste_risk.hpp"
#include "kelo/core/secrets.hpp"
#include "paste/key_hooks.hpp"
#include "paste/typed_guard.hpp"
#include "paste/viewer.hpp"
#include "service/api_client.hpp"
#include "service/signed_update.hpp"
#include "service/update_check.hpp"
#include "service/update_policy.hpp"
#include "service/usage_report.hpp"
#include "shell/hotkeys.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"

namespace kelo::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kRetiredIgnoredIds{
    "com.apple.keychainaccess", "com.agilebits.onepassword7", "com.apple.Passwords", "com.bitwarden.desktop",
    "com.apple.SecurityAgent",  "com.1password.1password",    "org.keepassxc.keepassxc"};
constexpr std::array<std::string_view, 4> kFirstOfferedApps{"1password.exe", "bitwarden.exe", "keepass.exe",
                                                            "keepassxc.exe"};

// Logs the failure (when the data folder is known), shows the error box and
// gives the error back for the caller to end the process.
std::unexpected<std::string> start_failed(platform::System& system, const AppContext& context, std::string error) {
  const std::optional<fs::path> folder = data_folder_of(system, context.identifier);
  if (folder) write_log(*folder, "start-up failed: " + error);
  const std::string& product = context.product_name;
  const std::string caption = product + " can\u2019t start";
  const std::string message = error + "\n\n" + product + " keeps its history in " + data_folder_text(folder) +
                              ". Make sure this folder can be written to and the disk isn\u2019t full, then open " +
                              product + " again.";
  system.show_error_box(caption, message);
  return std::unexpected(std::move(error));
}

std::unexpected<std::string> already_running(platform::System& system, const AppContext& context,
                                             const fs::path& data_dir) {
  std::string error = "another " + context.product_name + " is running with the history in " + data_dir.string();
  write_log(data_dir, "start-up ended: " + error);
  system.show_error_box(context.product_name + " can\u2019t start",
                        context.product_name + " is already running with the history in " + data_dir.string() +
                            ", but it did not take this start. Quit it first, then open " + context.product_name +
                            " again.");
  return std::unexpected(std::move(error));
}

}  // namespace

std::optional<fs::path> data_folder_of(platform::System& system, std::string_view app_id) {
  auto base = system.known_folder(platform::KnownFolder::RoamingData);
  if (!base) return std::nullopt;
  return *base / app_id;
}

std::string data_folder_text(const std::optional<fs::path>& folder) {
  return folder ? folder->string() : std::string("its data folder");
}

void migrate_offered_apps(Config& config) {
  core::Settings& capture = config.capture;
  if (capture.offered_apps) return;
  std::erase_if(capture.ignored_apps, [](const std::string& id) {
    return std::ranges::find(kRetiredIgnoredIds, id) != kRetiredIgnoredIds.end();
  });
  capture.offered_apps = std::vector<std::string>(kFirstOfferedApps.begin(), kFirstOfferedApps.end());
}

std::expected<std::unique_ptr<StartedApp>, std::string> setup_app(platform::Platform platform,
                                                                   const AppContext& context,
                                                                   const InstallState& install) {
  platform::System& system = platform.system;

  // Data folder, log and fatal handler, crash marker.
  const std::optional<fs::path> data_dir = data_folder_of(system, context.identifier);
  if (!data_dir) return start_failed(system, context, "the data folder cannot be found");
  set_log_folder(*data_dir);
  install_fatal_handler(*data_dir);
  std::error_code ignored;
  const bool crashed = fs::remove(*data_dir / kCrashMarkerName, ignored);

  // Configuration, local and data folders, created readable by the user only.
  auto folders = find_app_folders(system, context.identifier);
  if (!folders) return start_failed(system, context, folders.error());
  // Whatever the hand-over found, two programs never share a history: both
  // would record every copy, and neither would see the other's changes.
  auto instance_lock = FileLock::try_take(folders->data / kInstanceLockName);
  if (!instance_lock && instance_lock.error() == std::errc::operation_would_block) {
    return already_running(system, context, folders->data);
  }
  if (!instance_lock) write_log(folders->data, "could not lock the data folder: " + instance_lock.error().message());
  // Older versions left them readable by other users.
  for (const fs::path& folder : {folders->data, folders->config, folders->data / kImagesFolderName,
                                 folders->data / kIconsFolderName}) {
    if (const std::error_code ec = make_folder_private(folder)) {
      write_log(folders->data, "could not make " + folder.string() + " private: " + ec.message());
    }
  }
  const fs::path config_path = folders->config / kConfigFileName;
  Config config = load_config(config_path);
  migrate_offered_apps(config);

  // A keyring that asks the user to make a default keyring does not hold up
  // the start: the history lives in memory until the user answers.
  auto opened = open_start_history(folders->data, folders->local / kUnsavedFolderName, config, system,
                                   platform.clock, {}, KeyringDialog::GoOn);
  if (!opened) return start_failed(system, context, opened.error().message());
  std::unique_ptr<PendingHistoryKey> pending_key = std::move(opened->pending_key);
  if (opened->saved) {
    const std::uint64_t sealed =
        seal_plain_files(opened->images_dir, opened->icons_dir, opened->vault, opened->history.clips);
    if (sealed > 0) {
      write_log(folders->data, "sealed " + std::to_string(sealed) + " pictures and icons from before encryption");
    }
  }

  const fs::path opened_pictures = folders->local / kOpenedPicturesFolderName;
  prune_opened_pictures(opened_pictures, {});

  // The web service and the stored update files, before any thread runs.
  http_global_init();
  set_service_base_url(std::string(service_origin_for(context.identifier)));
  set_service_app_version(context.version);
  StoredUpdateFiles stored_updates = read_stored_update_files(folders->data, context.version);

  AppState& state = install(AppState::Init{.config_path = config_path,
                                           .data_dir = folders->data,
                                           .opened_pictures_dir = opened_pictures,
                                           .opened = std::move(*opened),
                                           .config = config,
                                           .copy_hook_enabled = nullptr,
                                           .paste_hook_enabled = nullptr,
                                           .policy = std::move(stored_updates.policy),
                                           .found_version = std::move(stored_updates.found_version)});

  auto started = std::make_unique<StartedApp>();
  if (instance_lock) started->instance_lock.emplace(std::move(*instance_lock));
  // Built ahead, so that the first letter typed finds every clip's sketch ready.
  started->workers.emplace_back([&state](std::stop_token stop) { warm_search(state.history, stop); });
  started->tasks = std::make_unique<TaskPool>();
  started->guard_tasks = std::make_unique<TaskPool>(1);
  // The search lane runs one call at a time: one thread serves it.
  started->search_tasks = std::make_unique<TaskPool>(1);
  started->app = std::make_unique<App>(
      App{state, platform, *started->tasks, *started->guard_tasks, *started->search_tasks, context});
  App& app = *started->app;
  // Made in place: UpdateEnv holds references, and a moved temporary trips
  // g++ 12's uninitialised-use warning.
  started->updates.reset(new UpdateEnv{
      .state = state,
      .shell = platform.shell,
      .system = platform.system,
      .clock = platform.clock,
      .app_id = context.identifier,
      .updater = build_updater_settings(context.version),
      .process = read_process_image(),
      .spawn = [&tasks = *started->tasks](std::function<void()> job) { tasks.spawn(std::move(job)); }});
  app.updates = started->updates.get();
  // An installation killed while it wrote leaves its file beside the program.
  if (const std::size_t left = remove_update_leftovers(started->updates->process.executable); left > 0) {
    write_log(folders->data, "removed " + std::to_string(left) + " unfinished update files");
  }
  // Such a build asks nothing of the network: said once, in the log only.
  if (const auto line = unconfigured_services_line(*started->updates)) write_log(folders->data, *line);

  // The popup, built hidden from the context's entry.
  platform::WebWindowOptions popup = context.popup;
  popup.allow_navigation = [](std::string_view url) { return is_app_url(url); };
  if (auto built = platform.shell.build_window(popup); !built) {
    return start_failed(system, context, "the popup window cannot be built: " + built.error().text);
  }
  apply_theme(app, state.config.lock()->theme);
  // The guard and the viewer are built hidden now as well, so that their
  // pages are loaded and drawn before they are first needed; one that cannot
  // be built now is built when it is.
  (void)open_guard_window(app);
  (void)open_viewer_window(app);

  bool tray_failed = false;
  // No tray host yet counts as a failed icon for this start; the icon still
  // shows once a host starts.
  if (auto tray = create_tray(app, config); !tray) {
    write_log(folders->data, "could not create the tray icon: " + tray.error().text);
    tray_failed = true;
  } else if (!*tray) {
    write_log(folders->data, "no tray host shows the tray icon yet");
    tray_failed = true;
  }
  const bool hotkey_failed = !register_hotkeys(app, config);
  if (hotkey_failed) write_log(folders->data, "could not register hotkey " + config.hotkey);

  // Compiled and warmed here, the first capture finds its patterns ready, or
  // waits only for what is left of compiling them, and the first ratings
  // cost what later ones do.
  started->workers.emplace_back([] {
    core::prepare_secret_patterns();
    core::warm_paste_risk();
  });
  started->workers.push_back(start_clipboard_watcher(
      state, platform, WatcherHooks{.on_skip_next_consumed = [&app] { on_skip_next_consumed(app); }, .on_outcome = {}}));
  UpdateEnv& updates = *started->updates;
  // The weekly usage report runs as a task: the sweep never waits for it.
  started->sweep = std::make_unique<SweepThread>(SweepThread{
      state, app.platform, [&updates] { updates.spawn([&updates] { run_usage_report_task(updates); }); }});
  started->workers.emplace_back([sweep = started->sweep.get()](std::stop_token stop) { sweep->run(stop); });
  started->workers.emplace_back([&app](std::stop_token stop) {
    platform::Clock& clock = app.platform.clock;
    run_copy_hook_thread(app.platform.input, clock, app.state.copy_hook_enabled,
                         [&app, &clock] { record_copy_key(app.state.copy_key_presses, clock); }, std::move(stop));
  });
  started->workers.emplace_back([&app](std::stop_token stop) {
    run_paste_hook_thread(app.platform.input, app.platform.clock, app.state.paste_hook_enabled,
                          [&app](std::optional<PasteChord> chord) { return on_paste_key(app, chord); }, std::move(stop));
  });
  started->workers.emplace_back([&updates](std::stop_token stop) { run_update_check_thread(updates, stop); });
  const std::int64_t policy_wait = policy_first_wait_ms(compute_update_notice(updates));
  started->workers.emplace_back(
      [&updates, policy_wait](std::stop_token stop) { run_policy_thread(updates, policy_wait, stop); });
  started->workers.emplace_back([&app] { detect_password_managers(app.state, app.platform); });
  if (pending_key) {
    started->workers.emplace_back([&app, pending = std::move(pending_key)](std::stop_token stop) {
      const auto stored = pending->wait_stored(stop);
      if (!stored) return;
      if (take_keyring_answer(app.state, pending->key(), *stored, app.platform.clock)) {
        (void)app.platform.shell.post_to_main([&app] { open_settings_at_start(app); });
      }
      emit_changed(app.platform.shell);
    });
  }

  (void)platform.shell.set_rounded_corners(kPopupLabel);
  // A history kept in memory only has set the flag already: nothing is stored.
  state.startup.lock()->attention |= crashed || tray_failed || hotkey_failed;

  if (auto enabled = system.autostart_enabled(app.context.identifier); enabled && *enabled) {
    if (auto renewed = system.set_autostart(app.context.identifier, true); !renewed) {
      log_message("could not renew starting at login: " + renewed.error().text);
    }
  }
  open_settings_at_start(app);
  return started;
}

}  // namespace kelo::desktop
