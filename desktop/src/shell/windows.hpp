#pragma once
// The popup and settings windows as the rest of the program opens and hides them.

#include <optional>
#include <string>

#include "state/page_windows.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kSettingsTabEvent = "kelo://settings-tab";
inline constexpr std::string_view kShownEvent = "kelo://shown";

// Toggles the popup: hides it when visible; else records the paste target,
// places it under the cursor, shows and focuses it and tells the pages.
// Main thread.
void show_popup(App& app);

// Sizes the window for the monitor under the cursor (when the program
// defines its size) and places it there; a failed read changes nothing.
void place_window_under_cursor(App& app, std::string_view label);
void place_popup(App& app);

// The window-event listener: the popup hides with the viewer when it loses
// the focus, and is placed again when its scale changes.
void on_popup_window_event(App& app, std::string_view label, const platform::WindowEvent& event);

// Hides the popup, then brings the settings window to the front (telling its
// page the tab, when given) or builds it at "settings.html#TAB". A window
// that cannot be built is logged. Any thread.
void open_settings_window(App& app, const std::optional<std::string>& tab);

// The program was started again: settings open without a tab.
void on_second_instance(App& app);

}  // namespace kelo::desktop
