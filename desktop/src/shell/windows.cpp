/*
 * Opens, places, toggles and hides the popup and settings windows in answer to the hotkey, window
 * events, a second launch, changes in whether pages can show, and a stop requested by the
 * terminal. Placement reads the cursor, the monitors and the window's outer size, hands them to
 * place_under_cursor, and applies only the size and position that the returned Placement holds.
 * The settings window is either brought forward, with the tab sent as an event, or built from
 * page_window_options with the tab as a percent-encoded fragment. When pages stop, the windows
 * hide and a notice is shown under kPagesNoticeTag; that same tag withdraws the notice when the
 * pages return.
 */
#include "shell/windows.hpp"

#include <cctype>
#include <thread>

#include "state/app.hpp"
#include "base/log.hpp"
#include "base/strict_json.hpp"
#include "paste/paste_road.hpp"
#include "paste/paste_targets.hpp"
#include "paste/typed_guard.hpp"
#include "service/update_check.hpp"
#include "shell/placement.hpp"

namespace kelo::desktop {

namespace {

// The tab goes into the page address as a fragment: anything but letters,
// digits and "-._~" is percent-encoded, so no tab text changes the address.
std::string fragment_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      out.push_back(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      // Each other byte becomes "%" and two upper-case hex digits: a space (0x20) gives "%20", and
      // the two UTF-8 bytes 0xC3 0xA9 give "%C3%A9".
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace

void place_window_under_cursor(App& app, std::string_view label) {
  platform::Shell& shell = app.platform.shell;
  platform::Desktop& desktop = app.platform.desktop;
  auto cursor = desktop.cursor_position();
  // Each failed read returns before any change, so the window keeps its size and position.
  if (!cursor) return;
  auto monitors = desktop.monitors();
  if (!monitors) return;
  auto outer = shell.outer_size(label);
  if (!outer) return;
  std::optional<platform::LogicalSize> definition;
  // A size to fit is passed only for the popup entry whose label matches; other windows keep their
  // own size unless the placement sets one.
  if (app.context.popup.label == label) definition = app.context.popup.size;
  const Placement placement = place_under_cursor(*cursor, *monitors, desktop.monitor_at(*cursor), *outer, definition);
  // Results are ignored, so a failed resize still lets the move below run.
  if (placement.size) (void)shell.set_physical_size(label, *placement.size);
  if (placement.position) (void)shell.set_physical_position(label, *placement.position);
}

void place_popup(App& app) {
  if (app.platform.shell.has_window(kPopupLabel)) place_window_under_cursor(app, kPopupLabel);
}

void show_popup(App& app) {
  platform::Shell& shell = app.platform.shell;
  if (!shell.has_window(kPopupLabel)) return;
  // A failed visibility read counts as hidden and falls through to showing the popup.
  if (auto visible = shell.is_visible(kPopupLabel); visible && *visible) {
    (void)shell.hide(kPopupLabel);
    return;
  }
  // Its window would show nothing and keep the keys; the user was told.
  if (!shell.pages_available()) return;
  // Runs before show and focus below, so it sees the focus as it was before the popup took it.
  record_paste_target(app);
  place_window_under_cursor(app, kPopupLabel);
  (void)shell.show(kPopupLabel);
  (void)shell.focus(kPopupLabel);
  (void)shell.emit(kShownEvent, "null");
  // Only when setup has set the update view; otherwise no check runs.
  if (app.updates) maybe_check_for_update(*app.updates, kPopupCheckSecs);
}

void on_popup_window_event(App& app, std::string_view label, const platform::WindowEvent& event) {
  if (label != kPopupLabel) return;
  switch (event.kind) {
    case platform::WindowEventKind::FocusLost:
      (void)app.platform.shell.hide(kPopupLabel);
      // The viewer goes with the popup, so it is never left open on its own.
      hide_viewer_window(app);
      return;
    case platform::WindowEventKind::ScaleChanged:
      // Placed after this event has been handled, from the main loop.
      std::thread([&app] { (void)app.platform.shell.post_to_main([&app] { place_popup(app); }); }).detach();
      return;
    default: return;
  }
}

void open_settings_window(App& app, const std::optional<std::string>& tab) {
  hide_popup(app);
  platform::Shell& shell = app.platform.shell;
  if (!shell.pages_available()) return;
  if (shell.has_window(kSettingsLabel)) {
    // json_text turns the tab into a JSON string payload for the page.
    if (tab) (void)shell.emit(kSettingsTabEvent, json_text(*tab));
    (void)shell.show(kSettingsLabel);
    (void)shell.focus(kSettingsLabel);
    return;
  }
  // With no tab the address is "settings.html#"; with the tab "a b" it is "settings.html#a%20b".
  platform::WebWindowOptions options =
      page_window_options(app, kSettingsLabel, "settings.html#" + fragment_text(tab.value_or("")));
  options.size = {760, 580};
  options.resizable = false;
  options.minimizable = false;
  options.transparent = true;
  options.center = true;
  options.effects = {"sidebar", "mica"};
  if (auto built = shell.build_window(options); !built) {
    // The failure goes to the log in data_dir, and nothing else opens.
    write_log(app.state.data_dir, "could not open settings: " + built.error().text);
    return;
  }
  (void)shell.focus(kSettingsLabel);
}

void on_second_instance(App& app) { open_settings_window(app, std::nullopt); }

void on_terminal_stop(App& app) {
  // The fleeting primary clip is given up first, then the guard is ended.
  give_up_fleeting_primary(app);
  end_guard_before_stop(app);
}

void on_pages_changed(App& app, bool available) {
  platform::Shell& shell = app.platform.shell;
  // Returning the void call both withdraws the "pages" notice and ends the handler.
  if (available) return shell.withdraw_notice(kPagesNoticeTag);
  hide_popup(app);
  if (shell.has_window(kSettingsLabel)) (void)shell.hide(kSettingsLabel);
  hide_guard_window(app);
  tell_unseen_guard(app);
  // Copied under the lock, so the lock is not held while the notice is shown.
  const NoticeTexts texts = app.state.notice_texts.copy();
  const platform::Notice notice{.tag = std::string(kPagesNoticeTag), .title = texts.windows_title,
                                 .body = texts.windows_body};
  shell.show_notice(notice, [&app](bool shown) {
    // Only a failed showing is logged; a shown notice needs nothing more.
    if (!shown) write_log(app.state.data_dir, "the notice that the windows stopped could not be shown");
  });
}

}  // namespace kelo::desktop
