// Simulated windows, focus, monitors, the cursor and processes.
#include <algorithm>

#include "world.hpp"

namespace kelo::platform::sim {

namespace {

// Windows reads class names into 64 UTF-16 units: at most 63 characters.
std::string cut_class_name(const std::string& name) {
  // Counts UTF-16 units by visiting only lead bytes; continuation bytes (10xxxxxx) add nothing.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c & 0xC0) != 0x80) {
      // A character outside the BMP takes two units.
      const std::size_t units = c >= 0xF0 ? 2 : 1;
      // Cuts at the lead byte that would pass 63 units, so a character is never split: 62 BMP
      // characters followed by an emoji give 62 + 2 = 64 > 63 and return just the 62.
      if (chars + units > 63) return name.substr(0, i);
      chars += units;
    }
  }
  return name;
}

}  // namespace

std::optional<WindowId> SimWindows::foreground_window() {
  std::lock_guard lock(world_.mutex);
  return world_.foreground;
}

std::optional<WindowId> SimWindows::key_focus_window() {
  std::lock_guard lock(world_.mutex);
  // A key focus set by set_key_focus wins over the foreground until it is cleared with nullopt.
  return world_.key_focus ? world_.key_focus : world_.foreground;
}

std::optional<WindowId> SimWindows::clipboard_owner() {
  std::lock_guard lock(world_.mutex);
  return world_.board.owner;
}

std::uint32_t SimWindows::window_process_id(WindowId window) {
  std::lock_guard lock(world_.mutex);
  const auto* w = world_.find(window);
  return w ? w->pid : 0;
}

std::string SimWindows::window_class(WindowId window) {
  std::lock_guard lock(world_.mutex);
  const auto* w = world_.find(window);
  // An unknown window gives an empty class name.
  return w ? cut_class_name(w->class_name) : std::string();
}

std::optional<WindowId> SimWindows::gui_focus(WindowId window) {
  std::lock_guard lock(world_.mutex);
  // Focus and caret are kept only on the top-level window, so any child resolves to its top-level
  // ancestor first.
  const auto* top = world_.find(world_.top_level_of(window));
  if (!top) return std::nullopt;
  return top->focus;
}

std::optional<Rect> SimWindows::caret_rect(WindowId window) {
  std::lock_guard lock(world_.mutex);
  const auto* top = world_.find(world_.top_level_of(window));
  // A caret of zero height counts as no caret.
  if (!top || !top->caret || top->caret->height == 0) return std::nullopt;
  return top->caret;
}

std::optional<WindowId> SimWindows::parent(WindowId window) {
  std::lock_guard lock(world_.mutex);
  const auto* w = world_.find(window);
  return w ? w->parent : std::nullopt;
}

std::vector<WindowId> SimWindows::child_windows(WindowId window) {
  std::lock_guard lock(world_.mutex);
  std::vector<WindowId> out;
  // Walks depth first and records each child before its own children, so the result holds every
  // descendant, not just direct children; an unknown window gives an empty list.
  const auto walk = [&](const auto& self, WindowId id) -> void {
    const auto* w = world_.find(id);
    if (!w) return;
    for (WindowId child : w->children) {
      out.push_back(child);
      self(self, child);
    }
  };
  walk(walk, window);
  return out;
}

std::vector<WindowId> SimWindows::top_level_windows() {
  std::lock_guard lock(world_.mutex);
  // A copy of the top-level windows, front first.
  return world_.z_order;
}

bool SimWindows::window_exists(WindowId window) {
  std::lock_guard lock(world_.mutex);
  return world_.find(window) != nullptr;
}

bool SimWindows::is_visible(WindowId window) {
  std::lock_guard lock(world_.mutex);
  const auto* w = world_.find(window);
  return w && w->visible;
}

std::optional<Rect> SimWindows::window_rect(WindowId window) {
  std::lock_guard lock(world_.mutex);
  const auto* w = world_.find(window);
  if (!w) return std::nullopt;
  return w->rect;
}

bool SimWindows::focus_window(WindowId window) {
  std::lock_guard lock(world_.mutex);
  // take consumes an armed fault, so the injected failure hits this call and returns false before
  // the window is checked.
  if (world_.faults.take("desktop.focus_window")) return false;
  if (!world_.find(window)) return false;
  // Besides moving the foreground, this posts focus events to the shell's windows.
  world_.set_foreground_locked(window);
  return true;
}

Result<std::vector<Monitor>> SimWindows::monitors() {
  std::lock_guard lock(world_.mutex);
  // An armed fault comes back as the error instead of the monitor list.
  if (auto fault = world_.faults.take("desktop.monitors")) return std::unexpected(*fault);
  return world_.monitors;
}

std::optional<Monitor> SimWindows::monitor_at(Point point) {
  std::lock_guard lock(world_.mutex);
  return world_.monitor_at_locked(point);
}

Result<Point> SimWindows::cursor_position() {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("desktop.cursor")) return std::unexpected(*fault);
  return world_.cursor;
}

std::optional<std::string> SimWindows::process_image_path(std::uint32_t pid) {
  std::lock_guard lock(world_.mutex);
  // An injected fault looks the same as an unknown pid; a known process may also have no image
  // path.
  if (world_.faults.take("desktop.image_path")) return std::nullopt;
  auto it = world_.processes.find(pid);
  if (it == world_.processes.end()) return std::nullopt;
  return it->second.image_path;
}

std::vector<std::string> SimWindows::process_arguments(std::uint32_t pid) {
  std::lock_guard lock(world_.mutex);
  auto it = world_.processes.find(pid);
  if (it == world_.processes.end()) return {};
  return it->second.arguments;
}

std::optional<std::string> SimWindows::process_name(std::uint32_t pid) {
  std::lock_guard lock(world_.mutex);
  auto it = world_.processes.find(pid);
  if (it == world_.processes.end()) return std::nullopt;
  return it->second.name;
}

std::optional<std::string> SimWindows::named_program_path(std::uint32_t pid) {
  std::lock_guard lock(world_.mutex);
  auto it = world_.processes.find(pid);
  if (it == world_.processes.end()) return std::nullopt;
  return it->second.program_file;
}

std::optional<std::string> SimWindows::real_file_path(std::string_view path) {
  std::lock_guard lock(world_.mutex);
  // Only absolute paths resolve. A link is looked up once and not followed further: after
  // set_link("/a", "/b"), "/a" gives "/b" and "/c" gives "/c".
  if (!path.starts_with('/')) return std::nullopt;
  if (auto it = world_.links.find(path); it != world_.links.end()) return it->second;
  return std::string(path);
}

bool SimWindows::process_uses_library(std::uint32_t pid, std::string_view name_prefix) {
  std::lock_guard lock(world_.mutex);
  auto it = world_.processes.find(pid);
  if (it == world_.processes.end()) return false;
  // Matches library names by prefix, not by whole name.
  return std::ranges::any_of(it->second.libraries,
                             [&](const std::string& library) { return library.starts_with(name_prefix); });
}

bool SimWindows::is_process_elevated(std::uint32_t pid) {
  std::lock_guard lock(world_.mutex);
  auto it = world_.processes.find(pid);
  return it != world_.processes.end() && it->second.elevated;
}

std::uint32_t SimWindows::current_process_id() {
  std::lock_guard lock(world_.mutex);
  return world_.own_pid;
}

std::uint32_t SimWindows::start_process(SimProcess process) {
  std::lock_guard lock(world_.mutex);
  // Each start takes the next pid, and pids advance by 4, so the first two starts get 1200 and
  // 1204 when next_pid is still at its initial value.
  const std::uint32_t pid = world_.next_pid;
  world_.next_pid += 4;
  world_.processes[pid] = std::move(process);
  return pid;
}

void SimWindows::end_process(std::uint32_t pid) {
  std::lock_guard lock(world_.mutex);
  std::vector<WindowId> doomed;
  for (const auto& [key, w] : world_.windows) {
    // Only top-level windows of the process are gathered; all of them are collected before any is
    // closed, so the walk over windows is not mixed with the closing.
    if (w.pid == pid && !w.parent) doomed.push_back(w.id);
  }
  for (WindowId id : doomed) world_.close_window_locked(id);
  // The process record goes only after its windows are closed.
  world_.processes.erase(pid);
}

void SimWindows::set_elevated(std::uint32_t pid, bool elevated) {
  std::lock_guard lock(world_.mutex);
  if (auto it = world_.processes.find(pid); it != world_.processes.end()) it->second.elevated = elevated;
}

void SimWindows::set_link(std::string path, std::string target) {
  std::lock_guard lock(world_.mutex);
  world_.links.insert_or_assign(std::move(path), std::move(target));
}

void SimWindows::set_image_path(std::uint32_t pid, std::optional<std::string> path) {
  std::lock_guard lock(world_.mutex);
  if (auto it = world_.processes.find(pid); it != world_.processes.end()) it->second.image_path = std::move(path);
}

// Returns the same value as current_process_id.
std::uint32_t SimWindows::own_pid() const {
  std::lock_guard lock(world_.mutex);
  return world_.own_pid;
}

WindowId SimWindows::open_window(SimWindowOptions options) {
  std::lock_guard lock(world_.mutex);
  return world_.new_window_locked(std::move(options));
}

void SimWindows::close_window(WindowId window) {
  std::lock_guard lock(world_.mutex);
  world_.close_window_locked(window);
}

void SimWindows::set_foreground(std::optional<WindowId> window) {
  std::lock_guard lock(world_.mutex);
  world_.set_foreground_locked(window);
}

void SimWindows::set_key_focus(std::optional<WindowId> window) {
  std::lock_guard lock(world_.mutex);
  world_.key_focus = window;
}

void SimWindows::set_gui_focus(WindowId window, std::optional<WindowId> focus) {
  std::lock_guard lock(world_.mutex);
  if (auto* top = world_.find(world_.top_level_of(window))) top->focus = focus;
}

void SimWindows::set_caret(WindowId window, std::optional<Rect> caret) {
  std::lock_guard lock(world_.mutex);
  if (auto* top = world_.find(world_.top_level_of(window))) top->caret = caret;
}

void SimWindows::set_visible(WindowId window, bool visible) {
  std::lock_guard lock(world_.mutex);
  if (auto* w = world_.find(window)) w->visible = visible;
}

void SimWindows::set_rect(WindowId window, Rect rect) {
  std::lock_guard lock(world_.mutex);
  auto* w = world_.find(window);
  if (!w) return;
  w->rect = rect;
  // A new rect may leave the window wholly on one monitor, so anyone waiting for it to be on
  // screen is checked.
  world_.tell_if_on_screen_locked(w->shell_label);
}

void SimWindows::set_selection(WindowId window, SimClip clip) {
  std::lock_guard lock(world_.mutex);
  // The selection, like keys and pastes, lives on the top-level window.
  if (auto* w = world_.find(world_.top_level_of(window))) w->selection = std::move(clip);
}

std::vector<KeyEvent> SimWindows::keys_received(WindowId window) const {
  std::lock_guard lock(world_.mutex);
  const auto* w = world_.find(world_.top_level_of(window));
  // An unknown window gives an empty list.
  return w ? w->keys : std::vector<KeyEvent>{};
}

std::vector<SimClip> SimWindows::pastes(WindowId window) const {
  std::lock_guard lock(world_.mutex);
  const auto* w = world_.find(world_.top_level_of(window));
  return w ? w->pastes : std::vector<SimClip>{};
}

void SimWindows::set_shift_insert_primary(WindowId window, bool on) {
  std::lock_guard lock(world_.mutex);
  if (auto* w = world_.find(world_.top_level_of(window))) w->shift_insert_primary = on;
}

void SimWindows::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(world_.mutex);
  // Records the scale of the monitor under each shell window's centre before the swap, with 0.0
  // when its centre is on no monitor.
  std::vector<std::pair<std::string, double>> before;
  for (const auto& [label, sw] : world_.shell_windows) {
    auto m = world_.monitor_of_locked(sw.state.native);
    before.emplace_back(label, m ? m->scale : 0.0);
  }
  world_.monitors = std::move(monitors);
  for (const auto& [label, old_scale] : before) {
    // The label is taken from the same map under the same lock, so the lookup finds it.
    auto m = world_.monitor_of_locked(world_.shell_windows.find(label)->second.state.native);
    // Example: a window on a 1.0 monitor that now lies on a 1.5 monitor gets ScaleChanged with
    // 1.5. A window whose centre is now on no monitor gets no event.
    if (m && m->scale != old_scale) {
      world_.post_window_event_locked(label, WindowEvent{WindowEventKind::ScaleChanged, m->scale});
    }
    // Every shell window is checked again, whether or not its scale changed.
    world_.tell_if_on_screen_locked(label);
  }
}

void SimWindows::set_cursor(Point point) {
  std::lock_guard lock(world_.mutex);
  world_.cursor = point;
}

}  // namespace kelo::platform::sim
