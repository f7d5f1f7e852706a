/*
 * Registers the main and skip hotkeys with the shell and handles global shortcut events: the skip
 * hotkey toggles skip-next, and other presses open the popup. Skip-next lives in atomics in
 * app.state, and each change posts a task that updates the tray's check mark on the main thread.
 */
#include "shell/hotkeys.hpp"

#include "state/app.hpp"
#include "base/log.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"

namespace kelo::desktop {

namespace {
bool ensure_registered(platform::Shell& shell, std::string_view text) {
  // A shortcut that is already registered counts as success, so calling again never registers
  // twice. Unparsable text falls through to register_shortcut, which reports the failure.
  if (auto id = shell.parse_shortcut(text); id && shell.shortcut_registered(*id)) return true;
  return shell.register_shortcut(text).has_value();
}
}  // namespace

bool same_hotkey(platform::Shell& shell, std::string_view a, std::string_view b) {
  auto first = shell.parse_shortcut(a);
  auto second = shell.parse_shortcut(b);
  // Texts that fail to parse never compare equal, even when they are identical.
  return first && second && *first == *second;
}

bool register_hotkeys(App& app, const Config& config) {
  platform::Shell& shell = app.platform.shell;
  // The skip hotkey is not registered when it equals the main one, so one shortcut is never
  // claimed twice. Its failure is only logged; the result reflects the main hotkey alone.
  if (config.skip_hotkey_on && !same_hotkey(shell, config.skip_hotkey, config.hotkey) &&
      !ensure_registered(shell, config.skip_hotkey)) {
    log_message("could not register hotkey " + config.skip_hotkey);
  }
  return ensure_registered(shell, config.hotkey);
}

void on_global_shortcut(App& app, platform::ShortcutId shortcut, platform::ShortcutState state) {
  if (state == platform::ShortcutState::Released) return;
  platform::Shell& shell = app.platform.shell;
  bool skip = false;
  {
    auto config = app.state.config.lock();
    // The config lock is held only for this comparison and is released before toggling or showing
    // the popup.
    if (config->skip_hotkey_on && !same_hotkey(shell, config->skip_hotkey, config->hotkey)) {
      auto id = shell.parse_shortcut(config->skip_hotkey);
      skip = id && *id == shortcut;
    }
  }
  if (skip) {
    // The skip toggle acts on every state except Released, while the popup acts only on Pressed.
    set_skip_next(app, !app.state.skip_next_flag.load());
  } else if (state == platform::ShortcutState::Pressed) {
    show_popup(app);
  }
}

void set_skip_next(App& app, bool on) {
  if (on) {
    // The clipboard sequence is recorded before the flag is raised, so a reader that sees the flag
    // on also finds the armed sequence.
    app.state.skip_armed_seq.exchange(static_cast<std::int64_t>(app.platform.clipboard.sequence_number()));
  }
  app.state.skip_next_flag.exchange(on);
  (void)app.platform.shell.post_to_main([&app] { on_skip_next_consumed(app); });
}

}  // namespace kelo::desktop
