/*
 * Builds the shared simulated world that every simulated service works on, and the SimDesktop
 * front that owns it and hands out its clipboard, window, input, system, shell and clock views.
 * The World keeps windows keyed by id with parent and child links, a front-to-back z_order, a
 * foreground and a key focus, monitors, selections and a queue of main-thread jobs, all guarded by
 * one mutex; methods ending in _locked expect that mutex to be held. Window events and callbacks
 * are not run in place but posted to the job queue, which drains when the shell pumps it or when
 * the manual clock steps.
 */
#include "kelo/platform/sim/sim_desktop.hpp"

#include <algorithm>

#include "world.hpp"

namespace kelo::platform::sim {

// The simulated program starts as its own process, with one 1920x1080 monitor whose work area
// leaves 40 pixels free at the bottom, and with the known folders unset until a home is given.
World::World() : main_thread(std::this_thread::get_id()) {
  own_pid = 4242;
  processes[own_pid] = Process{R"(C:\Program Files\Kelo\kelo.exe)", false};
  monitors.push_back(Monitor{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, 1.0});
  folders[KnownFolder::RoamingData] = std::nullopt;
  folders[KnownFolder::LocalData] = std::nullopt;
  folders[KnownFolder::Config] = std::nullopt;
}

World::Window* World::find(WindowId id) {
  auto it = windows.find(static_cast<std::uint64_t>(id));
  return it == windows.end() ? nullptr : &it->second;
}

const World::Window* World::find(WindowId id) const {
  auto it = windows.find(static_cast<std::uint64_t>(id));
  return it == windows.end() ? nullptr : &it->second;
}

// Walks parent links up to the top window; a parent that no longer exists stops the walk at the
// last window found, and an unknown id comes back unchanged.
WindowId World::top_level_of(WindowId id) const {
  const Window* w = find(id);
  while (w && w->parent) {
    const Window* up = find(*w->parent);
    if (!up) break;
    w = up;
  }
  return w ? w->id : id;
}

// Ids step by 0x10 from next_window and are never handed out twice. Only a window without a live
// parent gets its own focus and goes to the front of z_order; a child is listed in its parent's
// children instead and stays out of z_order.
WindowId World::new_window_locked(SimWindowOptions options, std::string shell_label) {
  Window w;
  w.id = WindowId{next_window};
  next_window += 0x10;
  w.pid = options.pid;
  w.class_name = std::move(options.class_name);
  w.title = std::move(options.title);
  w.rect = options.rect;
  w.visible = options.visible;
  w.shell_label = std::move(shell_label);
  if (options.parent && find(*options.parent)) {
    w.parent = options.parent;
    find(*options.parent)->children.push_back(w.id);
  } else {
    w.focus = w.id;
    z_order.insert(z_order.begin(), w.id);
  }
  const WindowId id = w.id;
  windows.emplace(static_cast<std::uint64_t>(id), std::move(w));
  return id;
}

void World::close_window_locked(WindowId id) {
  Window* w = find(id);
  if (!w) return;
  // Children close first, over a copy of the list because each child's close removes itself from
  // this list.
  for (WindowId child : std::vector<WindowId>(w->children)) close_window_locked(child);
  w = find(id);
  if (w->parent) {
    if (Window* parent = find(*w->parent)) std::erase(parent->children, id);
  }
  std::erase(z_order, id);
  for (auto& [key, other] : windows) {
    // A window whose focus was the closing one falls back to focusing itself; the closing window's
    // own focus becomes empty.
    if (other.focus == id) other.focus = other.id == id ? std::nullopt : std::optional<WindowId>(other.id);
  }
  for (SimSelection* s : {&board, &primary}) {
    // Selections it owned lose their owner but keep their contents.
    if (s->owner == id) s->owner.reset();
  }
  const bool was_front = foreground == id;
  if (key_focus == id) key_focus.reset();
  windows.erase(static_cast<std::uint64_t>(id));
  // If it was in front, the first visible window in z_order takes the foreground, which posts
  // focus events; with none visible there is no foreground.
  if (was_front) {
    foreground.reset();
    for (WindowId next : z_order) {
      if (find(next)->visible) {
        set_foreground_locked(next);
        break;
      }
    }
  }
}

void World::set_foreground_locked(std::optional<WindowId> window) {
  key_focus.reset();  // the window manager caught up
  // The request is raised to its top-level window and dropped if unknown, so the foreground is set
  // here only to a live top-level window or to nothing.
  if (window) window = top_level_of(*window);
  if (window && !find(*window)) window.reset();
  // Activating the window already in front posts no events.
  if (foreground == window) return;
  const std::optional<WindowId> old = foreground;
  foreground = window;
  if (window) {
    std::erase(z_order, *window);
    z_order.insert(z_order.begin(), *window);
  }
  // FocusLost for the old front is queued before FocusGained for the new one, and only windows
  // built by the shell, which carry a label, report events.
  if (old) {
    if (const Window* w = find(*old); w && !w->shell_label.empty()) {
      post_window_event_locked(w->shell_label, WindowEvent{WindowEventKind::FocusLost});
    }
  }
  if (window) {
    if (const Window* w = find(*window); w && !w->shell_label.empty()) {
      post_window_event_locked(w->shell_label, WindowEvent{WindowEventKind::FocusGained});
    }
  }
}

void World::post_locked(std::function<void()> job) {
  jobs.push_back(std::move(job));
  jobs_cv.notify_all();
}

void World::post_window_event_locked(const std::string& label, WindowEvent event) {
  // The handler is read when the job runs, not when it is posted, and is called outside the lock
  // so it may call back into the world.
  post_locked([this, label, event] {
    WindowEventHandler handler;
    {
      std::lock_guard lock(mutex);
      handler = window_events;
    }
    if (handler) handler(label, event);
  });
}

std::optional<Monitor> World::monitor_at_locked(Point p) const {
  for (const Monitor& m : monitors) {
    // The first monitor whose area contains the point wins, so overlapping monitors resolve by
    // list order.
    if (m.area.contains(p)) return m;
  }
  return std::nullopt;
}

std::optional<Monitor> World::monitor_of_locked(WindowId window) const {
  const Window* w = find(window);
  if (!w) return std::nullopt;
  // A window belongs to the monitor under its centre: a 200x100 window at (1800, 0) has its centre
  // at (1900, 50), which lies on the default 1920x1080 monitor.
  return monitor_at_locked(Point{static_cast<double>(w->rect.x) + w->rect.width / 2.0,
                                 static_cast<double>(w->rect.y) + w->rect.height / 2.0});
}

void World::tell_if_on_screen_locked(std::string_view label) {
  const auto found = shell_windows.find(label);
  // The callback waits while the window is unknown, not yet asked for, or hidden.
  if (found == shell_windows.end() || !found->second.on_screen || !found->second.state.visible) return;
  const SimWebWindow& shown = found->second.state;
  const Window* w = find(shown.native);
  // It also waits while no monitor wholly encloses the native rectangle.
  if (!w || std::ranges::none_of(monitors, [&](const Monitor& m) { return m.area.encloses(w->rect); })) return;
  // A window the user cannot resize counts only at the size it was given.
  if (!shown.options.resizable && (w->rect.width != shown.size.width || w->rect.height != shown.size.height)) return;
  // Taking the callback out with exchange makes it fire at most once.
  post_locked(std::exchange(found->second.on_screen, nullptr));
}

bool World::held_locked(SimSelection& selection) {
  // An expired timed hold is cleared here, on the next check, rather than by a timer.
  if (selection.held_elsewhere && selection.held_until_mono && clock.monotonic_ms() >= *selection.held_until_mono) {
    selection.held_elsewhere = false;
    selection.held_until_mono.reset();
  }
  return selection.held_elsewhere || selection.program_open;
}

void World::end_overdue_hold_locked() {
  // Once the key hold passes its deadline, every press counted so far is marked as run out, so its
  // queued Pressed job reports PressedLate.
  if (!key_hold || clock.monotonic_ms() < key_hold->until) return;
  key_hold.reset();
  presses_run_out = shortcut_presses;
}

// ---- SimDesktop ---------------------------------------------------------

SimDesktop::SimDesktop() : SimDesktop(Options{}) {}

SimDesktop::SimDesktop(Options options) : world_(std::make_unique<World>()) {
  world_->clock.set_wall_ms(options.start_ms);
  // Given a home, roaming data and config share one folder.
  if (options.home) {
    world_->folders[KnownFolder::RoamingData] = *options.home / "AppData" / "Roaming";
    world_->folders[KnownFolder::LocalData] = *options.home / "AppData" / "Local";
    world_->folders[KnownFolder::Config] = *options.home / "AppData" / "Roaming";
  }
  // Every clock step resumes paused pages that are due and drains the job queue, except while
  // busy_main_thread plays a blocked main thread.
  world_->clock.set_step_hook([this] {
    if (world_->main_busy) return;
    {
      std::lock_guard lock(world_->mutex);
      world_->resume_pages_if_due_locked();
    }
    run_pending();
  });
}

// The hook captures this, so it is removed before the world goes away.
SimDesktop::~SimDesktop() { world_->clock.set_step_hook(nullptr); }

Platform SimDesktop::platform() {
  return Platform{clipboard(), windows(), input(), system(), shell(), clock()};
}

SimClipboard& SimDesktop::clipboard() { return world_->clipboard_api; }
SimClipboard& SimDesktop::primary() { return world_->primary_api; }
SimWindows& SimDesktop::windows() { return world_->windows_api; }
SimInput& SimDesktop::input() { return world_->input_api; }
SimSystem& SimDesktop::system() { return world_->system_api; }
SimShell& SimDesktop::shell() { return world_->shell_api; }
ManualClock& SimDesktop::clock() { return world_->clock; }
Faults& SimDesktop::faults() { return world_->faults; }

SimApp SimDesktop::launch(std::string image_path, std::string class_name, bool elevated) {
  return launch(SimProcess{.image_path = std::move(image_path), .elevated = elevated}, std::move(class_name));
}

SimApp SimDesktop::launch(SimProcess process, std::string class_name) {
  SimApp app;
  app.pid = windows().start_process(std::move(process));
  app.window = windows().open_window(SimWindowOptions{.pid = app.pid, .class_name = std::move(class_name)});
  // Launching puts the new app's window in front.
  windows().set_foreground(app.window);
  return app;
}

// The copy is owned by the app's window and is refused while the board is held.
bool SimDesktop::copy(const SimApp& app, const SimClip& clip) { return clipboard().write(clip, app.window); }

void SimDesktop::advance(std::int64_t ms) { world_->clock.advance(ms); }

std::size_t SimDesktop::run_pending() { return shell().run_pending(); }

// Time passes without the step hook running jobs, so posted work waits until the next advance or
// run_pending.
void SimDesktop::busy_main_thread(std::int64_t ms) {
  world_->main_busy = true;
  advance(ms);
  world_->main_busy = false;
}

}  // namespace kelo::platform::sim
