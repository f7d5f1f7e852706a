// Window, hotkey and tray commands.
#include "base/supervisor_link.hpp"
#include "state/app.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "shell/hotkeys.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"

namespace kelo::desktop::commands {

void hide(CommandCall& call) {
  hide_popup(call.app);
  call.resolve_null();
}

void open_settings(CommandCall& call) {
  open_settings_window(call.app, call.optional_text("tab"));
  call.resolve_null();
}

// The Config stays locked across the shortcut calls and the file write, so a
// press arriving meanwhile is handled after them.
void set_hotkey(CommandCall& call) {
  App& app = call.app;
  platform::Shell& shell = app.platform.shell;
  const std::string hotkey = call.text("hotkey");
  // The lock is held until the function returns, so the check, the registrations and the save all
  // see one Config.
  auto config = app.state.config.lock();
  // With the skip hotkey on, the main hotkey may not name the same shortcut; with it off, its text
  // may be reused.
  if (config->skip_hotkey_on && same_hotkey(shell, hotkey, config->skip_hotkey)) {
    call.reject_text(kOtherHotkeyError);
    return;
  }
  // The new shortcut is registered before the old one is dropped, so a refused shortcut leaves the
  // old hotkey and the Config as they were.
  if (auto registered = shell.register_shortcut(hotkey); !registered) {
    call.reject_text(registered.error().text);
    return;
  }
  // The old one may not be registered, e.g. while suspended.
  if (!same_hotkey(shell, hotkey, config->hotkey)) (void)shell.unregister_shortcut(config->hotkey);
  config->hotkey = hotkey;
  (void)register_hotkeys(app, *config);
  // A failed save rejects the call, yet the new hotkey is already registered and set in the
  // in-memory Config.
  if (auto saved = save_config(*config, app.state.config_path); !saved) {
    call.reject_text(saved.error().message());
    return;
  }
  call.resolve_null();
}

void set_skip_hotkey(CommandCall& call) {
  App& app = call.app;
  platform::Shell& shell = app.platform.shell;
  const std::string hotkey = call.text("hotkey");
  const bool on = call.boolean("on");
  // The save error and a copy of the Config are carried out of the locked block, so
  // update_skip_next_item and the answer run after the lock is released.
  std::optional<std::string> save_error;
  Config copy;
  {
    auto config = app.state.config.lock();
    if (on && same_hotkey(shell, hotkey, config->hotkey)) {
      call.reject_text(kOtherHotkeyError);
      return;
    }
    const bool was_on = config->skip_hotkey_on;
    const bool same_text = hotkey == config->skip_hotkey;
    // Registers only when turning the hotkey on or changing its text; when it was already on with
    // the same text, the shortcut is already registered.
    if (on && !(was_on && same_text)) {
      if (auto registered = shell.register_shortcut(hotkey); !registered) {
        call.reject_text(registered.error().text);
        return;
      }
    }
    // Not when the new text names the same shortcut: that would drop the one
    // just registered.
    if (was_on && !(on && same_text) && !(on && same_hotkey(shell, hotkey, config->skip_hotkey))) {
      (void)shell.unregister_shortcut(config->skip_hotkey);
    }
    config->skip_hotkey = hotkey;
    config->skip_hotkey_on = on;
    (void)register_hotkeys(app, *config);
    if (auto saved = save_config(*config, app.state.config_path); !saved) save_error = saved.error().message();
    copy = *config;
  }
  update_skip_next_item(app, copy);
  if (save_error) {
    call.reject_text(*save_error);
  } else {
    call.resolve_null();
  }
}

// Drops every shortcut, the skip hotkey included. resume_hotkey registers them again from a copy
// of the Config, which suspending leaves unchanged.
void suspend_hotkey(CommandCall& call) {
  (void)call.app.platform.shell.unregister_all_shortcuts();
  call.resolve_null();
}

void resume_hotkey(CommandCall& call) {
  (void)register_hotkeys(call.app, call.app.state.config.copy());
  call.resolve_null();
}

void set_notice_texts(CommandCall& call) {
  auto texts = read_notice_texts(call.record("texts"));
  if (!texts) return call.reject_arg("texts", texts.error());
  // The stopped title and body are sent on before the texts are stored in the app state.
  send_stopped_texts({texts->stopped_title, texts->stopped_body});
  *call.app.state.notice_texts.lock() = std::move(*texts);
  call.resolve_null();
}

void set_tray_labels(CommandCall& call) {
  auto labels = read_tray_labels(call.record("labels"));
  if (!labels) {
    call.reject_arg("labels", labels.error());
    return;
  }
  // This unqualified call finds the two-argument tray function by argument-dependent lookup on
  // App, not this command.
  set_tray_labels(call.app, *labels);
  call.resolve_null();
}

}  // namespace kelo::desktop::commands
