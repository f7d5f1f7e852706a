#pragma once
// What start-up does to the windows once the shared state exists: the
// configured theme on every window, and the settings window when the user
// must look at something.

#include "state/config.hpp"

namespace kelo::desktop {

struct App;

// Sets the theme on every page window that exists; failures are ignored.
// Main thread.
void apply_theme(App& app, Theme theme);

// Opens settings on "general" when start-up set the attention flag. Main thread.
void open_settings_at_start(App& app);

}  // namespace kelo::desktop
