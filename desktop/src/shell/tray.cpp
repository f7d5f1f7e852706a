/*
 * Creates and maintains the tray menu. create_tray makes seven items and two separators, builds an
 * eight-entry menu that leaves out the update item, and stores the handles in
 * app.state.tray_items. Later calls look up those handles under that lock and do nothing while the
 * record is empty. Clicks reach on_tray_menu by item id, and the pause and skip check marks follow
 * atomics in app.state. Translated texts are parsed from JSON by read_tray_labels and applied by
 * set_tray_labels.
 */
#include "shell/tray.hpp"

#include <optional>

#include "base/strict_json.hpp"
#include "state/app.hpp"
#include "state/file_pruning.hpp"
#include "state/page_windows.hpp"
#include "state/selection_clearing.hpp"
#include "service/update_check.hpp"
#include "shell/hotkeys.hpp"
#include "shell/windows.hpp"

namespace kelo::desktop {

namespace {
// Five minutes: 5 × 60 × 1000 ms.
constexpr std::int64_t kRecentMs = 300'000;
}  // namespace

platform::Result<bool> create_tray(App& app, const Config& config) {
  platform::Shell& shell = app.platform.shell;
  using platform::MenuItemKind;
  // Every item starts enabled and unchecked.
  auto item = [&](std::string id, MenuItemKind kind, std::string text,
                  std::optional<std::string> accelerator = std::nullopt) {
    return shell.create_menu_item({.id = std::move(id),
                                   .kind = kind,
                                   .text = std::move(text),
                                   .accelerator = std::move(accelerator),
                                   .enabled = true,
                                   .checked = false});
  };
  TrayItems items;
  // Each result is paired with the TrayItems field it fills, so one loop checks and stores all
  // seven.
  const std::array<std::pair<platform::MenuItem*, platform::Result<platform::MenuItem>>, 7> made{{
      {&items.open, item("open", MenuItemKind::Item, "Open history")},
      {&items.settings, item("settings", MenuItemKind::Item, "Settings \u2026", "CmdOrCtrl+,")},
      {&items.pause, item("pause", MenuItemKind::Check, "Pause capturing")},
      {&items.skip_next, item("skip_next", MenuItemKind::Check, "Ignore next copy")},
      {&items.clear_recent, item("clear_recent", MenuItemKind::Item, "Delete last 5 minutes")},
      {&items.quit, item("quit", MenuItemKind::Item, "Quit Kelo")},
      {&items.update, item("update", MenuItemKind::Item, "Install update \u2026")},
  }};
  for (const auto& [slot, result] : made) {
    // The first failure aborts, and items already made are never put into a menu.
    if (!result) return std::unexpected(result.error());
    *slot = *result;
  }
  auto first_separator = item("", MenuItemKind::Separator, "");
  if (!first_separator) return std::unexpected(first_separator.error());
  auto second_separator = item("", MenuItemKind::Separator, "");
  if (!second_separator) return std::unexpected(second_separator.error());
  if (app.context.icon_png.empty()) return platform::platform_error(platform::ErrorKind::InvalidData, "no icon");

  platform::TrayOptions tray{
      .id = std::string(kTrayId),
      .tooltip = app.context.product_name,
      .icon_png = app.context.icon_png,
      .menu = {items.open, items.pause, items.skip_next, *first_separator, items.clear_recent, *second_separator,
               items.settings, items.quit},
      .menu_on_left_click = true,
      .on_menu = [&app, pause = items.pause](std::string_view id) { on_tray_menu(app, pause, id); },
  };
  auto shown = shell.create_tray(tray);
  if (!shown) return std::unexpected(shown.error());
  // A failure to hide the tray is ignored, and the tray still counts as created.
  if (!config.show_tray) (void)shell.set_tray_visible(false);
  *app.state.tray_items.lock() = items;
  // Runs after the record is stored, because update_skip_next_item does nothing without it.
  update_skip_next_item(app, config);
  return *shown;
}

void on_tray_menu(App& app, platform::MenuItem pause_item, std::string_view id) {
  platform::Shell& shell = app.platform.shell;
  if (id == "open") {
    show_popup(app);
  } else if (id == "pause") {
    // Reads the mark the shell has just toggled. A failed read counts as unpaused.
    app.state.paused.store(shell.item_checked(pause_item).value_or(false));
    refresh_tray_icon(app);
  } else if (id == "skip_next") {
    std::optional<platform::MenuItem> item;
    // The handle is copied so the lock is released before set_skip_next. With no tray record,
    // skip-next is turned off.
    if (auto items = app.state.tray_items.lock(); *items) item = (*items)->skip_next;
    set_skip_next(app, item && shell.item_checked(*item).value_or(false));
  } else if (id == "clear_recent") {
    const std::int64_t now = app.platform.clock.now_ms();
    (void)clear_recent_history(app, now - kRecentMs);
    prune_files(app.state, app.platform.clock);
    emit_changed(shell);
  } else if (id == "settings") {
    open_settings_window(app, std::nullopt);
  } else if (id == "update") {
    open_settings_window(app, "general");
  } else if (id == "quit") {
    shell.exit(0);
  }
}

void on_skip_next_consumed(App& app) {
  const bool on = app.state.skip_next_flag.load();
  std::optional<platform::MenuItem> item;
  if (auto items = app.state.tray_items.lock(); *items) item = (*items)->skip_next;
  if (item) (void)app.platform.shell.set_item_checked(*item, on);
  refresh_tray_icon(app);
}

void refresh_tray_icon(App& app) {
  // The icon is only reset while the tray record exists.
  if (!app.state.tray_items.lock()->has_value()) return;
  (void)app.platform.shell.set_tray_icon(app.context.icon_png);
}

void update_skip_next_item(App& app, const Config& config) {
  platform::Shell& shell = app.platform.shell;
  auto items = app.state.tray_items.lock();
  if (!*items) return;
  const platform::MenuItem old = (*items)->skip_next;
  std::optional<std::string> accelerator;
  // The accelerator is attached only when the skip hotkey is on and the shell can parse it as an
  // accelerator.
  if (config.skip_hotkey_on && shell.accelerator_parses(config.skip_hotkey)) accelerator = config.skip_hotkey;
  // The new item copies the old item's text and check mark. Failed reads give empty text and
  // unchecked.
  auto made = shell.create_menu_item({.id = "skip_next",
                                      .kind = platform::MenuItemKind::Check,
                                      .text = shell.item_text(old).value_or(""),
                                      .accelerator = std::move(accelerator),
                                      .enabled = true,
                                      .checked = shell.item_checked(old).value_or(false)});
  if (!made) return;
  auto menu = shell.menu_items();
  if (!menu) return;
  const std::string old_id = shell.item_id(old).value_or("skip_next");
  std::optional<std::size_t> position;
  // Finds the old item's menu position by id; the first match wins.
  for (std::size_t i = 0; i < menu->size() && !position; ++i) {
    if (shell.item_id((*menu)[i]).value_or("") == old_id) position = i;
  }
  // If the item is not found or cannot be removed, the old item stays as it was.
  if (!position || !shell.remove_menu_item(old)) return;
  // On failure the old item goes back to the same place. The stored handle changes only once the
  // new item is in the menu, and the tray lock is held throughout.
  if (shell.insert_menu_item(*made, *position)) {
    (*items)->skip_next = *made;
  } else {
    (void)shell.insert_menu_item(old, *position);
  }
}

std::expected<TrayLabels, std::string> read_tray_labels(const nlohmann::ordered_json& value) {
  // Order matches both the array order and the TrayLabels fields.
  static constexpr std::array<std::string_view, 7> kKeys{"open",     "pause", "skip_next", "clear_recent",
                                                         "settings", "quit",  "update"};
  std::array<std::string, 7> texts;
  if (value.is_array()) {
    // Arrays must hold exactly seven entries, so longer or shorter arrays are rejected.
    if (value.size() != kKeys.size()) return std::unexpected("expected seven texts");
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!value[i].is_string()) return std::unexpected("element " + std::to_string(i) + " is not a string");
      texts[i] = value[i].get<std::string>();
    }
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      // Only these seven keys are read. The first missing or non-string one returns its error.
      auto text = string_field(value, kKeys[i]);
      if (!text) return std::unexpected(text.error());
      texts[i] = std::move(*text);
    }
  } else {
    return std::unexpected("expected an object or an array of seven texts");
  }
  return TrayLabels{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]),
                    std::move(texts[4]), std::move(texts[5]), std::move(texts[6])};
}

void set_tray_labels(App& app, const TrayLabels& labels) {
  platform::Shell& shell = app.platform.shell;
  {
    auto items = app.state.tray_items.lock();
    if (*items) {
      TrayItems& tray = **items;
      (void)shell.set_item_text(tray.open, labels.open);
      (void)shell.set_item_text(tray.pause, labels.pause);
      (void)shell.set_item_text(tray.skip_next, labels.skip_next);
      (void)shell.set_item_text(tray.clear_recent, labels.clear_recent);
      (void)shell.set_item_text(tray.settings, labels.settings);
      (void)shell.set_item_text(tray.quit, labels.quit);
      // The update text is only stored here. It reaches the menu through set_tray_update_item when
      // an update is pending.
      tray.update_label = labels.update;
    }
  }
  // The tray lock is already released here, since set_tray_update_item takes it again.
  auto pending = app.state.pending_update.lock();
  if (*pending) set_tray_update_item(app, (*pending)->version);
}

void set_tray_update_item(App& app, std::string version) {
  platform::Shell& shell = app.platform.shell;
  // Off the main thread, the call re-posts itself with the version moved into the task, and app
  // must outlive that task.
  if (!shell.on_main_thread()) {
    (void)shell.post_to_main([&app, version = std::move(version)]() mutable { set_tray_update_item(app, version); });
    return;
  }
  auto items = app.state.tray_items.lock();
  if (*items) set_tray_update_item(**items, shell, version);
}

}  // namespace kelo::desktop
