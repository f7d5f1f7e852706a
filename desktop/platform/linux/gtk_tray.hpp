#pragma once
// The tray icon on Linux: a StatusNotifierItem (or an XEmbed icon where only
// such a tray exists) with a GtkMenu, which the item exports over D-Bus.
// Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gtk_status_item.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::platform::linux_desktop {

// Whether something shows tray icons: an owner of the StatusNotifierWatcher
// name with a host registered, or an owner of the XEmbed tray selection.
// The error says what is missing.
std::expected<void, std::string> find_tray_host(GdkDisplay* display);

// Writes a tray picture into `folder` (made 0700 when missing; refused when
// it is a link or another user's) as a 0600 file named by its content, and
// gives its path.
std::expected<std::filesystem::path, std::string> write_tray_picture(const std::filesystem::path& folder,
                                                                     const Bytes& png);

class GtkTray {
 public:
  // `folder`: where the tray picture goes (the indicator takes it by path).
  explicit GtkTray(std::filesystem::path folder);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  Result<MenuItem> create_item(const MenuItemOptions& options);
  // Made also without a tray host, for one that starts later; true when a
  // host shows the icon now.
  Result<bool> create(const TrayOptions& options);
  Result<void> set_visible(bool visible);
  Result<void> set_icon(const Bytes& png);
  Result<std::vector<MenuItem>> items();
  Result<void> insert(MenuItem item, std::size_t position);
  Result<void> remove(MenuItem item);
  Result<std::string> id(MenuItem item);
  Result<std::string> text(MenuItem item);
  Result<void> set_text(MenuItem item, std::string_view text);
  Result<bool> checked(MenuItem item);
  Result<void> set_checked(MenuItem item, bool checked);

 private:
  struct Item {
    std::string id;
    MenuItemKind kind = MenuItemKind::Item;
    GtkWidget* widget = nullptr;  // one reference of ours, in the menu or not
    gulong activate = 0;
  };
  Result<Item*> find(MenuItem item);
  static void on_activate(GtkMenuItem* widget, gpointer self);

  std::filesystem::path folder_;
  std::map<std::uint64_t, Item> items_;
  std::uint64_t next_ = 1;
  GtkAccelGroup* accelerators_;  // shown on the items, attached to no window
  GtkWidget* menu_ = nullptr;
  std::unique_ptr<StatusItem> item_;
  Bytes icon_;
  std::function<void(std::string_view item_id)> on_menu_;
};

}  // namespace kelo::platform::linux_desktop
