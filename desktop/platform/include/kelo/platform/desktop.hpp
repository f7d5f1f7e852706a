#pragma once
// Windows, focus, monitors, the cursor and processes of the whole desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/platform/error.hpp"
#include "kelo/platform/types.hpp"

namespace kelo::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The window that receives the user's input; none when no window is in front.
  virtual std::optional<WindowId> foreground_window() = 0;
  // The window of the application that typed keys reach now: the top-level
  // window holding the keyboard focus, which the system's foreground window
  // may lag behind (or name none for a moment) while the focus moves, or an
  // application's window embedded in it (a terminal in a tab container).
  // None when the focus is in no application's window.
  virtual std::optional<WindowId> key_focus_window() = 0;
  // The window that owns the clipboard's content; none when it was put there without one.
  virtual std::optional<WindowId> clipboard_owner() = 0;

  // The process of a window; 0 when the window is gone.
  virtual std::uint32_t window_process_id(WindowId window) = 0;
  // The window's class name, at most 63 characters; empty when it cannot be read.
  virtual std::string window_class(WindowId window) = 0;
  // The window that has the keyboard focus on the window's GUI thread (the
  // window itself, one of its children, or none).
  virtual std::optional<WindowId> gui_focus(WindowId window) = 0;
  // The text caret of the window's GUI thread in screen pixels; none without
  // a caret, with an empty one, or when it cannot be converted to the screen.
  virtual std::optional<Rect> caret_rect(WindowId window) = 0;
  virtual std::optional<WindowId> parent(WindowId window) = 0;
  // All descendants of the window, depth first, in the system's order.
  virtual std::vector<WindowId> child_windows(WindowId window) = 0;
  // Top-level windows from the top of the z-order down.
  virtual std::vector<WindowId> top_level_windows() = 0;
  virtual bool window_exists(WindowId window) = 0;
  virtual bool is_visible(WindowId window) = 0;
  // The outer rectangle; none when the window is gone.
  virtual std::optional<Rect> window_rect(WindowId window) = 0;
  // Brings the window's top-level window to the front with the keyboard
  // focus in the window (an embedded application's window gets it itself);
  // false when the system refused.
  virtual bool focus_window(WindowId window) = 0;

  // In the system's order; the first is not necessarily the primary one.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The monitor containing the point; none outside every monitor.
  virtual std::optional<Monitor> monitor_at(Point point) = 0;
  virtual Result<Point> cursor_position() = 0;

  // The full path of a process's executable; none when it cannot be read
  // (a process of another user, one that ended).
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
  // The arguments a process was started with, its own name first; empty when
  // they cannot be read. The process chose them itself: they may name it, never
  // locate anything.
  virtual std::vector<std::string> process_arguments(std::uint32_t pid) = 0;
  // The name the process goes by, also where its executable cannot be read:
  // its own say, like its arguments. None when the process cannot be seen
  // (it ended).
  virtual std::optional<std::string> process_name(std::uint32_t pid) = 0;
  // The real file of the program a process names where its executable cannot
  // be read: its first argument when absolute, else that argument's or its
  // process name looked for in the system's program folders, with every link
  // followed ("x-terminal-emulator" is the terminal it stands for). Its own
  // say, like its arguments: it names the program, nothing is opened or run.
  // None when no such regular file is found.
  virtual std::optional<std::string> named_program_path(std::uint32_t pid) = 0;
  // The real file an absolute path names, every link followed; none for a
  // path that is not absolute or names no regular file.
  virtual std::optional<std::string> real_file_path(std::string_view path) = 0;
  // Whether the process uses a shared library whose file name begins with
  // `name_prefix` ("libvte-2.91"): one it has loaded, or, where that cannot
  // be read (a process of another user), one its program needs by the
  // program's own file. False when neither can be read (a process that ended).
  virtual bool process_uses_library(std::uint32_t pid, std::string_view name_prefix) = 0;
  // Whether the process runs with elevated rights; false when unknown.
  virtual bool is_process_elevated(std::uint32_t pid) = 0;
  virtual std::uint32_t current_process_id() = 0;
};

}  // namespace kelo::platform
