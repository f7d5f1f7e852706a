#pragma once
// The simulated desktop: every platform interface in memory, with a Windows
// desktop's application ids, window classes and clipboard formats, driven by
// tests through the scripting methods below.
//
// Threads: the thread that makes the SimDesktop is its main thread and the
// driver of its ManualClock. Jobs posted to the main thread (window events,
// tray clicks, shortcut presses, posted program jobs) run when the test calls
// run_pending() or advance(). Keyboard hooks run on the thread that types
// (press/release/send_keys). Every method is safe to call from any thread.
//
// Operations that can be made to fail through faults() (see Faults):
//   clipboard.open, clipboard.empty, clipboard.put.<Windows format name>,
//   clipboard.read.<Windows format name>, clipboard.close (the session's
//   changes are refused when it closes, as X11 may refuse the selection)
//   (the same names with "primary." for the primary selection);
//   desktop.focus_window, desktop.monitors, desktop.cursor, desktop.image_path;
//   input.install_hook, input.send_keys;
//   system.known_folder, system.protect, system.unprotect, system.extract_icon,
//   system.autostart_query, system.autostart_set, system.open_path,
//   system.reveal_path, system.single_instance;
//   shell.post, shell.build_window, shell.show, shell.hide, shell.focus,
//   shell.emit, shell.create_menu_item, shell.create_tray, shell.menu,
//   shell.tray_host (a tray made while no host shows it),
//   shell.current_monitor, shell.outer_size, shell.set_size, shell.set_position,
//   shell.register_shortcut, shell.set_title, shell.start_dragging,
//   shell.notice (no notice reaches the user), shell.on_screen (a shown
//   window's page never draws, as a stalled web process's).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/platform/platform.hpp"
#include "kelo/platform/sim/faults.hpp"
#include "kelo/platform/sim/manual_clock.hpp"
#include "kelo/platform/sim/sim_clip.hpp"

namespace kelo::platform::sim {

struct World;
struct SimSelection;

// ---- clipboard ----------------------------------------------------------

// The clipboard, or the primary selection of X11 that the clipboard offers
// beside it (primary_selection()): the same formats, an owner and a
// sequence number of its own.
class SimClipboard final : public Clipboard {
 public:
  SimClipboard(World& world, SimSelection& selection) : world_(world), sel_(selection) {}
  std::uint64_t sequence_number() override;
  Result<std::unique_ptr<ClipboardSession>> open() override;
  std::optional<WindowId> owner_window() override;
  // The pastes of windows that took its content.
  std::uint64_t reads_answered() override;
  // The primary selection (of the clipboard; none for the selection itself).
  Clipboard* primary_selection() override;

  // What it holds now.
  SimClip content() const;
  std::optional<WindowId> owner() const;
  // Another application writes: it opens the clipboard with `owner`, empties
  // it and puts the formats. False while the clipboard is held open.
  bool write(const SimClip& clip, std::optional<WindowId> owner = std::nullopt);
  bool clear();
  // Another application keeps the clipboard open for `for_ms` of clock time,
  // or until release() when no time is given.
  void hold(std::optional<std::int64_t> for_ms = std::nullopt);
  void release();
  // The program has a session open.
  bool open_by_program() const;
  // Runs once at the next open attempt, before it succeeds or fails: a change
  // that lands between reading the sequence number and opening.
  void before_next_open(std::function<void()> action);

 private:
  World& world_;
  SimSelection& sel_;
};

// ---- windows and processes ----------------------------------------------

struct SimProcess {
  std::optional<std::string> image_path{};  // none: the path cannot be read
  bool elevated = false;
  std::vector<std::string> arguments{};  // its own name first; empty: unreadable
  std::vector<std::string> libraries{};  // file names of the shared libraries it uses
  std::optional<std::string> name{};     // the name it goes by; none: unreadable
  // The real file its command line names (named_program_path); none: none found.
  std::optional<std::string> program_file{};
};

struct SimWindowOptions {
  std::uint32_t pid = 0;
  std::string class_name = "AppWindow";
  std::string title{};
  Rect rect{100, 100, 800, 600};
  std::optional<WindowId> parent{};  // a child window of this one
  bool visible = true;
};

class SimWindows final : public Desktop {
 public:
  explicit SimWindows(World& world) : world_(world) {}
  std::optional<WindowId> foreground_window() override;
  // The foreground window, unless set_key_focus moved the keys ahead of it.
  std::optional<WindowId> key_focus_window() override;
  std::optional<WindowId> clipboard_owner() override;
  std::uint32_t window_process_id(WindowId window) override;
  std::string window_class(WindowId window) override;
  std::optional<WindowId> gui_focus(WindowId window) override;
  std::optional<Rect> caret_rect(WindowId window) override;
  std::optional<WindowId> parent(WindowId window) override;
  std::vector<WindowId> child_windows(WindowId window) override;
  std::vector<WindowId> top_level_windows() override;
  bool window_exists(WindowId window) override;
  bool is_visible(WindowId window) override;
  std::optional<Rect> window_rect(WindowId window) override;
  bool focus_window(WindowId window) override;
  Result<std::vector<Monitor>> monitors() override;
  std::optional<Monitor> monitor_at(Point point) override;
  Result<Point> cursor_position() override;
  std::optional<std::string> process_image_path(std::uint32_t pid) override;
  std::vector<std::string> process_arguments(std::uint32_t pid) override;
  std::optional<std::string> process_name(std::uint32_t pid) override;
  std::optional<std::string> named_program_path(std::uint32_t pid) override;
  // An absolute path is a regular file of that name unless set_link made it a link.
  std::optional<std::string> real_file_path(std::string_view path) override;
  bool process_uses_library(std::uint32_t pid, std::string_view name_prefix) override;
  bool is_process_elevated(std::uint32_t pid) override;
  std::uint32_t current_process_id() override;

  std::uint32_t start_process(SimProcess process);
  // The process ends and its windows close.
  void end_process(std::uint32_t pid);
  void set_elevated(std::uint32_t pid, bool elevated);
  void set_image_path(std::uint32_t pid, std::optional<std::string> path);
  // The absolute path is a link whose real file is `target`.
  void set_link(std::string path, std::string target);
  // The program's own process.
  std::uint32_t own_pid() const;

  WindowId open_window(SimWindowOptions options);
  void close_window(WindowId window);
  // The user brings a window to the front (none: the desktop itself).
  void set_foreground(std::optional<WindowId> window);
  // The keys reach this window while the foreground still names another (a
  // window manager that lags behind the focus); none: the keys follow the
  // foreground again.
  void set_key_focus(std::optional<WindowId> window);
  // The keyboard focus inside a top-level window (a child, the window itself, or none).
  void set_gui_focus(WindowId window, std::optional<WindowId> focus);
  // The text caret of the window's GUI thread, in screen pixels.
  void set_caret(WindowId window, std::optional<Rect> caret);
  void set_visible(WindowId window, bool visible);
  // Moves or sizes the window, as another client may the program's own.
  void set_rect(WindowId window, Rect rect);
  // What Ctrl+C copies in that window.
  void set_selection(WindowId window, SimClip clip);
  // Key events that reached the window (through every hook).
  std::vector<KeyEvent> keys_received(WindowId window) const;
  // What the window pasted: the clipboard at each Ctrl+V or Shift+Insert it
  // received (the primary selection at Shift+Insert, once set so).
  std::vector<SimClip> pastes(WindowId window) const;
  // Shift+Insert in the window pastes the primary selection, as in xterm.
  void set_shift_insert_primary(WindowId window, bool on);

  // Monitors change: windows whose monitor changes scale hear ScaleChanged.
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(Point point);

 private:
  World& world_;
};

// ---- keyboard -------------------------------------------------------------

class SimInput final : public Input {
 public:
  explicit SimInput(World& world) : world_(world) {}
  // Honours Swallow only for the declared chords (and the repeats and
  // release of a press it swallowed), as X11 can.
  Result<std::unique_ptr<KeyboardHook>> install_keyboard_hook(KeyHook hook, KeyHookOptions options) override;
  std::size_t send_keys(std::span<const KeyInput> keys) override;
  bool is_key_down(std::uint16_t key) override;
  InputRights rights() override;

  // Both rights are granted until a test says otherwise.
  void set_rights(InputRights rights);

  // The user's keyboard; each gives what the hooks decided for that event.
  // A press of a key that is already down is an auto-repeat.
  KeyVerdict press(std::uint16_t key);
  KeyVerdict release(std::uint16_t key);
  // Press and release; the verdict of the press.
  KeyVerdict tap(std::uint16_t key);
  // Presses the keys in order and releases them in reverse; the verdict of
  // the last key's press (Ctrl+V: chord({vk::kControl, vk::kV})).
  KeyVerdict chord(std::initializer_list<std::uint16_t> keys);
  std::size_t hook_count() const;
  // Synthetic input the program sent, in order.
  std::vector<KeyInput> sent() const;

 private:
  KeyVerdict deliver(std::uint16_t key, bool down, bool injected);
  World& world_;
};

// ---- system -----------------------------------------------------------------

class SimSystem final : public System {
 public:
  explicit SimSystem(World& world) : world_(world) {}
  Result<std::filesystem::path> known_folder(KnownFolder folder) override;
  using System::protect;
  Result<Bytes> protect(std::span<const std::uint8_t> secret, const ProtectPrompt& prompt) override;
  Result<Bytes> unprotect(std::span<const std::uint8_t> blob) override;
  std::vector<InstalledApp> find_installed_apps(const std::vector<std::string>& exe_names) override;
  std::optional<std::string> app_name(std::string_view app_id) override;
  // By the executable's path, as on Windows.
  Result<IconImage> extract_icon(std::string_view app_id, std::string_view exe_path, std::uint32_t size) override;
  OsVersionParts os_version_parts() override;
  bool reduce_transparency() override;
  Result<bool> autostart_enabled(std::string_view app_id) override;
  Result<void> set_autostart(std::string_view app_id, bool enabled) override;
  Result<void> open_path(std::string_view path_or_url) override;
  Result<void> reveal_path(std::string_view path) override;
  void show_error_box(std::string_view caption, std::string_view message) override;
  Result<bool> claim_single_instance(std::string_view app_id, SecondInstanceHandler handler,
                                     bool hand_over) override;
  // The application id of the first claim.
  std::string claimed_app_id() const;

  // None: the folder cannot be determined. Set folders are created on request.
  void set_folder(KnownFolder folder, std::optional<std::filesystem::path> path);
  // A Windows 11 23H2 (build 22631) until set.
  void set_os_version_parts(OsVersionParts parts);
  void set_reduce_transparency(bool on);
  // An installed application as the system lists it (name in any case).
  void add_installed_app(std::string exe_name, std::string path);
  void set_icon(std::string exe_path, IconImage icon);
  // The registry's name for an app id.
  void set_app_name(std::string app_id, std::string name);
  bool autostart() const;
  std::vector<std::string> opened() const;
  std::vector<std::string> revealed() const;
  struct ErrorBox {
    std::string caption{};
    std::string message{};
  };
  std::vector<ErrorBox> error_boxes() const;
  // Keeps the key protector's per-user secret in a file, made when missing,
  // so that separate runs (the probe's) share it. Without this the secret
  // lives in memory and dies with the SimDesktop.
  Result<void> keep_secret_in(const std::filesystem::path& file);
  // The keyring has no default keyring: the next protect shows its dialog.
  // It tells the prompt it is asking and waits until the test answers, or a
  // stop dismisses the dialog (NotFound).
  void ask_at_next_protect();
  // A protect waits for the dialog's answer now.
  bool protect_asking() const;
  // Answers the dialog: the protect goes on as usual, or fails with the
  // refusal.
  void answer_protect(std::optional<PlatformError> refusal = std::nullopt);
  // The program is started again: the first instance's handler runs on the
  // main thread. False when no instance has claimed.
  bool start_second_instance(std::vector<std::string> args, std::string working_directory);

 private:
  World& world_;
};

// ---- shell ------------------------------------------------------------------

struct SimEvent {
  std::string target{};  // a window label; empty: every window
  std::string name{};
  std::string payload{};
  bool operator==(const SimEvent&) const = default;
};

struct SimWebWindow {
  WebWindowOptions options{};
  WindowId native{};
  bool visible = false;
  bool above_all = false;  // shown with show_without_focus
  PhysicalPosition position{};
  PhysicalSize size{};
  WindowTheme theme = WindowTheme::System;
  bool rounded_corners = false;
  std::string page{};  // the page loaded now
  std::string title{};
  std::size_t drags = 0;  // start_dragging calls
};

struct SimMenuItem {
  MenuItem handle{};
  std::string id{};
  MenuItemKind kind = MenuItemKind::Item;
  std::string text{};
  std::optional<std::string> accelerator{};
  bool enabled = true;
  bool checked = false;
};

struct SimTray {
  std::string id{};
  std::string tooltip{};
  Bytes icon_png{};
  bool visible = true;
  std::vector<SimMenuItem> menu{};
  std::size_t icon_sets = 0;  // how often the picture was set after creation
};

// The answer a page receives for one command call.
class SimAnswer {
 public:
  bool answered() const;
  // Waits in real time (commands that run as tasks answer from other threads).
  bool wait(std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;
  bool ok() const;
  std::string json() const;  // the result, or the error value
  struct State;
  std::shared_ptr<State> state{};
};

class SimShell final : public Shell {
 public:
  explicit SimShell(World& world) : world_(world) {}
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
  // Heard once the pending jobs ran (its page's frame) while the window is
  // shown and wholly on one monitor (a window that is not resizable: at the
  // size it was given), or later, once it is moved or sized so.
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
  // The pages pause as on Linux (see end_web_process); the pause is over
  // when a step of the clock or a window call finds a minute passed.
  bool pages_available() override;
  void set_pages_handler(std::function<void(bool available)> handler) override;
  // Shown at once unless faulted ("shell.notice": neither a notification
  // nor a message window shows it).
  void show_notice(const Notice& notice, std::function<void(bool shown)> shown) override;
  void withdraw_notice(std::string_view tag) override;
  void set_stop_handler(std::function<void()> handler) override;

  // Runs the jobs posted to the main thread (and those they post) now.
  std::size_t run_pending();
  std::optional<int> exit_code() const;
  std::optional<SimWebWindow> window(std::string_view label) const;
  // The user closes a window: it is destroyed.
  void close_window(std::string_view label);
  // A page tries to load an address; true when the window's rule allowed it.
  bool navigate(std::string_view label, std::string_view url);
  std::vector<SimEvent> events() const;
  std::vector<SimEvent> events_named(std::string_view name) const;
  void clear_events();
  // A page calls a command: access check, then the host commands or the
  // command handler. Refused and unknown commands are answered at once with
  // the framework's error.
  SimAnswer invoke(std::string_view label, std::string_view command, std::string args_json = "{}");
  // A page loads "scheme://localhost" + address (address = path and query).
  SchemeResponse request(std::string_view scheme, std::string_view address);
  std::optional<Asset> asset(std::string_view path) const;
  std::optional<SimTray> tray() const;
  // A click on the first menu item with this id: a check item toggles, then
  // the menu handler runs on the main thread. False without such an item.
  bool click_menu(std::string_view item_id);
  // Another application holds the shortcut: registering it fails.
  void hold_shortcut_elsewhere(std::string_view text);
  // The user presses and releases a shortcut; false when it is not
  // registered. As the X11 shell does, the press holds the keyboard: the
  // user's keys typed until the main thread has handled the press wait, then
  // reach the window in front (the one the handler focused). A press the
  // main thread takes `kShortcutHoldMs` or more after it (or after the
  // press that began the hold) comes as PressedLate, and the keys typed
  // meanwhile are dropped.
  bool press_shortcut(std::string_view text);
  static constexpr std::int64_t kShortcutHoldMs = 2000;
  std::vector<ShortcutId> registered_shortcuts() const;
  // The pages' shared web process ends (a crash): the pages load again at
  // once, unless this is its fourth end within a minute; then they pause for
  // a minute, and the pages handler hears it.
  void end_web_process();
  // The user stops the program from its terminal (Ctrl+Z): the stop handler
  // runs on the calling thread, then the jobs it posted to the main thread;
  // nothing else stops or goes on.
  void stop_at_terminal();
  // Every notice shown, in order; those showing now, by tag.
  std::vector<Notice> notices() const;
  std::vector<Notice> notices_showing() const;

 private:
  void end_hold();
  World& world_;
};

// ---- the whole desktop ------------------------------------------------------

struct SimApp {
  std::uint32_t pid = 0;
  WindowId window{};
};

class SimDesktop {
 public:
  struct Options {
    std::int64_t start_ms = ManualClock::kDefaultStartMs;
    // Makes RoamingData home/AppData/Roaming and LocalData home/AppData/Local.
    std::optional<std::filesystem::path> home{};
  };

  SimDesktop();
  explicit SimDesktop(Options options);
  ~SimDesktop();
  SimDesktop(const SimDesktop&) = delete;
  SimDesktop& operator=(const SimDesktop&) = delete;

  Platform platform();
  SimClipboard& clipboard();
  // The X11 primary selection, which the simulated clipboard offers too.
  SimClipboard& primary();
  SimWindows& windows();
  SimInput& input();
  SimSystem& system();
  SimShell& shell();
  ManualClock& clock();
  Faults& faults();

  // Starts an application and brings its new visible window to the front.
  SimApp launch(std::string image_path, std::string class_name = "AppWindow", bool elevated = false);
  SimApp launch(SimProcess process, std::string class_name = "AppWindow");
  // The application copies: its window owns the new clipboard content.
  bool copy(const SimApp& app, const SimClip& clip);
  // Moves the clock; the main thread's jobs run after every step.
  void advance(std::int64_t ms);
  std::size_t run_pending();
  // The main thread is busy for `ms`: the clock moves as in advance(), the
  // jobs posted to the main thread wait.
  void busy_main_thread(std::int64_t ms);

 private:
  std::unique_ptr<World> world_{};
};

}  // namespace kelo::platform::sim
