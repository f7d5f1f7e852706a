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

inline constexpr std::string_view kPagesNoticeTag = "pages";

// Toggles the popup: hides it when visible; else records the paste target,
// places it under the cursor, shows and focuses it and tells the pages.
// While the pages cannot show, it is not shown. Main thread.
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
// that cannot be built is logged; while the pages cannot show, nothing
// opens. Any thread.
void open_settings_window(App& app, const std::optional<std::string>& tab);

// The shell's pages handler (main thread). When the pages stop for a while,
// their windows hide (they would show nothing), a held paste whose card has
// not shown is told natively, and the user is told once, natively, that the
// windows stopped and are being restarted; that notice goes when they are
// back.
void on_pages_changed(App& app, bool available);

// The shell's stop handler: before the process stops at its terminal's
// request, the guard's card goes with its guard, and a secret or paste-once
// clip on the primary selection for one paste goes for good.
void on_terminal_stop(App& app);

// The program was started again: settings open without a tab.
void on_second_instance(App& app);

}  // namespace kelo::desktop
