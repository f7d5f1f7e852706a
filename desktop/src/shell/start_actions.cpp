/*
 * Applies start-up window actions: the theme on each existing page window, and the settings window
 * on "general" when start-up raised the attention flag.
 */
#include "shell/start_actions.hpp"

#include "state/app.hpp"
#include "state/window_labels.hpp"
#include "shell/windows.hpp"

namespace kelo::desktop {

void apply_theme(App& app, Theme theme) {
  platform::Shell& shell = app.platform.shell;
  for (std::string_view label : kWindowLabels) {
    if (shell.has_window(label)) (void)shell.set_theme(label, window_theme(theme));
  }
}

void open_settings_at_start(App& app) {
  // The startup lock is released at the end of this statement, so the window opens without it
  // held.
  const bool attention = app.state.startup.lock()->attention;
  if (attention) open_settings_window(app, "general");
}

}  // namespace kelo::desktop
