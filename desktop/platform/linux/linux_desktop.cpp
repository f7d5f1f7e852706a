#include "linux_desktop.hpp"

#include <unistd.h>

#include <cstdint>
#include <string>

#include "program_file.hpp"

namespace kelo::platform::linux_desktop {

namespace {
unsigned long xid(WindowId window) { return static_cast<unsigned long>(window); }
WindowId id(unsigned long window) { return static_cast<WindowId>(window); }
std::optional<WindowId> maybe_id(std::optional<unsigned long> window) {
  if (!window || *window == 0) return std::nullopt;
  return id(*window);
}
Rect to_rect(const x11::WindowRect& r) { return {r.x, r.y, r.width, r.height}; }
}  // namespace

LinuxDesktop::LinuxDesktop(std::unique_ptr<x11::X11Windows> windows, x11::X11Clipboard& clipboard,
                           std::shared_ptr<const MonitorSnapshot> monitors)
    : windows_(std::move(windows)), clipboard_(clipboard), monitors_(std::move(monitors)) {}

std::optional<WindowId> LinuxDesktop::foreground_window() { return maybe_id(windows_->active_window()); }

std::optional<WindowId> LinuxDesktop::key_focus_window() { return maybe_id(windows_->focused_client()); }

std::optional<WindowId> LinuxDesktop::clipboard_owner() { return maybe_id(clipboard_.owner_window()); }

std::uint32_t LinuxDesktop::window_process_id(WindowId window) { return windows_->window_pid(xid(window)); }

std::string LinuxDesktop::window_class(WindowId window) { return windows_->window_class(xid(window)); }

std::optional<WindowId> LinuxDesktop::gui_focus(WindowId) { return maybe_id(windows_->input_focus()); }

std::optional<Rect> LinuxDesktop::caret_rect(WindowId) { return std::nullopt; }

std::optional<WindowId> LinuxDesktop::parent(WindowId window) { return maybe_id(windows_->parent(xid(window))); }

std::vector<WindowId> LinuxDesktop::child_windows(WindowId window) {
  std::vector<WindowId> out;
  for (unsigned long w : windows_->children(xid(window))) out.push_back(id(w));
  return out;
}

std::vector<WindowId> LinuxDesktop::top_level_windows() {
  std::vector<WindowId> out;
  for (unsigned long w : windows_->top_level_windows()) out.push_back(id(w));
  return out;
}

bool LinuxDesktop::window_exists(WindowId window) { return windows_->exists(xid(window)); }

bool LinuxDesktop::is_visible(WindowId window) { return windows_->is_shown(xid(window)); }

std::optional<Rect> LinuxDesktop::window_rect(WindowId window) {
  auto r = windows_->rect(xid(window));
  if (!r) return std::nullopt;
  return to_rect(*r);
}

bool LinuxDesktop::focus_window(WindowId window) { return windows_->activate(xid(window)); }

Result<std::vector<Monitor>> LinuxDesktop::monitors() {
  if (monitors_) {
    if (auto seen = monitors_->get(); !seen.empty()) return seen;
  }
  const Rect screen = to_rect(windows_->screen());
  return std::vector<Monitor>{Monitor{screen, screen, 1.0}};
}

std::optional<Monitor> LinuxDesktop::monitor_at(Point point) {
  auto all = monitors();
  if (!all) return std::nullopt;
  for (const Monitor& m : *all) {
    if (m.area.contains(point)) return m;
  }
  return std::nullopt;
}

Result<Point> LinuxDesktop::cursor_position() {
  auto p = windows_->pointer();
  if (!p) return platform_error(ErrorKind::Failed, "the pointer position cannot be read");
  return Point{static_cast<double>(p->first), static_cast<double>(p->second)};
}

std::optional<std::string> LinuxDesktop::process_image_path(std::uint32_t pid) {
  return x11::process_image_path(pid);
}

std::vector<std::string> LinuxDesktop::process_arguments(std::uint32_t pid) { return x11::process_arguments(pid); }

std::optional<std::string> LinuxDesktop::process_name(std::uint32_t pid) { return x11::process_name(pid); }

std::optional<std::string> LinuxDesktop::named_program_path(std::uint32_t pid) {
  const std::optional<std::string> name = x11::process_name(pid);
  if (!name) return std::nullopt;
  const std::optional<std::string> program = named_program_file(x11::process_arguments(pid), *name);
  return program ? linux_desktop::real_file_path(*program) : std::nullopt;
}

std::optional<std::string> LinuxDesktop::real_file_path(std::string_view path) {
  return linux_desktop::real_file_path(path);
}

bool LinuxDesktop::process_uses_library(std::uint32_t pid, std::string_view name_prefix) {
  return libraries_.has(pid, name_prefix);
}

// X11 has no barrier between users' windows: keys reach every client of the
// display, so no receiver is out of reach.
bool LinuxDesktop::is_process_elevated(std::uint32_t) { return false; }

std::uint32_t LinuxDesktop::current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace kelo::platform::linux_desktop
