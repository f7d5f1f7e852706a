#pragma once
// The main hotkey (opens and closes the popup) and the skip hotkey (arms or
// disarms skip-next), registered with the shell's global shortcuts.

#include <string_view>

#include "state/config.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kOtherHotkeyError = "used by Kelo's other hotkey";

// Both texts parse and name the same shortcut.
bool same_hotkey(platform::Shell& shell, std::string_view a, std::string_view b);

// Makes sure the hotkeys the configuration asks for are registered (never
// unregisters any); true when the main hotkey is registered afterwards.
bool register_hotkeys(App& app, const Config& config);

// The global-shortcut handler: a press of the skip hotkey toggles skip-next,
// any other press toggles the popup, unless it came late: the popup then
// stays as it is, so it takes no focus from where the user typed on. Main
// thread.
void on_global_shortcut(App& app, platform::ShortcutId shortcut, platform::ShortcutState state);

// Arms (noting the clipboard's sequence number) or disarms skip-next; the
// tray's check mark follows on the main thread.
void set_skip_next(App& app, bool on);

}  // namespace kelo::desktop
