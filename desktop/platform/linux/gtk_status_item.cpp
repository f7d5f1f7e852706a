/*
 * Publishes the tray icon on the session bus and, where no watcher runs, as an XEmbed icon. The
 * constructor converts the picture to pixmaps, exports the menu, registers the item's object, asks
 * for its name and watches for the watcher. Taking the name and seeing the watcher each call
 * register_with_watcher, which goes ahead only once both have happened, in either order. Hosts
 * then read properties through on_property and click through on_method, which opens the menu by
 * pop_up_menu. Timers and pending calls hold the item's pointer, so the destructor cancels and
 * removes them before anything else is freed.
 */
#include "gtk_status_item.hpp"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

namespace kelo::platform::linux_desktop {

namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
// on_method and on_property answer for what this declares; the constructor registers
// interfaces[0], the only interface in it.
constexpr char kItemXml[] = R"xml(<node><interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface></node>)xml";

// A host that calls Activate from its button press still holds the pointer,
// so the menu's grab fails: it is tried again until the button is released.
constexpr guint kMenuRetryMs = 50;
// Forty tries 50 ms apart give the host about two seconds to release the button before the menu is
// given up.
constexpr int kMenuAttempts = 40;
// A watcher's registration is tried for some seconds after it appears.
constexpr guint kRegisterRetryMs = 250;
// Forty tries 250 ms apart: about ten seconds.
constexpr int kRegisterAttempts = 40;

// The picture as the protocol's pixmaps: ARGB32 in network byte order. A
// picture GdkPixbuf cannot read gives none (hosts then use the file).
GVariant* icon_pixmaps(const Bytes& png) {
  // The builder starts as an empty array, so a picture that cannot be read still gives a valid,
  // empty IconPixmap rather than null.
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Both the write and the close must succeed before the pixbuf is taken; their errors are
  // dropped, leaving the empty array.
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // Only 8-bit samples are converted; any other depth also leaves the array empty.
  if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // A row may hold padding after its pixels, so each row starts at y times the stride, not at y
    // times width times channels.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<guchar> argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
        // GdkPixbuf gives R, G, B and maybe A; they go out as A, R, G, B, with 255 (opaque) when
        // there is no alpha. An RGBA pixel 10, 20, 30, 128 becomes 128, 10, 20, 30.
        argb.insert(argb.end(), {alpha ? p[3] : guchar{255}, p[0], p[1], p[2]});
      }
    }
    // The fixed array copies the bytes, so argb may go at the end of the block.
    g_variant_builder_add(&pixmaps, "(ii@ay)", width, height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  }
  // The pixbuf belongs to the loader and goes with it; its pixels are already in the variant.
  g_object_unref(loader);
  // Sinking gives pixmap_ a full reference of its own, dropped in set_icon and in the destructor.
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

}  // namespace

// Without a session bus, bus_ is null: no object, name or watch is made, and the item can only
// appear as the XEmbed icon. The process id in the name keeps two running programs from taking the
// same name.
StatusItem::StatusItem(Options options)
    : options_(std::move(options)),
      bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)),
      cancel_(g_cancellable_new()),
      name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
      pixmap_(icon_pixmaps(options_.icon_png)) {
  // The menu's root item is built from the GtkMenu in the options.
  menu_server_ = dbusmenu_server_new(kMenuPath);
  DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(options_.menu);
  dbusmenu_server_set_root(menu_server_, root);
  if (root) g_object_unref(root);  // the server keeps its own
  if (bus_) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // GDBus keeps this pointer while the object stays registered, so it must outlive the
    // constructor; static gives that. The property setter is null: every property is read only.
    static const GDBusInterfaceVTable vtable{&on_method, &on_property, nullptr, {}};
    // The item itself is the user data of both callbacks, so the object is unregistered in the
    // destructor before the item goes.
    object_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Once the name is ours the item tries to register; losing it clears the flag, so a watcher
    // that appears later gets no registration for a name the item no longer holds.
    owned_name_ = g_bus_own_name_on_connection(
        bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) {
          auto* item = static_cast<StatusItem*>(self);
          item->name_owned_ = true;
          item->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<StatusItem*>(self)->name_owned_ = false; },
        this, nullptr);
    // A watcher appearing hides the XEmbed icon and registers the item; one vanishing shows the
    // icon again. A new watcher, or one that restarts, appears again and so gets a fresh
    // registration.
    watch_ = g_bus_watch_name_on_connection(
        bus_, kStatusWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          auto* item = static_cast<StatusItem*>(self);
          item->watcher_present_ = true;
          item->show_fallback();
          item->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer self) {
          auto* item = static_cast<StatusItem*>(self);
          item->watcher_present_ = false;
          item->show_fallback();
        },
        this, nullptr);
  }
  // Until the watch first reports, watcher_present_ is false, so the XEmbed icon is made now and
  // hidden again if a watcher turns out to run. Without a bus this is the only call.
  show_fallback();
}

StatusItem::~StatusItem() {
  // Cancelling first makes a pending registration call finish as cancelled, so its callback does
  // not reach the freed item.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  // Pending timers hold this item's pointer; they are removed before it is freed.
  if (retry_ != 0) g_source_remove(retry_);
  if (register_retry_ != 0) g_source_remove(register_retry_);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (owned_name_ != 0) g_bus_unown_name(owned_name_);
  if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
  if (fallback_) g_object_unref(fallback_);
  g_object_unref(menu_server_);
  g_variant_unref(pixmap_);
  if (bus_) g_object_unref(bus_);
}

void StatusItem::set_visible(bool visible) {
  // The same value again emits nothing, so hosts see a NewStatus only on a change.
  if (visible == visible_) return;
  visible_ = visible;
  // Hosts read Passive as an item they may hide; the XEmbed icon follows visible_ through
  // show_fallback.
  emit("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
  show_fallback();
}

void StatusItem::set_icon(std::filesystem::path path, Bytes png) {
  // The path serves IconName and the XEmbed icon, the bytes the pixmaps; NewIcon makes hosts read
  // both again.
  options_.icon_path = std::move(path);
  options_.icon_png = std::move(png);
  g_variant_unref(pixmap_);
  pixmap_ = icon_pixmaps(options_.icon_png);
  emit("NewIcon");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (fallback_) gtk_status_icon_set_from_file(fallback_, options_.icon_path.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Registered by name: every watcher reads the name, and takes the sender's
// object at the protocol's path. A watcher that has just taken its name may
// not serve its object yet: the call is then made again a little later.
void StatusItem::register_with_watcher(int attempt) {
  // Name and watcher arrive in either order and each calls here; only the later of the two gets
  // through. A watcher seen before the name is owned returns here, and the name's callback then
  // registers.
  if (!name_owned_ || !watcher_present_) return;
  // Carries the attempt number across the asynchronous call; made with new below and owned by the
  // reply callback's unique_ptr.
  struct Call {
    StatusItem* item;
    int attempt;
  };
  // NO_AUTO_START keeps the call from starting a watcher through the bus; cancel_ ends it with the
  // item.
  g_dbus_connection_call(
      bus_, kStatusWatcherName, "/StatusNotifierWatcher", kStatusWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_,
      +[](GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (reply) g_variant_unref(reply);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);  // the item is gone
        // Only failures are tried again: attempts 0 through 39 make at most forty calls, since
        // after the failure of attempt 39 the next number, 40, is not below kRegisterAttempts.
        const bool again = error && !cancelled && call->attempt + 1 < kRegisterAttempts;
        g_clear_error(&error);
        if (!again) return;
        StatusItem* item = call->item;
        if (item->register_retry_ != 0) g_source_remove(item->register_retry_);  // one attempt waits at most
        // The timer reads the next attempt from register_attempt_, set just below; it runs later
        // on the main loop, so the value is in place by then.
        item->register_retry_ = g_timeout_add(
            kRegisterRetryMs,
            +[](gpointer self) -> gboolean {
              auto* waiting = static_cast<StatusItem*>(self);
              waiting->register_retry_ = 0;
              waiting->register_with_watcher(waiting->register_attempt_);
              return G_SOURCE_REMOVE;
            },
            item);
        item->register_attempt_ = call->attempt + 1;
      },
      new Call{this, attempt});
}

// The XEmbed icon, only while no watcher runs; GTK embeds it once an XEmbed
// tray appears.
void StatusItem::show_fallback() {
  // The XEmbed icon is made once, the first time it is wanted, and after that only shown or hidden
  // until the item goes.
  const bool wanted = visible_ && !watcher_present_;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!fallback_ && wanted) {
    fallback_ = gtk_status_icon_new_from_file(options_.icon_path.c_str());
    gtk_status_icon_set_title(fallback_, options_.title.c_str());
    gtk_status_icon_set_tooltip_text(fallback_, options_.title.c_str());
    // The menu at the pointer of the click: a right click, and a left one
    // when the item is a menu.
    const auto pop_up = +[](GtkWidget* menu) { gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr); };
    // A left click opens the menu only when the item is a menu; popup-menu, the right click,
    // always does.
    if (options_.is_menu) g_signal_connect_swapped(fallback_, "activate", G_CALLBACK(pop_up), options_.menu);
    g_signal_connect_swapped(fallback_, "popup-menu", G_CALLBACK(pop_up), options_.menu);
  }
  if (fallback_) gtk_status_icon_set_visible(fallback_, wanted);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The menu at the point the host gave (its click, on the screen), or at the
// pointer when the host gives none.
void StatusItem::pop_up_menu(int x, int y, int attempt) {
  // A running retry is spent once this runs, as its callback removes its source.
  retry_ = 0;
  GtkWidget* menu = options_.menu;
  // A menu that is open already stays as it is, so a repeated click or a late retry does nothing.
  if (gtk_widget_get_visible(menu)) return;
  GdkDisplay* display = gtk_widget_get_display(menu);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // A host that gives no point sends zeros: (0, 0) takes the pointer's position, while (-5, 300)
  // is kept since y is above zero.
  if (x <= 0 && y <= 0) gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(menu));
  // GTK takes the grab's device and time from a triggering event; a D-Bus
  // call has none, so one stands in for the host's click.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // The root gets a reference of its own because freeing the event drops the one its window holds.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  trigger->button.button = 1;
  gdk_event_set_device(trigger, pointer);
  // A one-pixel rectangle at the point, with the menu's top-left corner placed on it.
  const GdkRectangle point{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  // An open menu or the last attempt ends the tries; otherwise the next one follows after
  // kMenuRetryMs.
  if (gtk_widget_get_visible(menu) || attempt + 1 >= kMenuAttempts) return;
  struct Retry {
    StatusItem* item;
    int x, y, attempt;
  };
  // The destroy notify deletes the Retry whenever the source ends, whether it ran or was removed
  // in the destructor.
  retry_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kMenuRetryMs,
      +[](gpointer data) -> gboolean {
        const auto* retry = static_cast<const Retry*>(data);
        retry->item->pop_up_menu(retry->x, retry->y, retry->attempt);
        return G_SOURCE_REMOVE;
      },
      new Retry{this, x, y, attempt + 1}, +[](gpointer data) { delete static_cast<Retry*>(data); });
}

void StatusItem::emit(const char* signal, GVariant* parameters) {
  // Without a bus the signal is dropped; a null destination broadcasts it to every listener.
  if (bus_) g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
}

void StatusItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusItem*>(self);
  const std::string_view name(method);
  // Activate opens the menu only for an item that is a menu; ContextMenu always does.
  if ((name == "Activate" && item->options_.is_menu) || name == "ContextMenu") {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    item->pop_up_menu(x, y, 0);
  }
  // Every method gets an empty reply, so no host call waits for its timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);  // SecondaryActivate, Scroll: nothing to do
}

GVariant* StatusItem::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError** error, gpointer self) {
  const auto* item = static_cast<const StatusItem*>(self);
  const Options& o = item->options_;
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(o.id.c_str());
  if (name == "Title") return g_variant_new_string(o.title.c_str());
  if (name == "Status") return g_variant_new_string(item->visible_ ? "Active" : "Passive");
  // No window belongs to the item.
  if (name == "WindowId") return g_variant_new_int32(0);
  // The full file path stands as the icon name; IconThemePath stays empty.
  if (name == "IconName") return g_variant_new_string(o.icon_path.c_str());
  if (name == "IconThemePath") return g_variant_new_string("");
  // GDBus takes the returned reference; pixmap_ keeps its own.
  if (name == "IconPixmap") return g_variant_ref(item->pixmap_);
  if (name == "ToolTip") {
    // Of the tooltip's icon name, pixmaps, title and text, only the title is filled.
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         o.title.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(o.is_menu);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // Properties not listed above fail with UnknownProperty.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace kelo::platform::linux_desktop
