/*
 * Keeps the process's single AppState behind an atomic pointer: install_app_state sets it once,
 * and app_state reads it. The constructor moves the start-up results in and derives the start-up
 * attention flag and the two keyboard-hook switches from the opened history and the configuration.
 */
#include "state/app_state.hpp"

#include "kelo/core/fatal.hpp"

namespace kelo::desktop {

namespace {

HookSwitch or_new(HookSwitch given, bool value) {
  // A given switch is reused, so threads that already hold it see the same flag; otherwise a new
  // one starts at the configured value.
  if (given) return given;
  return std::make_shared<std::atomic<bool>>(value);
}

std::atomic<AppState*> installed{nullptr};

}  // namespace

AppState& install_app_state(AppState::Init init) {
  auto* state = new AppState(std::move(init));  // lives until the process ends
  AppState* expected = nullptr;
  // The swap from null succeeds only once; any later install is fatal.
  if (!installed.compare_exchange_strong(expected, state)) core::fatal("the shared state is installed twice");
  return *state;
}

AppState& app_state() {
  AppState* state = installed.load();
  if (!state) core::fatal("state() called before manage() for AppState");
  return *state;
}

bool copy_hook_wanted(const Config& config) { return config.fast_append; }
// The paste hook is wanted only when both settings are on.
bool paste_hook_wanted(const Config& config) { return config.warn_paste && config.warn_paste_keys; }

AppState::AppState(Init init)
    : config_path(std::move(init.config_path)),
      data_dir(std::move(init.data_dir)),
      opened_pictures_dir(std::move(init.opened_pictures_dir)),
      vault(init.opened.vault),
      config(init.config),
      history(std::move(init.opened.history)),
      history_status(HistoryStatus{.images_dir = std::move(init.opened.images_dir),
                                   .icons_dir = std::move(init.opened.icons_dir),
                                   .saved = init.opened.saved,
                                   .memory_reason = init.opened.memory_reason_kind,
                                   .set_aside = init.opened.set_aside}),
      update_policy(UpdatePolicyState{std::move(init.policy), std::nullopt}),
      found_version(std::move(init.found_version)),
      // A history that is not stored, or one set aside, is something the
      // user must learn at once; the keyring's dialog speaks for itself.
      startup(StartupState{std::nullopt, (!init.opened.saved && init.opened.memory_reason_kind !=
                                                                    MemoryReasonKind::WaitingForKeyring) ||
                                             init.opened.set_aside.has_value()}),
      copy_hook_enabled(or_new(std::move(init.copy_hook_enabled), copy_hook_wanted(init.config))),
      paste_hook_enabled(or_new(std::move(init.paste_hook_enabled), paste_hook_wanted(init.config))) {}

}  // namespace kelo::desktop
