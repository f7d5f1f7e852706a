/*
 * Implements the windowless Shell as a job queue with one consumer. From any thread, post_to_main
 * adds jobs and exit sets a code, both under one mutex, and each wakes the thread blocked in run.
 * That thread runs the jobs in posting order until a code is set. Events go straight to the sink
 * on the caller's thread. Window, tray, menu and shortcut calls return the same Unsupported error
 * or a false or empty answer, and the handlers they are given are dropped uncalled.
 */
#include "headless_shell.hpp"

namespace kelo::platform::linux_desktop {

namespace {
// One error value that converts to each Result type below, whatever it carries, so every
// unsupported call fails the same way.
std::unexpected<PlatformError> no_windows() {
  return platform_error(ErrorKind::Unsupported, "this run has no windows, tray or shortcuts");
}
}  // namespace

HeadlessShell::HeadlessShell(EventSink sink) : sink_(std::move(sink)) {}

int HeadlessShell::run() {
  // The id is written under the lock because on_main_thread reads it from other threads; until run
  // starts it is empty, so on_main_thread answers false everywhere.
  std::unique_lock lock(mutex_);
  main_thread_ = std::this_thread::get_id();
  while (true) {
    // The predicate guards against spurious wakeups. Once an exit code is set, run returns at the
    // next check even with jobs still queued, so a job posted just before exit(2) and not yet
    // started never runs.
    wake_.wait(lock, [&] { return !jobs_.empty() || exit_code_; });
    if (exit_code_) return *exit_code_;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The lock is released while the job runs so the job can itself call post_to_main or exit,
    // which take the same non-recursive mutex and would otherwise deadlock.
    lock.unlock();
    job();
    lock.lock();
  }
}

bool HeadlessShell::post_to_main(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // After exit, run takes no more jobs, so the job is refused and the caller gets false.
  if (exit_code_) return false;
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

void HeadlessShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: exit(1) then exit(0) still makes run return 1.
  if (!exit_code_) exit_code_ = code;
  wake_.notify_all();
}

bool HeadlessShell::on_main_thread() {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

Result<void> HeadlessShell::emit(std::string_view event, std::string_view json_payload) {
  // With no sink the event is dropped, and the call still succeeds.
  if (sink_) sink_(event, json_payload);
  return {};
}

Result<void> HeadlessShell::emit_to(std::string_view, std::string_view event, std::string_view json_payload) {
  // The label is ignored: every event reaches the one sink, whatever window it names.
  return emit(event, json_payload);
}

Result<void> HeadlessShell::build_window(const WebWindowOptions&) { return no_windows(); }
bool HeadlessShell::has_window(std::string_view) { return false; }
Result<void> HeadlessShell::show(std::string_view) { return no_windows(); }
Result<void> HeadlessShell::hide(std::string_view) { return no_windows(); }
Result<void> HeadlessShell::focus(std::string_view) { return no_windows(); }
Result<void> HeadlessShell::show_without_focus(std::string_view) { return no_windows(); }
// The callback is dropped without being called, since no window ever reaches the screen.
void HeadlessShell::when_on_screen(std::string_view, std::function<void()>) {}
Result<bool> HeadlessShell::is_visible(std::string_view) { return no_windows(); }
Result<void> HeadlessShell::set_size(std::string_view, LogicalSize) { return no_windows(); }
Result<void> HeadlessShell::set_physical_size(std::string_view, PhysicalSize) { return no_windows(); }
Result<PhysicalSize> HeadlessShell::outer_size(std::string_view) { return no_windows(); }
Result<void> HeadlessShell::set_position(std::string_view, LogicalPosition) { return no_windows(); }
Result<void> HeadlessShell::set_physical_position(std::string_view, PhysicalPosition) { return no_windows(); }
Result<Monitor> HeadlessShell::current_monitor(std::string_view) { return no_windows(); }
Result<void> HeadlessShell::set_theme(std::string_view, WindowTheme) { return no_windows(); }
Result<void> HeadlessShell::set_rounded_corners(std::string_view) { return no_windows(); }
std::optional<WindowId> HeadlessShell::native_window(std::string_view) { return std::nullopt; }
void HeadlessShell::set_window_event_handler(WindowEventHandler) {}
Result<void> HeadlessShell::set_title(std::string_view, std::string_view) { return no_windows(); }
Result<void> HeadlessShell::start_dragging(std::string_view) { return no_windows(); }
void HeadlessShell::set_app_info(std::string, std::string) {}
void HeadlessShell::set_assets(AssetResolver) {}
void HeadlessShell::register_scheme(std::string, SchemeHandler) {}
void HeadlessShell::set_command_handler(CommandHandler) {}
void HeadlessShell::set_command_access(CommandAccess) {}
Result<MenuItem> HeadlessShell::create_menu_item(const MenuItemOptions&) { return no_windows(); }
Result<bool> HeadlessShell::create_tray(const TrayOptions&) { return no_windows(); }
Result<void> HeadlessShell::set_tray_visible(bool) { return no_windows(); }
Result<void> HeadlessShell::set_tray_icon(const Bytes&) { return no_windows(); }
Result<std::vector<MenuItem>> HeadlessShell::menu_items() { return no_windows(); }
Result<void> HeadlessShell::insert_menu_item(MenuItem, std::size_t) { return no_windows(); }
Result<void> HeadlessShell::remove_menu_item(MenuItem) { return no_windows(); }
Result<std::string> HeadlessShell::item_id(MenuItem) { return no_windows(); }
Result<std::string> HeadlessShell::item_text(MenuItem) { return no_windows(); }
Result<void> HeadlessShell::set_item_text(MenuItem, std::string_view) { return no_windows(); }
Result<bool> HeadlessShell::item_checked(MenuItem) { return no_windows(); }
Result<void> HeadlessShell::set_item_checked(MenuItem, bool) { return no_windows(); }
bool HeadlessShell::accelerator_parses(std::string_view) { return false; }
Result<ShortcutId> HeadlessShell::parse_shortcut(std::string_view) { return no_windows(); }
bool HeadlessShell::shortcut_registered(ShortcutId) { return false; }
Result<void> HeadlessShell::register_shortcut(std::string_view) { return no_windows(); }
Result<void> HeadlessShell::unregister_shortcut(std::string_view) { return no_windows(); }
Result<void> HeadlessShell::unregister_all_shortcuts() { return no_windows(); }
void HeadlessShell::set_shortcut_handler(ShortcutHandler) {}

// No windows: no pages to lose, and no notices.
bool HeadlessShell::pages_available() { return true; }
// Availability never changes here, so the handler is discarded.
void HeadlessShell::set_pages_handler(std::function<void(bool)>) {}
void HeadlessShell::set_stop_handler(std::function<void()> handler) {
  // A later call replaces the hook, destroying the earlier one; take_back is left empty.
  stop_hook_ = std::make_unique<TerminalStopHook>(
      TerminalStopCalls{.order = StopOrder::Windows, .let_go = std::move(handler), .take_back = {}});
}
void HeadlessShell::show_notice(const Notice&, std::function<void(bool)> shown) {
  // Answers false at once, on the caller's thread, when a callback is given.
  if (shown) shown(false);
}
void HeadlessShell::withdraw_notice(std::string_view) {}

}  // namespace kelo::platform::linux_desktop
