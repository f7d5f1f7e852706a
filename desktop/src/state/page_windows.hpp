#pragma once
// The page windows as every layer above sees them: the options each one is
// built with, hiding the popup and the picture viewer, and the event that
// tells every page the history changed.

#include <string>
#include <string_view>

#include "kelo/platform/shell.hpp"
#include "state/config.hpp"
#include "state/window_labels.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kChangedEvent = "kelo://changed";

platform::WindowTheme window_theme(Theme theme);

// What every page window the program builds shares: its label and page, our
// title and theme, navigation kept to our own pages, no new windows.
platform::WebWindowOptions page_window_options(App& app, std::string_view label, std::string page);

// A hidden, borderless, fixed-size panel above every window on every
// workspace that never takes the focus (the guard and the picture viewer).
platform::WebWindowOptions floating_panel_options(App& app, std::string_view label, std::string page);

// Hides the popup when it exists, and the picture viewer; failures are ignored.
void hide_popup(App& app);

// Empties the viewer slot and hides the window. Any thread.
void hide_viewer_window(App& app);

// Tells every page that the history changed; failures are ignored.
void emit_changed(platform::Shell& shell);

}  // namespace kelo::desktop
