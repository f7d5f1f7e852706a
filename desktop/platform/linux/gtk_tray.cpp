/*
 * Builds the tray's menu items and the tray icon on GTK. Each item is made first as a GtkMenuItem
 * the tray keeps a reference to, under a handle counted up from next_, so it can be placed in the
 * menu, taken out and placed again. create then assembles the GtkMenu from a list of handles,
 * writes the picture into a private folder and hands both to a StatusItem. Clicks come back
 * through on_activate as the item's id. find_tray_host tells whether a StatusNotifier host or an
 * XEmbed tray could show the icon at all.
 */
#include "gtk_tray.hpp"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelo/platform/accelerator.hpp"
#include "x11_key_grabs.hpp"

namespace kelo::platform::linux_desktop {

namespace {

std::unexpected<PlatformError> no_tray() { return platform_error(ErrorKind::NotFound, "no tray icon"); }

std::string errno_text(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

// Asks the watcher over the bus, waiting up to three seconds, whether a host registered with it;
// on false, why holds the reason.
bool sni_host_registered(std::string& why) {
  // The process's shared connection, which the tray item uses too: kept
  // open, so that it is not made twice.
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    why = "no session bus";
    return false;
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
  if (!reply) {
    why = "no StatusNotifierWatcher";
    g_clear_error(&error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A value that is not a boolean counts as no host.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!registered) why = "no host registered with the StatusNotifierWatcher";
  return registered;
}

// An XEmbed tray exists when some client owns the screen's tray selection: on screen 0 that is
// _NET_SYSTEM_TRAY_S0. A display that is not X11 has none.
bool xembed_tray_present(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

// A folder only we can enter: made 0700, or an existing one of ours made so.
std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  // A folder that exists already is accepted here and checked below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("cannot make", folder));
  struct stat info {};
  // lstat reads a symbolic link itself rather than its target, so a link at this path fails the
  // folder check below.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(errno_text("cannot read", folder));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected("not a folder of this user: " + folder.string());
  }
  // The mode is changed only when other bits are set, and only on a folder this user owns.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(errno_text("cannot protect", folder));
  }
  return {};
}

// The name follows the bytes: the same picture always gives the same name, another one almost
// always a different name. The hash fills sixteen hex digits, so the name has 25 characters and
// fits the buffer.
std::string content_name(const Bytes& png) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto byte : png) h = (h ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "tray-%016llx.png", static_cast<unsigned long long>(h));
  return name;
}

GdkModifierType gdk_modifiers(std::uint8_t modifiers) {
  // Bits other than these four are dropped; Alt is GDK's MOD1.
  int out = 0;
  if (modifiers & Accelerator::kShift) out |= GDK_SHIFT_MASK;
  if (modifiers & Accelerator::kControl) out |= GDK_CONTROL_MASK;
  if (modifiers & Accelerator::kAlt) out |= GDK_MOD1_MASK;
  if (modifiers & Accelerator::kSuper) out |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(out);
}

}  // namespace

// The StatusNotifier host is asked first; why tells only its failure, the XEmbed check adding no
// text of its own.
std::expected<void, std::string> find_tray_host(GdkDisplay* display) {
  std::string why;
  if (sni_host_registered(why) || xembed_tray_present(display)) return {};
  return std::unexpected("no tray host: " + why + ", and no XEmbed system tray");
}

// The bytes go into a temporary file in the same folder and are renamed to the target, so a host
// reading the target never sees part of a picture.
std::expected<std::filesystem::path, std::string> write_tray_picture(const std::filesystem::path& folder,
                                                                     const Bytes& png) {
  if (auto ready = private_folder(folder); !ready) return std::unexpected(ready.error());
  const std::filesystem::path target = folder / content_name(png);
  std::string temporary = (folder / ".tray-XXXXXX").string();
  // mkstemp replaces the Xs in place, which is why the path is a writable string.
  const int fd = ::mkstemp(temporary.data());  // 0600, never an existing file
  if (fd < 0) return std::unexpected(errno_text("cannot write into", folder));
  std::size_t done = 0;
  // Short writes go on from where they stopped and EINTR is tried again; any other error or a zero
  // write leaves done short.
  while (done < png.size()) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // close runs only when every byte was written.
  const bool written = done == png.size() && ::close(fd) == 0;
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    std::string text = errno_text("cannot write", target);
    // The descriptor is closed here only when the writes fell short; after a failed close or
    // rename it is closed already.
    if (!written && done != png.size()) ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(text);
  }
  return target;
}

GtkTray::GtkTray(std::filesystem::path folder) : folder_(std::move(folder)), accelerators_(gtk_accel_group_new()) {}

// The StatusItem goes first, since it uses the menu; each item's handler is disconnected before
// its widget is destroyed and the tray's reference dropped.
GtkTray::~GtkTray() {
  item_.reset();
  for (auto& [handle, item] : items_) {
    g_signal_handler_disconnect(item.widget, item.activate);
    gtk_widget_destroy(item.widget);
    g_object_unref(item.widget);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  g_object_unref(accelerators_);
}

Result<MenuItem> GtkTray::create_item(const MenuItemOptions& options) {
  GtkWidget* widget = nullptr;
  switch (options.kind) {
    case MenuItemKind::Separator:
      widget = gtk_separator_menu_item_new();
      break;
    case MenuItemKind::Check:
      widget = gtk_check_menu_item_new_with_label(options.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), options.checked);
      break;
    case MenuItemKind::Item:
      widget = gtk_menu_item_new_with_label(options.text.c_str());
      break;
  }
  // The tray owns a full reference, so the item lives outside any menu and survives being removed
  // from it.
  g_object_ref_sink(widget);
  gtk_widget_set_sensitive(widget, options.enabled);
  // Shown only: the group is attached to no window, so the keys stay with
  // the global shortcut; the item's label and the exported menu show it.
  if (options.accelerator && options.kind != MenuItemKind::Separator) {
    auto accelerator = parse_accelerator(*options.accelerator);
    // Text that does not parse, or a key with no keysym, gives 0: the item is made without an
    // accelerator.
    const auto keyval = accelerator ? x11::keysym_of(accelerator->code) : 0;
    if (keyval != 0) {
      gtk_widget_add_accelerator(widget, "activate", accelerators_, static_cast<guint>(keyval),
                                 gdk_modifiers(accelerator->modifiers), GTK_ACCEL_VISIBLE);
    }
  }
  // Handles only grow and are never reused.
  const std::uint64_t handle = next_++;
  Item& item = items_[handle];
  item.id = options.id;
  item.kind = options.kind;
  item.widget = widget;
  // "activate", run after the check item toggled itself: the click's own
  // state is what the handler reads. Marks set by the program block it.
  item.activate = g_signal_connect_after(widget, "activate", G_CALLBACK(on_activate), this);
  return MenuItem{handle};
}

// Fails while a tray exists. Every handle must name an item with no parent before anything
// changes.
Result<bool> GtkTray::create(const TrayOptions& options) {
  if (item_) return platform_error(ErrorKind::Failed, "the tray icon exists already");
  for (MenuItem handle : options.menu) {
    auto item = find(handle);
    if (!item) return std::unexpected(item.error());
    if (gtk_widget_get_parent((*item)->widget)) return platform_error(ErrorKind::Failed, "a menu item is listed twice");
  }
  // The picture is written before the menu is built, so a failure here leaves no menu.
  auto path = write_tray_picture(folder_, options.icon_png);
  if (!path) return platform_error(ErrorKind::Failed, "cannot write the tray picture: " + path.error());

  menu_ = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  for (MenuItem handle : options.menu) {
    // Every handle was found above, so at finds it.
    GtkWidget* widget = items_.at(static_cast<std::uint64_t>(handle)).widget;
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    gtk_widget_show(widget);
  }
  // Kept so that set_icon can tell the same picture from a new one.
  icon_ = options.icon_png;
  on_menu_ = options.on_menu;
  item_ = std::make_unique<StatusItem>(StatusItem::Options{.id = "kelo-" + options.id,
                                                           .title = options.tooltip,
                                                           .icon_path = *path,
                                                           .icon_png = icon_,
                                                           .menu = menu_,
                                                           .is_menu = options.menu_on_left_click});
  // The item exists either way, and a watcher that appears later still gets it; the bool says
  // whether a host can show it now.
  return find_tray_host(gdk_display_get_default()).has_value();
}

Result<void> GtkTray::set_visible(bool visible) {
  if (!item_) return no_tray();
  item_->set_visible(visible);
  return {};
}

// The same picture is written once; another one gets a file of its own, so
// that hosts which cache by name take the new one.
Result<void> GtkTray::set_icon(const Bytes& png) {
  if (!item_) return no_tray();
  // The same bytes leave file and item as they are.
  if (png == icon_) return {};
  auto path = write_tray_picture(folder_, png);
  if (!path) return platform_error(ErrorKind::Failed, "cannot write the tray picture: " + path.error());
  icon_ = png;
  item_->set_icon(*path, png);
  return {};
}

// Menu order: each child is matched to its handle by widget; a child that is not one of the tray's
// items is skipped.
Result<std::vector<MenuItem>> GtkTray::items() {
  if (!menu_) return platform_error(ErrorKind::NotFound, "no tray menu");
  std::vector<MenuItem> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* at = children; at; at = at->next) {
    for (const auto& [handle, item] : items_) {
      if (item.widget == at->data) out.push_back(MenuItem{handle});
    }
  }
  g_list_free(children);
  return out;
}

Result<void> GtkTray::insert(MenuItem handle, std::size_t position) {
  if (!menu_) return platform_error(ErrorKind::NotFound, "no tray menu");
  auto item = find(handle);
  if (!item) return std::unexpected(item.error());
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  const std::size_t count = g_list_length(children);
  g_list_free(children);
  // position counts the menu's children: with three, 3 appends at the end and 4 fails. An item
  // already in a menu fails too.
  if (gtk_widget_get_parent((*item)->widget) || position > count) {
    return platform_error(ErrorKind::Failed, "the item cannot be inserted there");
  }
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), (*item)->widget, static_cast<gint>(position));
  gtk_widget_show((*item)->widget);
  return {};
}

Result<void> GtkTray::remove(MenuItem handle) {
  if (!menu_) return platform_error(ErrorKind::NotFound, "no tray menu");
  auto item = find(handle);
  if (!item) return std::unexpected(item.error());
  if (gtk_widget_get_parent((*item)->widget) != menu_) {
    return platform_error(ErrorKind::NotFound, "the item is not in the menu");
  }
  gtk_container_remove(GTK_CONTAINER(menu_), (*item)->widget);  // our reference keeps it
  return {};
}

Result<std::string> GtkTray::id(MenuItem handle) {
  auto item = find(handle);
  if (!item) return std::unexpected(item.error());
  return (*item)->id;
}

Result<std::string> GtkTray::text(MenuItem handle) {
  auto item = find(handle);
  if (!item) return std::unexpected(item.error());
  // A separator's text is empty.
  if ((*item)->kind == MenuItemKind::Separator) return std::string();
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM((*item)->widget));
  return std::string(label ? label : "");
}

Result<void> GtkTray::set_text(MenuItem handle, std::string_view text) {
  auto item = find(handle);
  if (!item) return std::unexpected(item.error());
  if ((*item)->kind == MenuItemKind::Separator) return platform_error(ErrorKind::Unsupported, "a separator has no text");
  gtk_menu_item_set_label(GTK_MENU_ITEM((*item)->widget), std::string(text).c_str());
  return {};
}

Result<bool> GtkTray::checked(MenuItem handle) {
  auto item = find(handle);
  if (!item) return std::unexpected(item.error());
  if ((*item)->kind != MenuItemKind::Check) return platform_error(ErrorKind::Unsupported, "not a check item");
  return static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM((*item)->widget)));
}

// GTK sets a check mark by activating the item: the handler is blocked, so
// a mark the program sets is no click.
Result<void> GtkTray::set_checked(MenuItem handle, bool checked) {
  auto item = find(handle);
  if (!item) return std::unexpected(item.error());
  if ((*item)->kind != MenuItemKind::Check) return platform_error(ErrorKind::Unsupported, "not a check item");
  g_signal_handler_block((*item)->widget, (*item)->activate);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM((*item)->widget), checked);
  g_signal_handler_unblock((*item)->widget, (*item)->activate);
  return {};
}

Result<GtkTray::Item*> GtkTray::find(MenuItem handle) {
  auto it = items_.find(static_cast<std::uint64_t>(handle));
  if (it == items_.end()) return platform_error(ErrorKind::NotFound, "the menu item does not exist");
  return &it->second;
}

void GtkTray::on_activate(GtkMenuItem* widget, gpointer self) {
  auto* tray = static_cast<GtkTray*>(self);
  if (!tray->on_menu_) return;
  // The widget is matched to its item by a search through every item.
  for (const auto& [handle, item] : tray->items_) {
    if (item.widget != GTK_WIDGET(widget)) continue;
    const std::string id = item.id;  // the handler may change the menu
    // The handler runs from a copy of on_menu_, not from the member itself.
    const auto handler = tray->on_menu_;
    handler(id);
    return;
  }
}

}  // namespace kelo::platform::linux_desktop
