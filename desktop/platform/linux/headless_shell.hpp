/*
 * Declares the state that run, post_to_main and exit share: a job queue, an optional exit code and
 * the id of the looping thread. All three are guarded by one mutex, with a condition variable to
 * wake the loop. The sink and the stop hook sit outside that lock.
 */
#pragma once
// A Shell without windows: an event loop that runs posted jobs on the thread
// that called run(), and events handed to a callback. It serves headless runs
// (the capture probe, tests); everything that needs windows, a tray or global
// shortcuts answers Unsupported, and no notice shows.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kelo/platform/shell.hpp"
#include "terminal_stop.hpp"

namespace kelo::platform::linux_desktop {

using EventSink = std::function<void(std::string_view event, std::string_view json_payload)>;

class HeadlessShell final : public Shell {
 public:
  // The default, empty sink makes emit and emit_to drop every event while still reporting success.
  explicit HeadlessShell(EventSink sink = {});

  // Blocks the calling thread, which becomes the main thread, until exit is called, then returns
  // the first code given to exit.
  int run() override;
  // Callable from any thread; returns false and drops the job once exit has been called.
  bool post_to_main(std::function<void()> job) override;
  // Callable from any thread, a running job included; only the first code is kept.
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
  // The shown callback, if any, is called once with false before this returns.
  void show_notice(const Notice& notice, std::function<void(bool shown)> shown) override;
  void withdraw_notice(std::string_view tag) override;
  // No windows: the handler alone runs before a stop.
  void set_stop_handler(std::function<void()> handler) override;

 private:
  // Called by emit on whatever thread emits, without taking mutex_.
  EventSink sink_;
  // Guards jobs_, exit_code_ and main_thread_.
  std::mutex mutex_;
  // Notified by post_to_main (one waiter) and exit (all); only run waits on it.
  std::condition_variable wake_;
  // First in, first out: run takes from the front, post_to_main appends at the back.
  std::deque<std::function<void()>> jobs_;
  // Empty until the first exit; once set, run returns it and post_to_main refuses jobs.
  std::optional<int> exit_code_;
  // Set by run; compared with the caller's id in on_main_thread.
  std::optional<std::thread::id> main_thread_;
  // Null until set_stop_handler is called; replaced on each call.
  std::unique_ptr<TerminalStopHook> stop_hook_;
};

}  // namespace kelo::platform::linux_desktop
