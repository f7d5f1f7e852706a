#include "gtk_windows.hpp"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "gtk_monitors.hpp"
#include "platform_log.hpp"

namespace kelo::platform::linux_desktop {

namespace {

// Tells the pages which desktop they run on, and whether their windows
// show transparency, before any of their scripts.
std::string host_script(bool opaque) {
  return std::string("window.__KELO_HOST__ = { platform: \"linux\", opaque: ") + (opaque ? "true" : "false") + " };";
}

void add_host_script(WebKitUserContentManager* content, bool opaque) {
  WebKitUserScript* script = webkit_user_script_new(host_script(opaque).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// A page already loaded learns a change of the host value from this script
// and the window event "kelo-host".
std::string host_change(bool opaque) {
  return std::string("window.__KELO_HOST__ = Object.assign({}, window.__KELO_HOST__, { opaque: ") +
         (opaque ? "true" : "false") + " }); window.dispatchEvent(new Event('kelo-host'));";
}

// What a transparent window shows where nothing is painted yet, when it
// cannot show transparency: the pages' window colours.
constexpr GdkRGBA kDarkBase{30 / 255.0, 30 / 255.0, 34 / 255.0, 1};
constexpr GdkRGBA kLightBase{246 / 255.0, 246 / 255.0, 248 / 255.0, 1};

// Key events that wait for a page, at most (a page that never takes them).
constexpr std::size_t kMaxWaitingKeys = 512;

// The pages are loaded again after their web process ended, unless it ended
// that many times within the span before: then it would only end again at
// once, and the pages wait for the span to pass (or the next use after it).
constexpr std::size_t kMaxProcessEnds = 3;
constexpr std::int64_t kProcessEndSpanMs = 60'000;

#ifdef NDEBUG
constexpr gboolean kDeveloperExtras = FALSE;
#else
constexpr gboolean kDeveloperExtras = TRUE;
#endif

// Whether the machine has a GPU that GL can draw with: a DRM render node.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

WebKitHardwareAccelerationPolicy default_acceleration() {
  WebKitSettings* settings = webkit_settings_new();
  const WebKitHardwareAccelerationPolicy policy = webkit_settings_get_hardware_acceleration_policy(settings);
  g_object_unref(settings);
  return policy;
}

std::unexpected<PlatformError> no_window(std::string_view label) {
  std::string text = "window not found: ";
  text += label;
  return platform_error(ErrorKind::NotFound, std::move(text));
}

// The major opcode of XInput on GDK's display; -1 without it.
int xinput_opcode() {
  static const int opcode = [] {
    int major = -1, first_event = 0, first_error = 0;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    if (!XQueryExtension(display, "XInputExtension", &major, &first_event, &first_error)) return -1;
    return major;
  }();
  return opcode;
}

int to_logical(double physical, int scale) { return static_cast<int>(std::lround(physical / std::max(scale, 1))); }

// A window the user cannot resize has one size: its size request, at least
// what its content needs. GTK asks the X server for it and gives it to the
// window manager as the least and greatest size, which a window manager that
// honours size hints keeps. None for other windows.
std::optional<GtkRequisition> fixed_size(GtkWidget* window) {
  if (gtk_window_get_resizable(GTK_WINDOW(window))) return std::nullopt;
  GtkRequisition size{};
  gtk_widget_get_preferred_size(window, &size, nullptr);
  return size;
}

// GTK sends a hidden window's position, and the size of one the user
// cannot resize, at its next showing only when they differ from those it
// sent last, and another client may have moved or resized the window since:
// `move` and `resize` tell the X server at once as well.
bool hidden(GtkWindow* window) { return !gtk_widget_get_mapped(GTK_WIDGET(window)); }

// GTK sizes a window that is not resizable by its size request alone and
// ignores gtk_window_resize there: such a window gets the size as its request.
void resize(GtkWindow* window, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (!gtk_window_get_resizable(window)) gtk_widget_set_size_request(GTK_WIDGET(window), width, height);
  gtk_window_resize(window, width, height);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const auto fixed = fixed_size(GTK_WIDGET(window));
  if (gdk && fixed && hidden(window)) gdk_window_resize(gdk, fixed->width, fixed->height);
}

void move(GtkWindow* window, int x, int y) {
  gtk_window_move(window, x, y);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && hidden(window)) gdk_window_move(gdk, x, y);
}

// Where the X server has the window now, in root coordinates (GDK's idea
// misses other clients' moves).
std::optional<Rect> server_rect(GdkWindow* gdk) {
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* xdisplay = GDK_WINDOW_XDISPLAY(gdk);
  const Window xid = GDK_WINDOW_XID(gdk);
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned int width = 0, height = 0, border = 0, depth = 0;
  gdk_x11_display_error_trap_push(display);
  const bool read = XGetGeometry(xdisplay, xid, &root, &x, &y, &width, &height, &border, &depth) != 0 &&
                    XTranslateCoordinates(xdisplay, xid, root, 0, 0, &x, &y, &child) != 0;
  if (gdk_x11_display_error_trap_pop(display) != 0 || !read) return std::nullopt;
  return Rect{x, y, width, height};
}

// Where the X server has the window, it lies whole on one monitor and, when
// the user cannot resize it, at its size (another client may have resized it).
bool shows_whole(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  const std::optional<Rect> rect = gdk ? server_rect(gdk) : std::nullopt;
  if (!rect) return false;
  if (const auto fixed = fixed_size(window)) {
    const int scale = gdk_window_get_scale_factor(gdk);
    if (std::cmp_not_equal(rect->width, fixed->width * scale) ||
        std::cmp_not_equal(rect->height, fixed->height * scale)) {
      return false;
    }
  }
  GdkDisplay* display = gdk_window_get_display(gdk);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor && physical_monitor(monitor).area.encloses(*rect)) return true;
  }
  return false;
}

// A link or a file dropped on a page makes WebKit load its address in the
// window. The view is offered no address form of a drop; text still drops
// into the pages' fields.
void refuse_dropped_addresses(GtkWidget* view) {
  GtkTargetList* offered = gtk_drag_dest_get_target_list(view);
  if (!offered) return;
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(offered, &count);
  std::vector<GtkTargetEntry> kept;
  for (gint i = 0; i < count; ++i) {
    const std::string_view target = entries[i].target;
    if (target != "text/uri-list" && target != "_NETSCAPE_URL" && target != "text/x-moz-url") {
      kept.push_back(entries[i]);
    }
  }
  GtkTargetList* texts = gtk_target_list_new(kept.data(), static_cast<guint>(kept.size()));
  gtk_drag_dest_set_target_list(view, texts);
  gtk_target_list_unref(texts);
  gtk_target_table_free(entries, count);
}

}  // namespace

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  // "kelo://localhost.evil", "kelo://localhost:1", "kelo://localhost@x" are other origins.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

GtkWindows::GtkWindows(WebKitWebContext* context, PageMessageHandler on_message, Clock& clock)
    : context_(context),
      on_message_(std::move(on_message)),
      clock_(clock),
      gpu_(has_render_node()),
      default_acceleration_(default_acceleration()) {}

GtkWindows::~GtkWindows() {
  for (const guint source : {reload_source_, pause_source_, news_source_}) {
    if (source != 0) g_source_remove(source);
  }
  while (!windows_.empty()) {
    WebWindow& window = *windows_.begin()->second;
    GtkWidget* widget = window.window;
    forget(window);
    gtk_widget_destroy(widget);
  }
}

Result<void> GtkWindows::build(const WebWindowOptions& options) {
  // A view made now would start the paused web process (a related view
  // starts its view's process); a use after the pause loads the pages again.
  if (!pages_available()) {
    return platform_error(ErrorKind::Busy, "the pages pause after their web process ended again and again");
  }
  if (windows_.contains(options.label)) {
    return platform_error(ErrorKind::Failed, "a window with the label `" + options.label + "` already exists");
  }
  auto owned = std::make_unique<WebWindow>();
  WebWindow& ww = *owned;
  ww.label = options.label;
  ww.windows = this;
  ww.rule = options.allow_navigation ? options.allow_navigation : NavigationRule(is_app_origin);
  ww.focusable = options.focusable;
  ww.focused = options.focused;
  ww.keys_wait_for_page = options.keys_wait_for_page;
  ww.home = std::string(kAppOrigin) + "/" + options.page;

  // A window that never takes the focus is override-redirect: the window
  // manager neither focuses nor stacks it, so it stays above managed
  // windows on every desktop without a hint.
  GtkWindow* window = GTK_WINDOW(gtk_window_new(options.focusable ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP));
  ww.window = GTK_WIDGET(window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_role(window, options.label.c_str());
  gtk_window_set_default_size(window, static_cast<int>(std::lround(options.size.width)),
                              static_cast<int>(std::lround(options.size.height)));
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  gtk_window_set_accept_focus(window, options.focusable);
  gtk_window_set_focus_on_map(window, options.focusable && options.focused);
  if (options.all_workspaces) gtk_window_stick(window);
  if (options.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (options.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(ww.window))) {
      gtk_widget_set_visual(ww.window, rgba);
    }
    gtk_widget_set_app_paintable(ww.window, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_host_script(content, opaque_);
  g_signal_connect(content, "script-message-received::kelo", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "kelo");
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", kDeveloperExtras, "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration());
  // Every page shares one web process: a view is made related to a view
  // that exists (its own content manager and settings stay its own). A
  // related view takes its web context from that view; WebKit refuses both.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view;
  ww.view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                   content, "settings", settings, nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                                   content, "settings", settings, nullptr));
  g_object_unref(settings);
  ww.transparent = options.transparent;
  paint_base(ww);
  refuse_dropped_addresses(GTK_WIDGET(ww.view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(ww.view));
  // The view takes the keys from the first one on, also keys given to the
  // window before GTK saw it take the focus.
  gtk_widget_set_can_focus(GTK_WIDGET(ww.view), TRUE);
  gtk_window_set_focus(window, GTK_WIDGET(ww.view));

  by_widget_[ww.window] = &ww;
  by_widget_[ww.view] = &ww;
  by_widget_[content] = &ww;
  g_object_unref(content);  // the view keeps it
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect_after(window, "focus-in-event", G_CALLBACK(on_focused), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), this);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(ww.view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(ww.view, "web-process-terminated", G_CALLBACK(on_process_ended), this);
  g_signal_connect_after(ww.view, "draw", G_CALLBACK(on_view_drawn), this);
  g_signal_connect(ww.view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(ww.view, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(ww.view, "create", G_CALLBACK(on_create), this);

  gtk_widget_show(GTK_WIDGET(ww.view));
  gtk_widget_realize(ww.window);
  paint_base(ww);
  // Property changes reach GDK, which reads the server's time through them.
  GdkWindow* gdk = gtk_widget_get_window(ww.window);
  gdk_window_set_events(gdk, static_cast<GdkEventMask>(gdk_window_get_events(gdk) | GDK_PROPERTY_CHANGE_MASK));
  // Without a minimize button, yet a normal window: a dialog without a
  // parent would be stacked above every window of the program, the popup's
  // "always on top" included. The functions are listed, not "all but
  // minimize", which some window managers (openbox) do not read.
  if (!options.minimizable) {
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    if (options.resizable) functions |= GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
  }
  gdk_window_add_filter(gdk, on_x_event, &ww);
  windows_.emplace(ww.label, std::move(owned));
  if (options.theme != WindowTheme::System) set_theme(options.theme);
  webkit_web_view_load_uri(ww.view, ww.home.c_str());
  if (options.visible) {
    gtk_widget_show(ww.window);
  } else {
    start_warm_up(ww);
  }
  return {};
}

WebWindow* GtkWindows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<WebWindow*> GtkWindows::get(std::string_view label) {
  if (WebWindow* window = find(label)) return window;
  return no_window(label);
}

#define KELO_GTK_WINDOW(label)             \
  auto found = get(label);                 \
  if (!found) return std::unexpected(found.error()); \
  WebWindow& ww = **found;                 \
  GtkWindow* window = GTK_WINDOW(ww.window)

// Showing or focusing a window is a use: the pages load again when their
// pause is over.
Result<void> GtkWindows::show(std::string_view label) {
  (void)pages_available();
  KELO_GTK_WINDOW(label);
  end_warm_up(ww);
  gtk_window_set_focus_on_map(window, ww.focusable && ww.focused);
  gtk_widget_show(ww.window);
  let_go_of_keys(ww);
  return {};
}

Result<void> GtkWindows::hide(std::string_view label) {
  KELO_GTK_WINDOW(label);
  ww.waiting_keys.clear();  // typed for this showing only
  ww.on_screen = nullptr;   // never shown as it was asked
  if (ww.warming) return {};  // hidden already; the warm-up goes on
  gtk_widget_hide(GTK_WIDGET(window));
  return {};
}

Result<void> GtkWindows::focus(std::string_view label) {
  (void)pages_available();
  KELO_GTK_WINDOW(label);
  if (!ww.focusable) return platform_error(ErrorKind::Unsupported, "the window cannot take the focus");
  end_warm_up(ww);
  // Presented with the time of the event being handled, else with the
  // server's time now: window managers refuse the focus to a window presented
  // without a time, or with one older than the user's last action elsewhere,
  // and a hotkey (our own grab) or a tray menu (over D-Bus) brings no event.
  guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) time = gdk_x11_get_server_time(gtk_widget_get_window(ww.window));
  gtk_window_present_with_time(window, time);
  let_go_of_keys(ww);
  ++presentations_;
  last_presented_ = ww.label;
  return {};
}

Result<void> GtkWindows::show_without_focus(std::string_view label) {
  (void)pages_available();
  KELO_GTK_WINDOW(label);
  end_warm_up(ww);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_widget_show(ww.window);
  if (GdkWindow* gdk = gtk_widget_get_window(ww.window)) gdk_window_raise(gdk);
  return {};
}

// The window's own X state is asked once: a map event older than that answer
// (of an earlier showing, or of the warm-up) must not count.
void GtkWindows::when_on_screen(std::string_view label, std::function<void()> seen) {
  WebWindow* ww = find(label);
  GdkWindow* gdk = ww ? gtk_widget_get_window(ww->window) : nullptr;
  if (!gdk) return;
  ww->on_screen = std::move(seen);
  ++ww->on_screen_wish;
  ww->screen_frame_wanted = false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  ww->map_watch_from = NextRequest(display);
  XWindowAttributes attributes{};
  const bool viewable =
      XGetWindowAttributes(display, GDK_WINDOW_XID(gdk), &attributes) != 0 && attributes.map_state == IsViewable;
  ww->awaiting_map = !viewable;
  if (viewable) await_screen_frame(*ww);
}

Result<bool> GtkWindows::is_visible(std::string_view label) {
  KELO_GTK_WINDOW(label);
  return gtk_widget_get_visible(GTK_WIDGET(window)) && !ww.warming;
}

Result<void> GtkWindows::set_size(std::string_view label, LogicalSize size) {
  KELO_GTK_WINDOW(label);
  resize(window, static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
  return {};
}

Result<void> GtkWindows::set_physical_size(std::string_view label, PhysicalSize size) {
  KELO_GTK_WINDOW(label);
  const int scale = gtk_widget_get_scale_factor(ww.window);
  resize(window, to_logical(size.width, scale), to_logical(size.height, scale));
  return {};
}

Result<PhysicalSize> GtkWindows::outer_size(std::string_view label) {
  KELO_GTK_WINDOW(label);
  const int scale = gtk_widget_get_scale_factor(ww.window);
  GdkWindow* gdk = gtk_widget_get_window(ww.window);
  GdkRectangle frame{};
  if (gdk && gtk_widget_get_visible(ww.window) && !ww.warming) {
    gdk_window_get_frame_extents(gdk, &frame);
  } else {
    gtk_window_get_size(window, &frame.width, &frame.height);
  }
  return PhysicalSize{static_cast<std::uint32_t>(std::max(frame.width, 0) * scale),
                      static_cast<std::uint32_t>(std::max(frame.height, 0) * scale)};
}

Result<void> GtkWindows::set_position(std::string_view label, LogicalPosition position) {
  KELO_GTK_WINDOW(label);
  end_warm_up(ww);
  mark_user_position(ww);
  move(window, static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)));
  return {};
}

Result<void> GtkWindows::set_physical_position(std::string_view label, PhysicalPosition position) {
  KELO_GTK_WINDOW(label);
  const int scale = gtk_widget_get_scale_factor(ww.window);
  end_warm_up(ww);
  mark_user_position(ww);
  move(window, to_logical(position.x, scale), to_logical(position.y, scale));
  return {};
}

Result<Monitor> GtkWindows::current_monitor(std::string_view label) {
  KELO_GTK_WINDOW(label);
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(ww.window);
  GdkMonitor* monitor = ww.warming ? gdk_display_get_monitor_at_point(display, ww.home_x, ww.home_y)
                        : gdk     ? gdk_display_get_monitor_at_window(display, gdk)
                                  : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return platform_error(ErrorKind::NotFound, "no monitor");
  return physical_monitor(monitor);
}

Result<void> GtkWindows::set_title(std::string_view label, std::string_view title) {
  KELO_GTK_WINDOW(label);
  gtk_window_set_title(window, std::string(title).c_str());
  return {};
}

Result<void> GtkWindows::start_dragging(std::string_view label) {
  KELO_GTK_WINDOW(label);
  GdkDisplay* display = gtk_widget_get_display(ww.window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
  return {};
}

std::optional<WindowId> GtkWindows::native_window(std::string_view label) {
  WebWindow* ww = find(label);
  if (!ww) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(ww->window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  const auto xid = static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
  if (xid == 0) return std::nullopt;
  return static_cast<WindowId>(xid);
}

bool GtkWindows::has_focus(std::string_view label) {
  WebWindow* ww = find(label);
  return ww && gtk_window_has_toplevel_focus(GTK_WINDOW(ww->window));
}

// As GDK makes them from the server's events, handed to GTK's event loop
// directly, so they reach the focused element of the page.
void GtkWindows::type_keys(std::string_view label, const std::vector<x11::KeyGrabs::HeldKey>& keys) {
  WebWindow* ww = find(label);
  if (!ww || keys.empty()) return;
  GdkWindow* gdk = gtk_widget_get_window(ww->window);
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkKeymap* keymap = gdk_keymap_get_for_display(display);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (const auto& key : keys) {
    GdkEvent* event = gdk_event_new(key.down ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    GdkEventKey& k = event->key;
    k.window = GDK_WINDOW(g_object_ref(gdk));
    k.time = static_cast<guint32>(key.time);
    k.state = static_cast<GdkModifierType>(key.state & GDK_MODIFIER_MASK);
    k.hardware_keycode = static_cast<guint16>(key.keycode);
    const int group = static_cast<int>((key.state >> 13) & 0x3);  // XkbGroupForCoreState
    k.group = static_cast<guint8>(group);
    gdk_keymap_translate_keyboard_state(keymap, key.keycode, static_cast<GdkModifierType>(k.state), group, &k.keyval,
                                        nullptr, nullptr, nullptr);
    k.is_modifier = gdk_x11_keymap_key_is_modifier(keymap, key.keycode) ? 1 : 0;
    k.string = g_strdup("");
    k.length = 0;
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

void GtkWindows::page_takes_keys(WebWindow& ww) {
  if (ww.page_takes_keys) return;
  ww.page_takes_keys = true;
  type_keys(ww.label, std::exchange(ww.waiting_keys, {}));
}

// The view sends a key press the page leaves alone back through GTK (for
// key bindings) once the page has answered, and passes the next press it is
// given on to GTK for that echo. When the window was hidden meanwhile (by the
// shortcut whose modifiers the page got), the echo never comes, and the view
// would drop the first key typed after the next show. So a window that got
// keys is given a press of Shift when shown again: the echo the view waits
// for, or a lone Shift for the page; then the releases of what is still down.
void GtkWindows::let_go_of_keys(WebWindow& ww) {
  if (!ww.last_key) return;
  std::vector<x11::KeyGrabs::HeldKey> keys;
  GdkKeymapKey* entries = nullptr;
  gint count = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(ww.window));
  if (gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_Shift_L, &entries, &count) && count > 0) {
    keys.push_back({entries[0].keycode, true, 0, GDK_CURRENT_TIME});
    keys.push_back({entries[0].keycode, false, GDK_SHIFT_MASK, GDK_CURRENT_TIME});
  }
  g_free(entries);
  for (const auto& down : ww.keys_down) keys.push_back({down.keycode, false, down.state, GDK_CURRENT_TIME});
  type_keys(ww.label, keys);
  ww.keys_down.clear();
  ww.last_key.reset();
}

void GtkWindows::call_page_function(std::string_view label, const std::string& body,
                                    std::function<void(Result<std::string>)> done) {
  WebWindow* ww = find(label);
  if (!ww) return done(no_window(label));
  auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      ww->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(Result<std::string>)>> finish(
            static_cast<std::function<void(Result<std::string>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          std::string text = error ? error->message : "the script failed";
          g_clear_error(&error);
          return (*finish)(platform_error(ErrorKind::Failed, std::move(text)));
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string out = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*finish)(std::move(out));
      },
      callback);
}

void GtkWindows::set_theme(WindowTheme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (!system_prefers_dark_) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    system_prefers_dark_ = dark;
  }
  const gboolean dark = theme == WindowTheme::System ? *system_prefers_dark_ : theme == WindowTheme::Dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  for (auto& [label, window] : windows_) paint_base(*window);
}

void GtkWindows::set_opaque(bool opaque) {
  if (opaque == opaque_) return;
  opaque_ = opaque;
  for (auto& [label, window] : windows_) {
    WebWindow& ww = *window;
    paint_base(ww);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(ww.view), acceleration());
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(ww.view);
    webkit_user_content_manager_remove_all_scripts(content);
    add_host_script(content, opaque);  // for the next load
    const std::string change = host_change(opaque);
    webkit_web_view_evaluate_javascript(ww.view, change.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

// Without a GPU, GL compositing runs on Mesa's software renderer, which costs
// several times the processor time of painting the pages on the CPU. A view
// that paints on the CPU keeps the opaque pixels it painted where the page
// turns transparent later, so views composite while the screen shows
// transparency.
WebKitHardwareAccelerationPolicy GtkWindows::acceleration() const {
  return gpu_ || !opaque_ ? default_acceleration_ : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// A transparent window's view is clear where the page paints nothing, or
// opaque where the screen cannot show transparency; other windows keep
// WebKit's own white.
void GtkWindows::paint_base(WebWindow& ww) {
  if (!ww.transparent) return;
  gboolean dark = FALSE;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  }
  const GdkRGBA clear{0, 0, 0, 0};
  const GdkRGBA* base = !opaque_ ? &clear : dark ? &kDarkBase : &kLightBase;
  webkit_web_view_set_background_color(ww.view, base);
  // The X server fills a window with its background from the moment it is
  // mapped until the view draws: black for a transparent window without a
  // compositor, unless it has the base colour.
  if (GdkWindow* gdk = gtk_widget_get_window(ww.window)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gdk, base);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

// A position the program chose for the user (USPosition), which window
// managers keep, where a program-specified one may be overruled.
void GtkWindows::mark_user_position(WebWindow& window) {
  if (window.user_position) return;
  GdkGeometry geometry{};
  gtk_window_set_geometry_hints(GTK_WINDOW(window.window), nullptr, &geometry, GDK_HINT_USER_POS);
  window.user_position = true;
}

// ---- the first drawing, while hidden

namespace {
// Left of and above any monitor layout, within X's 16-bit coordinates.
constexpr int kOffScreen = -20000;
// A page that has not drawn by then is shown the slow way at its first show.
constexpr guint kWarmUpLimitMs = 15000;
// After the page's frame, the view's own drawing follows at once, or not at all.
constexpr guint kViewDrawWaitMs = 250;

}  // namespace

// A window built hidden is mapped once off-screen, outside the window
// manager's care (override-redirect), until its page has loaded and drawn:
// WebKit sets up its drawing at a view's first showing, which takes up to
// seconds; done here, the first real show is as quick as later ones. GTK
// maps it where it belongs first, with an empty shape so nothing shows there,
// and it goes back there once hidden.
void GtkWindows::start_warm_up(WebWindow& ww) {
  GtkWindow* window = GTK_WINDOW(ww.window);
  GdkWindow* gdk = gtk_widget_get_window(ww.window);
  ww.warming = true;
  ww.frame_wanted = false;
  ww.warm_up = ++warm_ups_;
  cairo_region_t* empty = cairo_region_create();
  gdk_window_shape_combine_region(gdk, empty, 0, 0);
  cairo_region_destroy(empty);
  gdk_window_set_override_redirect(gdk, TRUE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(ww.window);
  gtk_window_get_position(window, &ww.home_x, &ww.home_y);
  gtk_window_move(window, kOffScreen, kOffScreen);
  gdk_window_shape_combine_region(gdk, nullptr, 0, 0);
  ww.warm_timer = end_warm_up_later(ww, kWarmUpLimitMs);
}

// The page has loaded: two animation frames later it has drawn one, which
// the view draws next.
void GtkWindows::await_first_frame(WebWindow& ww) {
  const std::string label = ww.label;
  const std::uint64_t serial = ww.warm_up;
  call_page_function(label, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));",
                     [this, alive = std::weak_ptr<void>(alive_), label, serial](const Result<std::string>&) {
                       if (alive.expired()) return;  // the answer of a view destroyed with us
                       WebWindow* w = find(label);
                       if (!w || !w->warming || w->warm_up != serial) return;
                       w->frame_wanted = true;
                       gtk_widget_queue_draw(GTK_WIDGET(w->view));
                       (void)end_warm_up_later(*w, kViewDrawWaitMs);
                     });
}

// The window is on the screen: two animation frames later its page has drawn
// one there, which the view draws next.
void GtkWindows::await_screen_frame(WebWindow& ww) {
  const std::string label = ww.label;
  const std::uint64_t wish = ww.on_screen_wish;
  call_page_function(label, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));",
                     [this, alive = std::weak_ptr<void>(alive_), label, wish](const Result<std::string>& drawn) {
                       // An error: the web process ended, and drew nothing.
                       if (alive.expired() || !drawn) return;
                       WebWindow* w = find(label);
                       if (!w || !w->on_screen || w->on_screen_wish != wish || w->awaiting_map) return;
                       w->screen_frame_wanted = true;
                       gtk_widget_queue_draw(GTK_WIDGET(w->view));
                     });
}

// Ends this warm-up of the window after `delay_ms`, unless it ended before.
guint GtkWindows::end_warm_up_later(const WebWindow& ww, guint delay_ms) {
  struct Call {
    GtkWindows* windows;
    std::weak_ptr<void> alive;
    std::string label;
    std::uint64_t serial;
  };
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      +[](gpointer data) -> gboolean {
        const auto* call = static_cast<const Call*>(data);
        if (call->alive.expired()) return G_SOURCE_REMOVE;
        WebWindow* w = call->windows->find(call->label);
        if (w && w->warm_up == call->serial) {
          if (w->warm_timer == g_source_get_id(g_main_current_source())) w->warm_timer = 0;
          call->windows->end_warm_up(*w);
        }
        return G_SOURCE_REMOVE;
      },
      new Call{this, alive_, ww.label, ww.warm_up}, +[](gpointer data) { delete static_cast<Call*>(data); });
}

void GtkWindows::end_warm_up(WebWindow& ww) {
  if (!ww.warming) return;
  ww.warming = false;
  ww.frame_wanted = false;
  ++ww.warm_up;
  if (ww.warm_timer != 0) g_source_remove(ww.warm_timer);
  ww.warm_timer = 0;
  GtkWindow* window = GTK_WINDOW(ww.window);
  gtk_widget_hide(ww.window);
  if (ww.focusable) gdk_window_set_override_redirect(gtk_widget_get_window(ww.window), FALSE);
  move(window, ww.home_x, ww.home_y);
  gtk_window_set_focus_on_map(window, ww.focusable && ww.focused);
}

void GtkWindows::send_event(const WebWindow& window, WindowEvent event) {
  if (!events_) return;
  const std::string label = window.label;  // the handler may close the window
  const auto handler = events_;
  handler(label, event);
}

void GtkWindows::forget(WebWindow& window) {
  if (window.warm_timer != 0) g_source_remove(window.warm_timer);
  window.warm_timer = 0;
  ++window.warm_up;
  if (GdkWindow* gdk = gtk_widget_get_window(window.window)) gdk_window_remove_filter(gdk, on_x_event, &window);
  for (auto it = by_widget_.begin(); it != by_widget_.end();) {
    it = it->second == &window ? by_widget_.erase(it) : std::next(it);
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view);
  g_signal_handlers_disconnect_by_data(content, this);
  g_signal_handlers_disconnect_by_data(window.view, this);
  g_signal_handlers_disconnect_by_data(window.window, this);
  windows_.erase(window.label);
}

// ---- signals ------------------------------------------------------------

#define KELO_FIND_WINDOW(object)                                   \
  auto* windows = static_cast<GtkWindows*>(self);                  \
  auto hit = windows->by_widget_.find(static_cast<const void*>(object)); \
  if (hit == windows->by_widget_.end()) return

void GtkWindows::on_destroy(GtkWidget* widget, gpointer self) {
  KELO_FIND_WINDOW(widget);
  const std::string label = hit->second->label;
  windows->forget(*hit->second);
  if (windows->events_) windows->events_(label, WindowEvent{WindowEventKind::Destroyed});
}

gboolean GtkWindows::on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  KELO_FIND_WINDOW(widget) FALSE;
  windows->send_event(*hit->second, WindowEvent{WindowEventKind::CloseRequested});
  return FALSE;  // closing destroys the window
}

gboolean GtkWindows::on_focused(GtkWidget* widget, GdkEvent*, gpointer self) {
  KELO_FIND_WINDOW(widget) FALSE;
  if (windows->focus_hook_) windows->focus_hook_(hit->second->label);
  return FALSE;
}

gboolean GtkWindows::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer self) {
  KELO_FIND_WINDOW(widget) FALSE;
  windows->send_event(*hit->second, WindowEvent{WindowEventKind::FocusGained});
  return FALSE;
}

// A keyboard grab (a global shortcut's included) moves the X focus away and
// back without the user leaving the window: GTK reports it as a focus loss,
// but it is none.
gboolean GtkWindows::on_focus_out(GtkWidget* widget, GdkEvent*, gpointer self) {
  KELO_FIND_WINDOW(widget) FALSE;
  if (hit->second->focus_change_by_grab) return FALSE;
  windows->send_event(*hit->second, WindowEvent{WindowEventKind::FocusLost});
  return FALSE;
}

gboolean GtkWindows::on_key(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  KELO_FIND_WINDOW(widget) FALSE;
  WebWindow& ww = *hit->second;
  const x11::KeyGrabs::HeldKey key{event->hardware_keycode, event->type == GDK_KEY_PRESS, event->state, event->time};
  if (ww.keys_wait_for_page && !ww.page_takes_keys) {
    if (ww.waiting_keys.size() < kMaxWaitingKeys) ww.waiting_keys.push_back(key);
    return TRUE;  // neither the view nor GTK's key bindings see it yet
  }
  std::erase_if(ww.keys_down, [&](const auto& down) { return down.keycode == key.keycode; });
  if (key.down) ww.keys_down.push_back(key);
  ww.last_key = key;
  return FALSE;
}

void GtkWindows::on_scale(GObject* widget, GParamSpec*, gpointer self) {
  KELO_FIND_WINDOW(widget);
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(widget));
  windows->send_event(*hit->second, WindowEvent{WindowEventKind::ScaleChanged, scale});
}

// GDK reads focus changes as XInput 2 events (their data already fetched
// when filters run), or as core events when XInput 2 is off.
//
// A keyboard grab (a shortcut's or a paste key's, ours or another client's,
// held for as long as its key is decided on) moves the X focus to the grab
// and back, and GTK 3 takes that for the window losing the focus: its page
// would see a blur and a focus around each such key (the shortcut recorder
// stopped at Ctrl+Shift+V). So GTK is not told of the focus leaving the
// window for a grab, nor of it coming back; when the focus moves on
// meanwhile, the focus-out that tells so (one "while grabbed", which GTK
// ignores) reaches it as a plain one, still counted as by a grab. Only the
// window's own events count: GDK ignores those of its focus child.
GdkFilterReturn GtkWindows::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer window) {
  auto* event = static_cast<XEvent*>(xevent);
  auto* ww = static_cast<WebWindow*>(window);
  std::optional<bool> by_grab;
  bool in_while_held = false;
  if (event->type == FocusIn || event->type == FocusOut) {
    by_grab = event->xfocus.mode == NotifyGrab || event->xfocus.mode == NotifyUngrab;
    in_while_held = event->type == FocusIn && event->xfocus.mode == NotifyWhileGrabbed;
  } else if (event->type == GenericEvent && event->xcookie.extension == xinput_opcode() && event->xcookie.data &&
             (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut)) {
    auto* focus = static_cast<XIFocusOutEvent*>(event->xcookie.data);
    const bool out = event->xcookie.evtype == XI_FocusOut;
    const int mode = focus->mode;
    by_grab = mode == XINotifyGrab || mode == XINotifyUngrab || mode == XINotifyPassiveGrab ||
              mode == XINotifyPassiveUngrab;
    in_while_held = !out && mode == XINotifyWhileGrabbed;
    GdkWindow* gdk = gtk_widget_get_window(ww->window);
    if (gdk && focus->event == gdk_x11_window_get_xid(gdk)) {
      if (out && (mode == XINotifyGrab || mode == XINotifyPassiveGrab)) {
        ww->focus_left_for_grab = true;
        return GDK_FILTER_REMOVE;
      }
      if (!out && (mode == XINotifyUngrab || mode == XINotifyPassiveUngrab) && ww->focus_left_for_grab) {
        return GDK_FILTER_REMOVE;  // back from the grab
      }
      if (out && mode == XINotifyWhileGrabbed && focus->detail != XINotifyInferior && ww->focus_left_for_grab) {
        focus->mode = XINotifyNormal;
        ww->focus_left_for_grab = false;
        by_grab = true;
      } else if (mode == XINotifyNormal) {
        ww->focus_left_for_grab = false;
      }
    }
  }
  if ((event->type == MapNotify || event->type == UnmapNotify) && ww->on_screen &&
      event->xany.serial >= ww->map_watch_from) {
    const bool mapped = event->type == MapNotify;
    ww->screen_frame_wanted = false;
    ww->awaiting_map = !mapped;
    ++ww->on_screen_wish;  // a frame asked for before this counts no more
    if (mapped) ww->windows->await_screen_frame(*ww);
  }
  // Moved or resized (by another client too): a frame shown where it is now counts.
  if (event->type == ConfigureNotify && ww->on_screen && !ww->awaiting_map &&
      event->xany.serial >= ww->map_watch_from) {
    ww->screen_frame_wanted = false;
    ++ww->on_screen_wish;
    ww->windows->await_screen_frame(*ww);
  }
  if (by_grab) ww->focus_change_by_grab = *by_grab;
  if (in_while_held && ww->windows->x_focus_hook_) {
    const std::string label = ww->label;  // the hook may change the windows
    ww->windows->x_focus_hook_(label);
  }
  return GDK_FILTER_CONTINUE;
}

void GtkWindows::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  KELO_FIND_WINDOW(view);
  if (event == WEBKIT_LOAD_FINISHED && hit->second->warming && !hit->second->frame_wanted) {
    windows->await_first_frame(*hit->second);
  }
  if (event == WEBKIT_LOAD_COMMITTED) windows->page_gone(*hit->second);
}

// A new document, or the web process ended: the old page's calls and
// subscriptions end with it, and the window's keys wait for the next page
// to say it takes them.
void GtkWindows::page_gone(WebWindow& ww) {
  ++ww.load;
  ww.listening.clear();
  ww.page_takes_keys = false;
}

// Every view of the shared web process hears of its end, one after the other:
// the pages are loaded again once all have.
void GtkWindows::on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  KELO_FIND_WINDOW(view);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, on purpose
  WebWindow& ww = *hit->second;
  windows->page_gone(ww);
  // Read now: WebKit forgets it before the pages load again.
  const char* at = webkit_web_view_get_uri(view);
  ww.lost_page = at && ww.rule(at) ? at : ww.home;
  windows->lost_why_ = reason;
  if (windows->reload_source_ != 0) return;
  windows->reload_source_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* owner = static_cast<GtkWindows*>(data);
        owner->reload_source_ = 0;
        owner->after_process_ended();
        return G_SOURCE_REMOVE;
      },
      windows);
}

// The end is logged, then the pages load again, or pause after the process
// ended again and again.
void GtkWindows::after_process_ended() {
  const std::int64_t now = clock_.monotonic_ms();
  std::erase_if(process_ends_, [&](std::int64_t at) { return now - at > kProcessEndSpanMs; });
  process_ends_.push_back(now);
  const bool again = process_ends_.size() <= kMaxProcessEnds;
  std::string line = "the pages' web process ended (";
  line += lost_why_ == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  line += again ? "); the pages are loaded again"
                : ") " + std::to_string(process_ends_.size()) +
                      " times within a minute; the pages are loaded again in a minute";
  platform_log(line.c_str());
  if (again) {
    load_lost_pages();
  } else {
    pause_pages(now);
  }
}

// Each page loads again where it was (the address it was built with when it
// was elsewhere); its window stays shown or hidden, and keeps its focus.
void GtkWindows::load_lost_pages() {
  for (auto& [label, window] : windows_) {
    if (const auto page = std::exchange(window->lost_page, std::nullopt)) {
      webkit_web_view_load_uri(window->view, page->c_str());
    }
  }
}

bool GtkWindows::pages_available() {
  if (paused_at_ && clock_.monotonic_ms() - *paused_at_ >= kProcessEndSpanMs) load_paused_pages();
  return !paused_at_;
}

void GtkWindows::pause_pages(std::int64_t now_ms) {
  paused_at_ = now_ms;
  schedule_paused_load();
  tell_pages(false);
}

// Asked again when the clock says the pause may be over.
void GtkWindows::schedule_paused_load() {
  const std::int64_t left = std::clamp<std::int64_t>(*paused_at_ + kProcessEndSpanMs - clock_.monotonic_ms(), 1,
                                                     kProcessEndSpanMs);
  pause_source_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(left),
      +[](gpointer data) -> gboolean {
        auto* owner = static_cast<GtkWindows*>(data);
        owner->pause_source_ = 0;
        if (!owner->pages_available()) owner->schedule_paused_load();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkWindows::load_paused_pages() {
  paused_at_.reset();
  if (pause_source_ != 0) g_source_remove(pause_source_);
  pause_source_ = 0;
  platform_log("the pages are loaded again after their pause");
  load_lost_pages();
  tell_pages(true);
}

// From the loop: the handler may change the windows, and this is called
// from within window calls.
void GtkWindows::tell_pages(bool available) {
  pages_news_.push_back(available);
  if (news_source_ != 0) return;
  news_source_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* owner = static_cast<GtkWindows*>(data);
        owner->news_source_ = 0;
        for (const bool news : std::exchange(owner->pages_news_, {})) {
          if (owner->pages_handler_) owner->pages_handler_(news);
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

// The view drew the page's frame: the warm-up ends, or the one waiting for
// the window on the screen hears, once this drawing is done.
gboolean GtkWindows::on_view_drawn(GtkWidget* view, cairo_t*, gpointer self) {
  KELO_FIND_WINDOW(view) FALSE;
  WebWindow& ww = *hit->second;
  // Off every monitor or at another size (another client moved or resized
  // it) nobody sees it as drawn: the wish waits for the window to be
  // moved or resized.
  if (ww.screen_frame_wanted && ww.on_screen) {
    ww.screen_frame_wanted = false;
    if (!shows_whole(ww.window)) return FALSE;
    g_idle_add_full(
        G_PRIORITY_DEFAULT, +[](gpointer seen) -> gboolean {
          (*static_cast<std::function<void()>*>(seen))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::exchange(ww.on_screen, nullptr)),
        +[](gpointer seen) { delete static_cast<std::function<void()>*>(seen); });
  }
  if (!ww.warming || !ww.frame_wanted) return FALSE;
  ww.frame_wanted = false;
  (void)windows->end_warm_up_later(ww, 0);
  return FALSE;
}

gboolean GtkWindows::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  KELO_FIND_WINDOW(view) FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && hit->second->rule(uri)) return FALSE;  // WebKit goes on
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
      webkit_policy_decision_ignore(decision);  // would be a download
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkWindows::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* GtkWindows::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkWindows::on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self) {
  KELO_FIND_WINDOW(manager);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;  // the bridge sends JSON texts only
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  if (windows->on_message_) windows->on_message_(*hit->second, std::move(message));
}

}  // namespace kelo::platform::linux_desktop
