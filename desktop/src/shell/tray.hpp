#pragma once
// The tray icon's menu: creating it, its click handler, the check marks that
// follow the program's flags, the translated texts and the update item.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "state/config.hpp"
#include "kelo/platform/error.hpp"
#include "state/tray_items.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kTrayId = "main";

struct App;

// Creates the items, the menu of eight entries and the icon, stores the tray
// record and gives the skip item its accelerator. True when a tray host shows
// the icon now; false when none does yet (it shows once one starts). The
// error names what could not be made; the program then runs without a tray.
platform::Result<bool> create_tray(App& app, const Config& config);

// The menu handler. Main thread.
void on_tray_menu(App& app, platform::MenuItem pause_item, std::string_view id);

// The skip item's check mark follows skip-next. Main thread.
void on_skip_next_consumed(App& app);
void refresh_tray_icon(App& app);

// Rebuilds the skip item with the skip hotkey as its accelerator when that
// is on; the item keeps its place, text and check mark.
void update_skip_next_item(App& app, const Config& config);

// The menu texts of the user's language, in the menu's order; `update` keeps
// "{version}" where the version goes.
struct TrayLabels {
  std::string open, pause, skip_next, clear_recent, settings, quit, update;
};
// From an object with these seven members (others ignored) or an array of
// the seven texts in this order; the error says what is wrong.
std::expected<TrayLabels, std::string> read_tray_labels(const nlohmann::ordered_json& value);
void set_tray_labels(App& app, const TrayLabels& labels);

// Shows the version in the update item and puts the item at the top of the
// menu the first time. Runs whole on the main thread (posted from others, so
// no thread waits while holding the tray record).
void set_tray_update_item(App& app, std::string version);

}  // namespace kelo::desktop
