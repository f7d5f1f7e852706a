#pragma once
// The state of the simulated desktop, shared by its interface objects. One
// mutex guards all of it; callbacks into the program (hooks, handlers, jobs)
// always run with the mutex released.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kelo/platform/sim/sim_desktop.hpp"

namespace kelo::platform::sim {

// One selection of the desktop: the clipboard or the primary selection.
struct SimSelection {
  std::string_view name;  // "clipboard" or "primary": the prefix of its fault names
  SimClip clip{};
  std::uint64_t seq = 1;
  std::optional<WindowId> owner{};
  std::uint64_t reads = 0;  // pastes of its content by windows
  bool program_open = false;
  bool held_elsewhere = false;
  std::optional<std::int64_t> held_until_mono{};  // with held_elsewhere: released at this monotonic time
  std::function<void()> before_open{};
  void bump_seq() { ++seq; }
  std::string put_fault(ClipFormat format) const {
    return std::string(name) + ".put." + std::string(clip_format_name(format));
  }
  std::string read_fault(ClipFormat format) const {
    return std::string(name) + ".read." + std::string(clip_format_name(format));
  }
};

struct World {
  using Process = SimProcess;

  struct Window {
    WindowId id{};
    std::uint32_t pid = 0;
    std::string class_name;
    std::string title;
    Rect rect;
    std::optional<WindowId> parent;
    std::vector<WindowId> children;
    bool visible = true;
    std::optional<WindowId> focus;  // top-level windows: the focused window of its GUI thread
    std::optional<Rect> caret;      // top-level windows: the caret of its GUI thread
    std::optional<SimClip> selection;
    std::vector<KeyEvent> keys;
    std::vector<SimClip> pastes;
    bool shift_insert_primary = false;  // Shift+Insert pastes the primary selection (an X11 terminal)
    std::string shell_label;  // a window of the program's shell
  };

  struct Hook {
    std::uint64_t id = 0;
    std::shared_ptr<KeyHook> fn;
    std::vector<KeyChord> may_swallow;
    std::set<std::uint16_t> swallowing;  // keys whose press this hook swallowed, until released
  };

  struct ShellWindow {
    SimWebWindow state;
    // Who waits to hear that the window is on the screen (when_on_screen).
    std::function<void()> on_screen{};
  };

  struct Tray {
    SimTray view;
    std::function<void(std::string_view)> on_menu;
    bool menu_on_left_click = true;
  };

  World();

  mutable std::mutex mutex;
  ManualClock clock;
  Faults faults;
  std::thread::id main_thread;

  // Processes and windows.
  std::map<std::uint32_t, Process> processes;
  std::uint32_t next_pid = 1200;
  std::uint32_t own_pid = 0;
  std::map<std::string, std::string, std::less<>> links;  // an absolute path and its real file
  std::map<std::uint64_t, Window> windows;
  std::vector<WindowId> z_order;  // top-level windows, front first
  std::uint64_t next_window = 0x10010;
  std::optional<WindowId> foreground;
  std::optional<WindowId> key_focus;  // ahead of the foreground (set_key_focus)
  std::vector<Monitor> monitors;
  Point cursor{960, 540};

  // The clipboard, and the primary selection X11 terminals paste.
  SimSelection board{"clipboard"};
  SimSelection primary{"primary"};

  // Keyboard.
  std::vector<Hook> hooks;  // oldest first
  std::uint64_t next_hook = 1;
  std::set<std::uint16_t> keys_down;
  std::vector<KeyInput> sent;
  InputRights input_rights{.paste = true, .keys = true};

  // System.
  std::map<KnownFolder, std::optional<std::filesystem::path>> folders;
  OsVersionParts os_version_parts{.display_version = "23H2", .build = "22631"};
  bool reduce_transparency = false;
  std::vector<InstalledApp> installed;  // exe as the system lists it
  std::map<std::string, IconImage> icons;
  std::map<std::string, std::string, std::less<>> app_names;
  bool autostart = false;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
  std::vector<SimSystem::ErrorBox> error_boxes;
  std::vector<std::uint8_t> protector_secret;  // 32 bytes
  // The keyring's dialog (SimSystem::ask_at_next_protect): shown at the next
  // protect, waiting while shown, and the test's answer (a refusal or none).
  bool protect_asks = false;
  bool protect_waiting = false;
  std::optional<std::optional<PlatformError>> protect_answer;
  std::condition_variable_any protect_answered;
  bool instance_claimed = false;
  std::string instance_app_id;
  SecondInstanceHandler second_instance;

  // Shell.
  std::deque<std::function<void()>> jobs;
  std::condition_variable jobs_cv;
  std::optional<int> exit_code;
  std::map<std::string, ShellWindow, std::less<>> shell_windows;
  WindowEventHandler window_events;
  AssetResolver assets;
  std::string app_name;
  std::string app_version;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  CommandHandler commands;
  CommandAccess access;
  std::vector<SimEvent> events;
  std::map<std::uint64_t, SimMenuItem> items;
  std::uint64_t next_item = 1;
  std::optional<Tray> tray;
  std::set<std::uint64_t> shortcuts;          // registered by the program
  std::set<std::uint64_t> shortcuts_elsewhere;  // held by other applications
  ShortcutHandler shortcut_handler;
  // The keyboard held after a shortcut's press (see SimShell::press_shortcut):
  // the user's keys typed meanwhile, until the hold ends.
  struct KeyHold {
    std::int64_t until = 0;  // monotonic ms
    std::vector<KeyEvent> keys;
  };
  std::optional<KeyHold> key_hold;
  std::uint64_t shortcut_presses = 0;
  std::uint64_t presses_run_out = 0;  // the presses before a hold that ran out
  bool main_busy = false;             // SimDesktop::busy_main_thread
  // The pages' shared web process: when it ended lately, and since when the
  // pages pause after it ended again and again.
  std::vector<std::int64_t> web_process_ends;
  std::optional<std::int64_t> pages_paused_at;
  std::function<void(bool)> pages_handler;
  std::function<void()> stop_handler;
  std::vector<Notice> notices;                                  // every notice shown, in order
  std::map<std::string, Notice, std::less<>> notices_showing;  // by tag

  // The interface objects the SimDesktop hands out.
  SimClipboard clipboard_api{*this, board};
  SimClipboard primary_api{*this, primary};
  SimWindows windows_api{*this};
  SimInput input_api{*this};
  SimSystem system_api{*this};
  SimShell shell_api{*this};
  std::recursive_mutex delivery;  // one key event at a time through the hooks

  // Helpers; all expect `mutex` held.
  Window* find(WindowId id);
  const Window* find(WindowId id) const;
  WindowId top_level_of(WindowId id) const;
  WindowId new_window_locked(SimWindowOptions options, std::string shell_label = {});
  void close_window_locked(WindowId id);
  // Changes the foreground and posts focus events of the shell's windows.
  void set_foreground_locked(std::optional<WindowId> window);
  void post_locked(std::function<void()> job);
  void post_window_event_locked(const std::string& label, WindowEvent event);
  std::optional<Monitor> monitor_at_locked(Point p) const;
  // The monitor under the window's centre.
  std::optional<Monitor> monitor_of_locked(WindowId window) const;
  // The shell window of that label, shown and wholly on one monitor (at its
  // size when it is not resizable), is on the screen: who waits for that
  // hears it.
  void tell_if_on_screen_locked(std::string_view label);
  bool held_locked(SimSelection& selection);
  // A hold past its bound ends: its keys are dropped, its presses run out.
  void end_overdue_hold_locked();
  // The pages load again once their pause is over: the handler hears it.
  void resume_pages_if_due_locked();
  void post_pages_news_locked(bool available);
};

}  // namespace kelo::platform::sim
