#pragma once
// The platform Desktop on X11. Application ids are the lower-case executable
// names; without a window manager there is no foreground window.

#include <memory>
#include <optional>
#include <string_view>

#include "kelo/platform/desktop.hpp"
#include "loaded_libraries.hpp"
#include "monitor_snapshot.hpp"
#include "x11_clipboard.hpp"
#include "x11_windows.hpp"

namespace kelo::platform::linux_desktop {

class LinuxDesktop final : public Desktop {
 public:
  // `monitors`: the GTK shell's snapshot; without one (or while it is empty)
  // the whole screen is one monitor at scale 1.
  LinuxDesktop(std::unique_ptr<x11::X11Windows> windows, x11::X11Clipboard& clipboard,
               std::shared_ptr<const MonitorSnapshot> monitors = nullptr);

  std::optional<WindowId> foreground_window() override;
  // The client (a window with WM_STATE) holding the X input focus, or
  // holding the focused window inside it.
  std::optional<WindowId> key_focus_window() override;
  std::optional<WindowId> clipboard_owner() override;
  std::uint32_t window_process_id(WindowId window) override;
  std::string window_class(WindowId window) override;
  std::optional<WindowId> gui_focus(WindowId window) override;
  // X11 has no system caret.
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
  std::optional<std::string> real_file_path(std::string_view path) override;
  // From /proc/PID/maps, or for another user's process from its program's file.
  bool process_uses_library(std::uint32_t pid, std::string_view name_prefix) override;
  // Always false: on X11 the keys reach the windows of every user alike.
  bool is_process_elevated(std::uint32_t pid) override;
  std::uint32_t current_process_id() override;

 private:
  std::unique_ptr<x11::X11Windows> windows_;
  x11::X11Clipboard& clipboard_;
  std::shared_ptr<const MonitorSnapshot> monitors_;
  LoadedLibraries libraries_;
};

}  // namespace kelo::platform::linux_desktop
