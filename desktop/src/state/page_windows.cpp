/*
 * Builds the options every page window is created with, and hides the popup and the picture
 * viewer. page_window_options sets the shared fields: the label and page, the product name as
 * title, the configured theme, and a filter that keeps navigation to the program's own pages.
 * floating_panel_options starts from those and turns them into a hidden, borderless, unfocusable
 * panel above other windows. hide_popup also hides the viewer through hide_viewer_window, which
 * empties the viewer slot first. The results of shell calls are discarded.
 */
#include "state/page_windows.hpp"

#include <utility>

#include "base/navigation.hpp"
#include "state/app.hpp"

namespace kelo::desktop {

platform::WindowTheme window_theme(Theme theme) {
  switch (theme) {
    case Theme::Light: return platform::WindowTheme::Light;
    case Theme::Dark: return platform::WindowTheme::Dark;
    case Theme::System: return platform::WindowTheme::System;
  }
  // Reached only when `theme` holds a value outside the three enumerators, which then falls back
  // to following the system.
  return platform::WindowTheme::System;
}

platform::WebWindowOptions page_window_options(App& app, std::string_view label, std::string page) {
  platform::WebWindowOptions options;
  options.label = std::string(label);
  options.page = std::move(page);
  options.title = app.context.product_name;
  // The config lock is held only while the theme is read and is released at the end of this
  // statement.
  options.theme = window_theme(app.state.config.lock()->theme);
  // Any URL that is_app_url rejects is refused, so a page can't navigate the window away from the
  // program's pages.
  options.allow_navigation = [](std::string_view url) { return is_app_url(url); };
  options.allow_new_windows = false;
  return options;
}

platform::WebWindowOptions floating_panel_options(App& app, std::string_view label, std::string page) {
  platform::WebWindowOptions options = page_window_options(app, label, std::move(page));
  options.resizable = false;
  options.visible = false;
  options.transparent = true;
  options.decorations = false;
  options.shadow = false;
  options.always_on_top = true;
  options.focused = false;
  options.focusable = false;
  options.all_workspaces = true;
  options.skip_taskbar = true;
  options.rounded_corners = true;
  return options;
}

void hide_popup(App& app) {
  platform::Shell& shell = app.platform.shell;
  // Checking first means hide is never asked for a window that was never created.
  if (shell.has_window(kPopupLabel)) (void)shell.hide(kPopupLabel);
  hide_viewer_window(app);
}

void hide_viewer_window(App& app) {
  // The slot is emptied even when no viewer window exists, so the page's picture state never
  // outlives the hide.
  app.state.viewer_slot.lock()->reset();
  platform::Shell& shell = app.platform.shell;
  if (shell.has_window(kViewerLabel)) (void)shell.hide(kViewerLabel);
}

void emit_changed(platform::Shell& shell) { (void)shell.emit(kChangedEvent, "null"); }

}  // namespace kelo::desktop
