#pragma once
// The Shell of the desktop program on Linux: GTK 3 on X11 with one WebKitGTK
// web view per window. A thin front over the loop, the windows, the schemes
// and the page bridge; window calls from other threads run on the main
// thread and wait for it, and fail once the loop has ended (events from
// other threads are posted without waiting). Global shortcuts are X key
// grabs on a connection of their own; presses reach the handler on the main
// thread. The tray is an application indicator with a GtkMenu; without a
// tray host it cannot be created.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gtk_compositing.hpp"
#include "gtk_loop.hpp"
#include "gtk_monitors.hpp"
#include "gtk_notices.hpp"
#include "gtk_tray.hpp"
#include "gtk_windows.hpp"
#include "kelo/platform/clock.hpp"
#include "kelo/platform/shell.hpp"
#include "terminal_stop.hpp"
#include "web_bridge.hpp"
#include "web_schemes.hpp"
#include "x11_key_grabs.hpp"

namespace kelo::platform::linux_desktop {

class GtkShell final : public Shell {
 public:
  // On the main thread, before any other GTK use: initialises GTK (X11 only)
  // and builds the web context. The error says why there is no display.
  // The key grabs of the global shortcuts open after GTK; without them the
  // shortcuts fail as Unsupported. The clock (the system's when none; it
  // must outlive the shell) times the pages' pause after their web process
  // ended again and again.
  static std::expected<std::unique_ptr<GtkShell>, std::string> open(Clock* clock = nullptr);
  ~GtkShell() override;

  int run() override;
  bool post_to_main(std::function<void()> job) override;
  void exit(int code) override;
  bool on_main_thread() override;

  Result<void> build_window(const WebWindowOptions& options) override;
  bool has_window(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> show_without_focus(std::string_view label) override;
  void when_on_screen(std::string_view label, std::function<void()> seen) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<void> set_size(std::string_view label, LogicalSize size) override;
  Result<void> set_physical_size(std::string_view label, PhysicalSize size) override;
  Result<PhysicalSize> outer_size(std::string_view label) override;
  Result<void> set_position(std::string_view label, LogicalPosition position) override;
  Result<void> set_physical_position(std::string_view label, PhysicalPosition position) override;
  Result<Monitor> current_monitor(std::string_view label) override;
  Result<void> set_theme(std::string_view label, WindowTheme theme) override;
  Result<void> set_rounded_corners(std::string_view label) override;
  std::optional<WindowId> native_window(std::string_view label) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  Result<void> set_title(std::string_view label, std::string_view title) override;
  Result<void> start_dragging(std::string_view label) override;
  void set_app_info(std::string name, std::string version) override;
  void set_assets(AssetResolver resolver) override;
  void register_scheme(std::string scheme, SchemeHandler handler) override;
  void set_command_handler(CommandHandler handler) override;
  void set_command_access(CommandAccess access) override;
  Result<void> emit(std::string_view event, std::string_view json_payload) override;
  Result<void> emit_to(std::string_view label, std::string_view event, std::string_view json_payload) override;
  Result<MenuItem> create_menu_item(const MenuItemOptions& options) override;
  Result<bool> create_tray(const TrayOptions& options) override;
  Result<void> set_tray_visible(bool visible) override;
  Result<void> set_tray_icon(const Bytes& png) override;
  Result<std::vector<MenuItem>> menu_items() override;
  Result<void> insert_menu_item(MenuItem item, std::size_t position) override;
  Result<void> remove_menu_item(MenuItem item) override;
  Result<std::string> item_id(MenuItem item) override;
  Result<std::string> item_text(MenuItem item) override;
  Result<void> set_item_text(MenuItem item, std::string_view text) override;
  Result<bool> item_checked(MenuItem item) override;
  Result<void> set_item_checked(MenuItem item, bool checked) override;
  bool accelerator_parses(std::string_view text) override;
  Result<ShortcutId> parse_shortcut(std::string_view text) override;
  bool shortcut_registered(ShortcutId shortcut) override;
  Result<void> register_shortcut(std::string_view text) override;
  Result<void> unregister_shortcut(std::string_view text) override;
  Result<void> unregister_all_shortcuts() override;
  void set_shortcut_handler(ShortcutHandler handler) override;
  bool pages_available() override;
  void set_pages_handler(std::function<void(bool available)> handler) override;
  void show_notice(const Notice& notice, std::function<void(bool shown)> shown) override;
  void withdraw_notice(std::string_view tag) override;
  // Once the handler returned, the main loop runs the jobs posted to it and
  // waits in one of its own until the process goes on (kStopWait at most
  // for a stalled loop), and what those jobs asked of the X server is sent.
  void set_stop_handler(std::function<void()> handler) override;
  static constexpr std::chrono::milliseconds kStopWait{1000};

  // The connection that holds the global shortcuts, for other owners of key
  // grabs (the paste hook); none when it could not be opened.
  std::shared_ptr<x11::KeyGrabs> key_grabs() const { return grabs_; }

  // The monitors as GDK last reported them, readable from any thread.
  std::shared_ptr<MonitorSnapshot> monitors() const { return monitors_->snapshot(); }

  // Runs the body of an async function in a window's page (tests and
  // diagnostics); `done` receives the JSON of its result on the main thread.
  void call_page_function(std::string_view label, std::string body, std::function<void(Result<std::string>)> done);

 private:
  GtkShell(std::shared_ptr<x11::KeyGrabs> grabs, Clock* clock);
  // `press`: the key grabs' number of the press (KeyGrabs::presses).
  void on_shortcut(ShortcutId shortcut, ShortcutState state, std::uint64_t press);
  void release_keys(const std::optional<std::string>& into);
  // Runs `job` on the main thread and gives its result; fails once the loop ended.
  template <class T>
  Result<T> on_main(std::function<Result<T>()> job);

  GtkLoop loop_;
  SystemClock system_clock_;
  Clock& clock_;
  std::unique_ptr<GtkMonitors> monitors_;
  std::unique_ptr<WebSchemes> schemes_;
  std::unique_ptr<GtkWindows> windows_;
  std::unique_ptr<WebBridge> bridge_;
  std::unique_ptr<GtkTray> tray_;
  std::unique_ptr<CompositingWatch> compositing_;
  std::unique_ptr<GtkNotices> notices_;

  std::shared_ptr<x11::KeyGrabs> grabs_;
  x11::KeyGrabs::Owner grab_owner_ = 0;
  std::mutex shortcuts_mutex_;
  std::map<std::uint64_t, Accelerator> shortcuts_;  // registered, by id
  ShortcutHandler shortcut_handler_;                // main thread only
  // The window that a shortcut asked to take the focus, while the keys typed
  // since wait for it (main thread only).
  std::optional<std::string> keys_for_;
  // Keys let go when the X focus reached their window, given to it once GTK
  // has the focus change.
  std::optional<std::string> keys_into_;
  std::vector<x11::KeyGrabs::HeldKey> keys_;
  ParkedLoop parked_loop_{[this](std::function<void()> job) { return loop_.post(std::move(job)); }};
  std::unique_ptr<TerminalStopHook> stop_hook_;
};

}  // namespace kelo::platform::linux_desktop
