#include "shell/windows.hpp"

#include "app/app.hpp"
#include "app/log.hpp"
#include "app/navigation.hpp"
#include "commands/command_access.hpp"
#include "commands/command_call.hpp"
#include "paste/viewer.hpp"

namespace kelo::desktop {

platform::WindowTheme window_theme(Theme theme) {
  switch (theme) {
    case Theme::Light: return platform::WindowTheme::Light;
    case Theme::Dark: return platform::WindowTheme::Dark;
    case Theme::System: return platform::WindowTheme::System;
  }
  return platform::WindowTheme::System;
}

void hide_popup(App& app) {
  platform::Shell& shell = app.platform.shell;
  if (shell.has_window(kPopupLabel)) (void)shell.hide(kPopupLabel);
  hide_viewer_window(app);
}

void open_settings_window(App& app, const std::optional<std::string>& tab) {
  hide_popup(app);
  platform::Shell& shell = app.platform.shell;
  if (shell.has_window(kSettingsLabel)) {
    if (tab) (void)shell.emit(kSettingsTabEvent, json_text(*tab));
    (void)shell.show(kSettingsLabel);
    (void)shell.focus(kSettingsLabel);
    return;
  }
  const Theme theme = app.state.config.lock()->theme;
  platform::WebWindowOptions options;
  options.label = std::string(kSettingsLabel);
  options.page = "settings.html#" + tab.value_or("");
  options.title = app.context.product_name;
  options.size = {760, 580};
  options.resizable = false;
  options.minimizable = false;
  options.transparent = true;
  options.center = true;
  options.theme = window_theme(theme);
  options.effects = {"sidebar", "mica"};
  options.allow_navigation = [](std::string_view url) { return is_app_url(url); };
  options.allow_new_windows = false;
  if (auto built = shell.build_window(options); !built) {
    write_log(app.state.data_dir, "could not open settings: " + built.error().text);
    return;
  }
  (void)shell.focus(kSettingsLabel);
}

void on_second_instance(App& app) { open_settings_window(app, std::nullopt); }

}  // namespace kelo::desktop
