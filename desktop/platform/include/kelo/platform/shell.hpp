#pragma once
// The desktop application framework around the system web view: the event
// loop, web windows by label, URI schemes, the page command bridge, events to
// the pages, the tray icon with its menu, and global shortcuts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelo/platform/error.hpp"
#include "kelo/platform/types.hpp"

namespace kelo::platform {

// ---- windows ----------------------------------------------------------

enum class WindowTheme { System, Light, Dark };  // System: no override, follow the system

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// Decides whether a window may load an address; every refused navigation is dropped.
using NavigationRule = std::function<bool(std::string_view url)>;

struct WebWindowOptions {
  std::string label{};  // "popup", "settings", "guard", "viewer"
  std::string page{};   // the application page and fragment, e.g. "settings.html#general"
  std::string title{};
  LogicalSize size{800, 600};  // inner size
  bool resizable = true;
  bool minimizable = true;
  bool visible = true;  // false: built hidden
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool always_on_top = false;
  bool focused = true;    // takes the focus when shown
  bool focusable = true;  // false: never takes the keyboard focus
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool center = false;           // centred on the primary monitor
  bool rounded_corners = false;  // the desktop's rounded-corner preference (X11 has none)
  WindowTheme theme = WindowTheme::System;
  // Backdrop materials in order of preference, e.g. "mica"; X11 offers none,
  // so they are ignored there.
  std::vector<std::string> effects{};
  NavigationRule allow_navigation{};   // empty: only the application's own pages
  bool allow_new_windows = false;
  // Keys typed into the window wait, in order, until its page says it takes
  // them (each new document says so once it can); for a window that may have
  // the focus before its page has started.
  bool keys_wait_for_page = false;
};

enum class WindowEventKind { FocusGained, FocusLost, ScaleChanged, Moved, Resized, CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::FocusGained;
  double scale = 0;  // the new scale factor of ScaleChanged
};

using WindowEventHandler = std::function<void(std::string_view label, const WindowEvent& event)>;

// ---- pages ------------------------------------------------------------

struct SchemeRequest {
  std::string path{};                  // with its leading "/", not decoded
  std::optional<std::string> query{};  // without the "?"; none when the address has none
};

struct SchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers{};
  SharedBytes body{};  // none: empty

  static SchemeResponse not_found() { return {}; }
};

using SchemeHandler = std::function<SchemeResponse(const SchemeRequest& request)>;

// Commands that the framework answers itself; they pass the access check
// like any other but never reach the command handler. Every window may
// listen to events.
inline constexpr std::string_view kHostCommands[] = {"app_name", "app_version", "set_title", "start_dragging"};

// One call of a page command.
struct Invocation {
  std::string command{};  // as the page called it, compared byte for byte
  std::string caller{};   // the calling window's label
  // The JSON object of the arguments; none when the call carries a raw body.
  std::optional<std::string> args_json{};
  Bytes raw_body{};
};

// Answers a page's call exactly once, now or later, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
};

// True when the command exists (it then answers through the responder);
// false and the framework answers with its command-not-found error.
using CommandHandler = std::function<bool(Invocation invocation, std::shared_ptr<Responder> responder)>;
// Whether the window with this label may call the command.
using CommandAccess = std::function<bool(std::string_view label, std::string_view command)>;

struct Asset {
  std::string mime_type{};
  SharedBytes content{};  // decompressed
};
using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;

// ---- tray -------------------------------------------------------------

enum class MenuItemKind { Item, Check, Separator };

struct MenuItemOptions {
  std::string id{};  // the id the menu handler receives, e.g. "pause"
  MenuItemKind kind = MenuItemKind::Item;
  std::string text{};
  std::optional<std::string> accelerator{};  // dropped when it does not parse
  bool enabled = true;
  bool checked = false;
};

// A created menu item; several items may carry the same id text.
enum class MenuItem : std::uint64_t {};

struct TrayOptions {
  std::string id{};  // "main"
  std::string tooltip{};
  Bytes icon_png{};
  std::vector<MenuItem> menu{};
  bool menu_on_left_click = true;
  std::function<void(std::string_view item_id)> on_menu{};  // called on the main thread
};

// ---- notices ----------------------------------------------------------

// A message shown outside the pages, for when they cannot show it.
struct Notice {
  std::string tag{};    // a notice replaces the one shown with its tag
  std::string title{};
  std::string body{};   // plain text
  bool operator==(const Notice&) const = default;
};

// ---- global shortcuts -------------------------------------------------

enum class ShortcutId : std::uint64_t {};
// A press comes as PressedLate when the main thread takes it only after the
// keyboard held for it was let go (the X11 shell holds the keyboard after a
// shortcut's press, 2 s at most): the keys typed after it are gone, and a
// window opened for it now would take the focus from where the user has
// typed on since.
enum class ShortcutState { Pressed, Released, PressedLate };
using ShortcutHandler = std::function<void(ShortcutId shortcut, ShortcutState state)>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Event loop. `run` hands the calling (main) thread to the loop and gives
  // the exit code once `exit` was asked.
  virtual int run() = 0;
  // Runs the job on the main thread later; false when it cannot be posted.
  virtual bool post_to_main(std::function<void()> job) = 0;
  virtual void exit(int code) = 0;
  virtual bool on_main_thread() = 0;

  // Web windows by label. Calls from other threads are carried to the main
  // thread by the backend.
  virtual Result<void> build_window(const WebWindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  // Shows the window above all others without taking the focus.
  virtual Result<void> show_without_focus(std::string_view label) = 0;
  // Calls `seen` on the main thread once the window shows on the screen what
  // its page drew after this call: the window is mapped, its page draws a
  // frame and the window shows it, lying wholly on one monitor where the
  // display server has it and, when the user cannot resize it, at its size
  // (another client may have moved or resized it; it counts once back on a
  // monitor at its size). Never when that does not happen (the window
  // manager holds the window back, the web process stalls or ends, the
  // window is hidden first); a later call for the label replaces this one.
  // Any thread.
  virtual void when_on_screen(std::string_view label, std::function<void()> seen) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<void> set_size(std::string_view label, LogicalSize size) = 0;
  virtual Result<void> set_physical_size(std::string_view label, PhysicalSize size) = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual Result<void> set_position(std::string_view label, LogicalPosition position) = 0;
  virtual Result<void> set_physical_position(std::string_view label, PhysicalPosition position) = 0;
  virtual Result<Monitor> current_monitor(std::string_view label) = 0;
  virtual Result<void> set_theme(std::string_view label, WindowTheme theme) = 0;
  // Asks for the desktop's rounded corners; where it has no such preference
  // (X11) this does nothing and succeeds.
  virtual Result<void> set_rounded_corners(std::string_view label) = 0;
  // The native window behind a label, for focus and process checks.
  virtual std::optional<WindowId> native_window(std::string_view label) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual Result<void> set_title(std::string_view label, std::string_view title) = 0;
  // Moves the window with the pointer until the button is released (a page's
  // drag region).
  virtual Result<void> start_dragging(std::string_view label) = 0;

  // Pages.
  // The product name and version that pages read with the host commands
  // "app_name" and "app_version".
  virtual void set_app_info(std::string name, std::string version) = 0;
  virtual void set_assets(AssetResolver resolver) = 0;
  virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_command_access(CommandAccess access) = 0;
  virtual Result<void> emit(std::string_view event, std::string_view json_payload) = 0;
  virtual Result<void> emit_to(std::string_view label, std::string_view event, std::string_view json_payload) = 0;

  // Tray icon and its menu.
  virtual Result<MenuItem> create_menu_item(const MenuItemOptions& options) = 0;
  // True when a tray host shows the icon now; false when none does yet: the
  // icon shows once one starts.
  virtual Result<bool> create_tray(const TrayOptions& options) = 0;
  virtual Result<void> set_tray_visible(bool visible) = 0;
  virtual Result<void> set_tray_icon(const Bytes& png) = 0;
  virtual Result<std::vector<MenuItem>> menu_items() = 0;
  virtual Result<void> insert_menu_item(MenuItem item, std::size_t position) = 0;
  virtual Result<void> remove_menu_item(MenuItem item) = 0;
  virtual Result<std::string> item_id(MenuItem item) = 0;
  virtual Result<std::string> item_text(MenuItem item) = 0;
  virtual Result<void> set_item_text(MenuItem item, std::string_view text) = 0;
  virtual Result<bool> item_checked(MenuItem item) = 0;
  virtual Result<void> set_item_checked(MenuItem item, bool checked) = 0;
  virtual bool accelerator_parses(std::string_view text) = 0;

  // The pages' health. The windows share one web process; when it ends again
  // and again, their pages are not loaded for a while (a minute) and the
  // windows would show nothing; no window is built then (Busy). False during
  // that while; asking after it loads the pages again, as does showing or
  // focusing a window.
  virtual bool pages_available() = 0;
  // Hears on the main thread when the pages stop being available (false)
  // and when they are loaded again (true).
  virtual void set_pages_handler(std::function<void(bool available)> handler) = 0;

  // Native notices: a desktop notification, or where no notification
  // service answers, a message window that never takes the focus. `shown`
  // hears on the main thread whether the user was shown the notice (false:
  // nothing could show it); a notice withdrawn or replaced by its tag before
  // it showed hears nothing. Any thread.
  virtual void show_notice(const Notice& notice, std::function<void(bool shown)> shown) = 0;
  // Takes the notice of this tag away, when one shows. Any thread.
  virtual void withdraw_notice(std::string_view tag) = 0;

  // The process is about to stop at its terminal's request (Ctrl+Z there,
  // or a background job's read or write of it; never for SIGSTOP, which
  // cannot be caught): `handler` hears first, on a thread of its own. Then,
  // in a shell with windows, the jobs it posted to the main thread run (a
  // stalled main thread is waited for a short while, never for good), the
  // main thread waits at a point of the shell's own until the process goes
  // on, and the process stops.
  virtual void set_stop_handler(std::function<void()> handler) = 0;

  // Global shortcuts.
  virtual Result<ShortcutId> parse_shortcut(std::string_view text) = 0;
  virtual bool shortcut_registered(ShortcutId shortcut) = 0;
  virtual Result<void> register_shortcut(std::string_view text) = 0;
  virtual Result<void> unregister_shortcut(std::string_view text) = 0;
  virtual Result<void> unregister_all_shortcuts() = 0;
  virtual void set_shortcut_handler(ShortcutHandler handler) = 0;
};

}  // namespace kelo::platform
