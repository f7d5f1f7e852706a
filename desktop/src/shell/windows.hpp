#pragma once
// The popup and settings windows as the rest of the program opens and hides them.

#include <optional>
#include <string>

#include "app/config.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kSettingsTabEvent = "kelo://settings-tab";

platform::WindowTheme window_theme(Theme theme);

// Hides the popup when it exists, and the picture viewer; failures are ignored.
void hide_popup(App& app);

// Hides the popup, then brings the settings window to the front (telling its
// page the tab, when given) or builds it at "settings.html#TAB". A window
// that cannot be built is logged. Any thread.
void open_settings_window(App& app, const std::optional<std::string>& tab);

// The program was started again: settings open without a tab.
void on_second_instance(App& app);

}  // namespace kelo::desktop
