#pragma once
// Windows and processes of an X11 desktop, read through the window
// manager's EWMH properties, the X-Resource extension and /proc.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelo::platform::x11 {

struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class X11Windows {
 public:
  static std::expected<std::unique_ptr<X11Windows>, std::string> open(const char* display = nullptr);
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  // The window manager's active window; none without a window manager.
  std::optional<unsigned long> active_window();
  // The process of a window: _NET_WM_PID, else the X-Resource client id; 0 when unknown.
  std::uint32_t window_pid(unsigned long window);
  // The class part of WM_CLASS, at most 63 characters.
  std::string window_class(unsigned long window);
  bool exists(unsigned long window);
  bool is_viewable(unsigned long window);
  // Viewable, or minimised (iconic) by the window manager.
  bool is_shown(unsigned long window);
  std::optional<WindowRect> rect(unsigned long window);
  std::optional<unsigned long> parent(unsigned long window);
  std::vector<unsigned long> children(unsigned long window);
  // Managed top-level windows, topmost first (empty without a window manager).
  std::vector<unsigned long> top_level_windows();
  // The window holding the keyboard focus; none when focus is on no window.
  std::optional<unsigned long> input_focus();
  // The client window that is or holds the window with the keyboard focus:
  // where typed keys go, which _NET_ACTIVE_WINDOW names only once the window
  // manager has caught up. That is the managed window (with WM_STATE), or a
  // client embedded in it (a terminal in a tab container): the first window
  // on the way up that names its client (WM_CLASS or _NET_WM_PID) and sits in
  // a window of another X client. None when the focus is on no window or
  // outside every managed window (the window manager's own window).
  std::optional<unsigned long> focused_client();
  // Asks the window manager to activate the managed window that is or holds
  // the window, and gives the window itself the keyboard focus.
  bool activate(unsigned long window);
  std::optional<std::pair<int, int>> pointer();
  WindowRect screen();

  struct Impl;

 private:
  explicit X11Windows(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The executable behind a process id (/proc/PID/exe); none when unreadable.
std::optional<std::string> process_image_path(std::uint32_t pid);
// The arguments of a process (/proc/PID/cmdline), its own name first: at most
// kMaxProcessArguments of them from the first kMaxCommandLineBytes; empty
// when unreadable. An argument cut by that limit is dropped.
inline constexpr std::size_t kMaxCommandLineBytes = 8192;
inline constexpr std::size_t kMaxProcessArguments = 64;
std::vector<std::string> process_arguments(std::uint32_t pid);
// The name a process goes by (/proc/PID/comm: its program's file name, cut
// to 15 bytes, unless it renamed itself), also where its executable cannot
// be read; none when the process cannot be seen (it ended).
std::optional<std::string> process_name(std::uint32_t pid);
// The application id of an executable path: its lower-case file name.
std::string app_id_of_path(const std::string& path);

}  // namespace kelo::platform::x11
