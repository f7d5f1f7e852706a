// The simulated application framework: a main-thread job queue, web windows
// as records (each backed by a native window of the program's process),
// events, commands, schemes, the tray and global shortcuts.
#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "kelo/platform/accelerator.hpp"
#include "kelo/platform/host_commands.hpp"
#include "world.hpp"

namespace kelo::platform::sim {

// Shared by a SimAnswer and its responder; the condition variable lets another thread wait for the
// answer.
struct SimAnswer::State {
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  bool answered = false;
  bool ok = false;
  std::string json;
};

bool SimAnswer::answered() const {
  std::lock_guard lock(state->mutex);
  return state->answered;
}

bool SimAnswer::wait(std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(state->mutex);
  // Waits in real time, not simulated time, and returns whether an answer came.
  return state->cv.wait_for(lock, real_timeout, [&] { return state->answered; });
}

bool SimAnswer::ok() const {
  std::lock_guard lock(state->mutex);
  return state->ok;
}

std::string SimAnswer::json() const {
  std::lock_guard lock(state->mutex);
  return state->json;
}

namespace {

constexpr std::string_view kWebWindowClass = "Kelo WebView Window";

// As on Linux: the fourth end of the pages' web process within a minute
// pauses the pages for a minute.
constexpr std::size_t kMaxWebProcessEnds = 3;
constexpr std::int64_t kWebProcessEndSpanMs = 60'000;

// Fills the shared State; the first resolve or reject is kept and later ones are ignored.
class SimResponder final : public Responder {
 public:
  explicit SimResponder(std::shared_ptr<SimAnswer::State> state) : state_(std::move(state)) {}
  void resolve(std::string json) override { answer(true, std::move(json)); }
  void reject(std::string json) override { answer(false, std::move(json)); }

 private:
  void answer(bool ok, std::string json) {
    std::lock_guard lock(state_->mutex);
    if (state_->answered) return;  // a page hears one answer per call
    state_->answered = true;
    state_->ok = ok;
    state_->json = std::move(json);
    state_->cv.notify_all();
  }
  std::shared_ptr<SimAnswer::State> state_;
};

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only quotes and backslashes gain a backslash: say "hi" becomes "say \"hi\"" with its outer
    // quotes.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

PlatformError no_window(std::string_view label) {
  return PlatformError{ErrorKind::NotFound, "window not found: " + std::string(label)};
}

// Rounds to the nearest pixel; zero, negative and NaN give 0, and values past the 32-bit range are
// capped. 100.4 logical at scale 1.5 is 150.6, which rounds to 151.
std::uint32_t to_physical(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  return v > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

// Positions may be negative; NaN gives 0 and the rest is clamped to int32. -10.25 at scale 2 is
// -20.5, which std::round takes to -21.
std::int32_t to_physical_pos(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// Looks up a shell window and its native window under the world mutex.
#define KELO_SIM_WINDOW(label, fault)                                                 \
  std::lock_guard lock(world_.mutex);                                                 \
  if (auto f = world_.faults.take(fault)) return std::unexpected(*f);                 \
  auto found = world_.shell_windows.find(label);                                      \
  if (found == world_.shell_windows.end()) return std::unexpected(no_window(label)); \
  auto& sw = found->second.state;                                                     \
  [[maybe_unused]] World::Window* native = world_.find(sw.native)

// Jobs run one at a time outside the lock, so a job may post more. The loop returns only when exit
// was asked and the queue is empty, so jobs queued before exit still run.
int SimShell::run() {
  std::unique_lock lock(world_.mutex);
  for (;;) {
    world_.jobs_cv.wait(lock, [&] { return !world_.jobs.empty() || world_.exit_code; });
    if (world_.jobs.empty() && world_.exit_code) return *world_.exit_code;
    auto job = std::move(world_.jobs.front());
    world_.jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

bool SimShell::post_to_main(std::function<void()> job) {
  std::lock_guard lock(world_.mutex);
  // Once an exit code is set no new job is accepted, though jobs already queued still run.
  if (world_.faults.take("shell.post") || world_.exit_code) return false;
  world_.post_locked(std::move(job));
  return true;
}

void SimShell::exit(int code) {
  std::lock_guard lock(world_.mutex);
  // The first exit code wins; the notify wakes run so it can finish.
  if (!world_.exit_code) world_.exit_code = code;
  world_.jobs_cv.notify_all();
}

bool SimShell::on_main_thread() { return std::this_thread::get_id() == world_.main_thread; }

// Drains the queue on the calling thread, including jobs posted by the jobs it runs, and returns
// how many ran.
std::size_t SimShell::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(world_.mutex);
      if (world_.jobs.empty()) return ran;
      job = std::move(world_.jobs.front());
      world_.jobs.pop_front();
    }
    job();
    ++ran;
  }
}

std::optional<int> SimShell::exit_code() const {
  std::lock_guard lock(world_.mutex);
  return world_.exit_code;
}

Result<void> SimShell::build_window(const WebWindowOptions& options) {
  std::lock_guard lock(world_.mutex);
  // Paused pages whose span is over resume first, so a window built after the pause finds them
  // available.
  world_.resume_pages_if_due_locked();
  if (auto fault = world_.faults.take("shell.build_window")) return std::unexpected(*fault);
  if (world_.shell_windows.contains(options.label)) {
    return platform_error(ErrorKind::Failed, "a window with the label `" + options.label + "` already exists");
  }
  // Sizes use the monitor at origin (0, 0), else the first monitor, else a 1920x1080 default.
  Monitor primary = world_.monitors.empty() ? Monitor{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, 1.0}
                                            : world_.monitors.front();
  for (const Monitor& m : world_.monitors) {
    if (m.area.x == 0 && m.area.y == 0) primary = m;
  }
  SimWebWindow state;
  state.options = options;
  state.page = options.page;
  state.title = options.title;
  state.theme = options.theme;
  state.rounded_corners = options.rounded_corners;
  state.visible = options.visible;
  state.size = PhysicalSize{to_physical(options.size.width, primary.scale), to_physical(options.size.height, primary.scale)};
  // Centred: 800x600 logical at scale 1 on a 1920x1080 monitor lands at (560, 240). Otherwise the
  // window sits 100 pixels in from the monitor's corner.
  state.position = options.center
                       ? PhysicalPosition{primary.area.x + static_cast<std::int32_t>((primary.area.width - state.size.width) / 2),
                                          primary.area.y + static_cast<std::int32_t>((primary.area.height - state.size.height) / 2)}
                       : PhysicalPosition{primary.area.x + 100, primary.area.y + 100};
  // The web window gets a native window in the program's own process, tagged with its label so
  // focus changes raise window events for it.
  state.native = world_.new_window_locked(
      SimWindowOptions{.pid = world_.own_pid,
                    .class_name = std::string(kWebWindowClass),
                    .title = options.title,
                    .rect = Rect{state.position.x, state.position.y, state.size.width, state.size.height},
                    .visible = options.visible},
      options.label);
  world_.shell_windows.emplace(options.label, World::ShellWindow{state});
  // Only a visible, focusable window asked to be focused takes the foreground.
  if (options.visible && options.focused && options.focusable) world_.set_foreground_locked(state.native);
  return {};
}

bool SimShell::has_window(std::string_view label) {
  std::lock_guard lock(world_.mutex);
  return world_.shell_windows.contains(label);
}

Result<void> SimShell::show(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.show");
  world_.resume_pages_if_due_locked();
  sw.visible = true;
  if (native) native->visible = true;
  return {};
}

Result<void> SimShell::hide(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.hide");
  found->second.on_screen = nullptr;  // hidden before it showed
  sw.visible = false;
  sw.above_all = false;
  if (native) native->visible = false;
  // Hiding the front window passes the foreground to the next visible window in z_order, or to
  // nothing.
  if (world_.foreground == sw.native) {
    // The system activates the next visible window.
    std::optional<WindowId> next;
    for (WindowId id : world_.z_order) {
      const auto* w = world_.find(id);
      if (id != sw.native && w && w->visible) {
        next = id;
        break;
      }
    }
    world_.set_foreground_locked(next);
  }
  return {};
}

Result<void> SimShell::focus(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.focus");
  world_.resume_pages_if_due_locked();
  // A window that cannot take focus is ignored without an error.
  if (!sw.options.focusable) return {};
  world_.set_foreground_locked(sw.native);
  return {};
}

// Like show, but it marks the window topmost and leaves the foreground alone; show itself leaves
// above_all as it was.
Result<void> SimShell::show_without_focus(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.show");
  world_.resume_pages_if_due_locked();
  sw.visible = true;
  sw.above_all = true;
  if (native) native->visible = true;
  return {};
}

void SimShell::when_on_screen(std::string_view label, std::function<void()> seen) {
  std::lock_guard lock(world_.mutex);
  if (world_.faults.take("shell.on_screen")) return;  // the page never draws it
  auto found = world_.shell_windows.find(label);
  // A hidden or unknown window, or an empty callback, registers nothing; a later callback replaces
  // an earlier one.
  if (found == world_.shell_windows.end() || !found->second.state.visible || !seen) return;
  found->second.on_screen = std::move(seen);
  // The page draws its frame once the pending jobs run: where the window is then counts.
  world_.post_locked([this, label = std::string(label)] {
    std::lock_guard frame(world_.mutex);
    world_.tell_if_on_screen_locked(label);
  });
}

Result<bool> SimShell::is_visible(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.is_visible");
  return sw.visible;
}

// A logical size converts with the scale of the monitor under the window's centre, or 1 when it is
// on none: 400x300 on a 1.25 monitor becomes 500x375. Every size and position change rechecks a
// pending on-screen callback.
Result<void> SimShell::set_size(std::string_view label, LogicalSize size) {
  KELO_SIM_WINDOW(label, "shell.set_size");
  const auto m = world_.monitor_of_locked(sw.native);
  const double scale = m ? m->scale : 1.0;
  sw.size = PhysicalSize{to_physical(size.width, scale), to_physical(size.height, scale)};
  if (native) native->rect = Rect{native->rect.x, native->rect.y, sw.size.width, sw.size.height};
  world_.tell_if_on_screen_locked(label);
  return {};
}

Result<void> SimShell::set_physical_size(std::string_view label, PhysicalSize size) {
  KELO_SIM_WINDOW(label, "shell.set_size");
  sw.size = size;
  if (native) native->rect = Rect{native->rect.x, native->rect.y, size.width, size.height};
  world_.tell_if_on_screen_locked(label);
  return {};
}

Result<PhysicalSize> SimShell::outer_size(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.outer_size");
  return sw.size;
}

Result<void> SimShell::set_position(std::string_view label, LogicalPosition position) {
  KELO_SIM_WINDOW(label, "shell.set_position");
  // A logical position is converted with the scale of the monitor it lands on.
  double scale = 1.0;
  for (const Monitor& m : world_.monitors) {
    // Each monitor is tried with its own scale and the first whose area holds the scaled point
    // decides; with no match the position is used at scale 1.
    const Point p{position.x * m.scale, position.y * m.scale};
    if (m.area.contains(p)) {
      scale = m.scale;
      break;
    }
  }
  sw.position = PhysicalPosition{to_physical_pos(position.x, scale), to_physical_pos(position.y, scale)};
  if (native) native->rect = Rect{sw.position.x, sw.position.y, native->rect.width, native->rect.height};
  world_.tell_if_on_screen_locked(label);
  return {};
}

Result<void> SimShell::set_physical_position(std::string_view label, PhysicalPosition position) {
  KELO_SIM_WINDOW(label, "shell.set_position");
  sw.position = position;
  if (native) native->rect = Rect{position.x, position.y, native->rect.width, native->rect.height};
  world_.tell_if_on_screen_locked(label);
  return {};
}

Result<Monitor> SimShell::current_monitor(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.current_monitor");
  const auto m = world_.monitor_of_locked(sw.native);
  // A window whose centre lies on no monitor has none.
  if (!m) return platform_error(ErrorKind::NotFound, "the window is on no monitor");
  return *m;
}

Result<void> SimShell::set_theme(std::string_view label, WindowTheme theme) {
  KELO_SIM_WINDOW(label, "shell.set_theme");
  sw.theme = theme;
  return {};
}

Result<void> SimShell::set_rounded_corners(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.set_rounded_corners");
  sw.rounded_corners = true;
  return {};
}

std::optional<WindowId> SimShell::native_window(std::string_view label) {
  std::lock_guard lock(world_.mutex);
  auto it = world_.shell_windows.find(label);
  if (it == world_.shell_windows.end()) return std::nullopt;
  return it->second.state.native;
}

void SimShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(world_.mutex);
  world_.window_events = std::move(handler);
}

Result<void> SimShell::set_title(std::string_view label, std::string_view title) {
  KELO_SIM_WINDOW(label, "shell.set_title");
  sw.title = std::string(title);
  if (native) native->title = sw.title;
  return {};
}

Result<void> SimShell::start_dragging(std::string_view label) {
  KELO_SIM_WINDOW(label, "shell.start_dragging");
  ++sw.drags;
  return {};
}

void SimShell::set_app_info(std::string name, std::string version) {
  std::lock_guard lock(world_.mutex);
  world_.app_name = std::move(name);
  world_.app_version = std::move(version);
}

void SimShell::set_assets(AssetResolver resolver) {
  std::lock_guard lock(world_.mutex);
  world_.assets = std::move(resolver);
}

void SimShell::register_scheme(std::string scheme, SchemeHandler handler) {
  std::lock_guard lock(world_.mutex);
  world_.schemes[std::move(scheme)] = std::move(handler);
}

void SimShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(world_.mutex);
  world_.commands = std::move(handler);
}

void SimShell::set_command_access(CommandAccess access) {
  std::lock_guard lock(world_.mutex);
  world_.access = std::move(access);
}

Result<void> SimShell::emit(std::string_view event, std::string_view json_payload) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("shell.emit")) return std::unexpected(*fault);
  world_.events.push_back(SimEvent{"", std::string(event), std::string(json_payload)});
  return {};
}

Result<void> SimShell::emit_to(std::string_view label, std::string_view event, std::string_view json_payload) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("shell.emit")) return std::unexpected(*fault);
  world_.events.push_back(SimEvent{std::string(label), std::string(event), std::string(json_payload)});
  return {};
}

Result<MenuItem> SimShell::create_menu_item(const MenuItemOptions& options) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("shell.create_menu_item")) return std::unexpected(*fault);
  SimMenuItem item;
  item.handle = MenuItem{world_.next_item++};
  item.id = options.id;
  item.kind = options.kind;
  item.text = options.text;
  // Handles count up from next_item. An accelerator that does not parse is dropped rather than
  // refused, and only a Check item can start checked.
  if (options.accelerator && parse_accelerator(*options.accelerator)) item.accelerator = options.accelerator;
  item.enabled = options.enabled;
  item.checked = options.kind == MenuItemKind::Check && options.checked;
  world_.items[static_cast<std::uint64_t>(item.handle)] = item;
  return item.handle;
}

Result<bool> SimShell::create_tray(const TrayOptions& options) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("shell.create_tray")) return std::unexpected(*fault);
  if (world_.tray) return platform_error(ErrorKind::Failed, "the tray icon exists already");
  // Every listed item must exist before anything is stored, so a bad menu leaves no tray.
  for (MenuItem item : options.menu) {
    if (!world_.items.contains(static_cast<std::uint64_t>(item))) {
      return platform_error(ErrorKind::NotFound, "unknown menu item");
    }
  }
  World::Tray tray;
  tray.view.id = options.id;
  tray.view.tooltip = options.tooltip;
  tray.view.icon_png = options.icon_png;
  // The tray menu keeps handles; tray() fills in the current item data from the item table.
  for (MenuItem item : options.menu) tray.view.menu.push_back(SimMenuItem{item});
  tray.on_menu = options.on_menu;
  tray.menu_on_left_click = options.menu_on_left_click;
  world_.tray = std::move(tray);
  // After the tray host fault the tray is still stored, but the result is false.
  return !world_.faults.take("shell.tray_host").has_value();
}

Result<void> SimShell::set_tray_visible(bool visible) {
  std::lock_guard lock(world_.mutex);
  if (!world_.tray) return platform_error(ErrorKind::NotFound, "no tray icon");
  world_.tray->view.visible = visible;
  return {};
}

Result<void> SimShell::set_tray_icon(const Bytes& png) {
  std::lock_guard lock(world_.mutex);
  if (!world_.tray) return platform_error(ErrorKind::NotFound, "no tray icon");
  world_.tray->view.icon_png = png;
  ++world_.tray->view.icon_sets;
  return {};
}

Result<std::vector<MenuItem>> SimShell::menu_items() {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("shell.menu")) return std::unexpected(*fault);
  if (!world_.tray) return platform_error(ErrorKind::NotFound, "no tray menu");
  std::vector<MenuItem> out;
  for (const auto& item : world_.tray->view.menu) out.push_back(item.handle);
  return out;
}

Result<void> SimShell::insert_menu_item(MenuItem item, std::size_t position) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("shell.menu")) return std::unexpected(*fault);
  if (!world_.tray) return platform_error(ErrorKind::NotFound, "no tray menu");
  auto& menu = world_.tray->view.menu;
  // A position equal to the menu's length appends.
  if (!world_.items.contains(static_cast<std::uint64_t>(item)) || position > menu.size()) {
    return platform_error(ErrorKind::Failed, "the item cannot be inserted there");
  }
  menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(position), SimMenuItem{item});
  return {};
}

Result<void> SimShell::remove_menu_item(MenuItem item) {
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("shell.menu")) return std::unexpected(*fault);
  if (!world_.tray) return platform_error(ErrorKind::NotFound, "no tray menu");
  auto& menu = world_.tray->view.menu;
  auto it = std::find_if(menu.begin(), menu.end(), [&](const SimMenuItem& m) { return m.handle == item; });
  if (it == menu.end()) return platform_error(ErrorKind::NotFound, "the item is not in the menu");
  menu.erase(it);
  return {};
}

#define KELO_SIM_ITEM(item)                                                   \
  std::lock_guard lock(world_.mutex);                                         \
  auto found = world_.items.find(static_cast<std::uint64_t>(item));           \
  if (found == world_.items.end()) {                                          \
    return platform_error(ErrorKind::NotFound, "the menu item does not exist"); \
  }                                                                           \
  SimMenuItem& entry = found->second

Result<std::string> SimShell::item_id(MenuItem item) {
  KELO_SIM_ITEM(item);
  return entry.id;
}

Result<std::string> SimShell::item_text(MenuItem item) {
  KELO_SIM_ITEM(item);
  return entry.text;
}

Result<void> SimShell::set_item_text(MenuItem item, std::string_view text) {
  KELO_SIM_ITEM(item);
  entry.text = std::string(text);
  return {};
}

Result<bool> SimShell::item_checked(MenuItem item) {
  KELO_SIM_ITEM(item);
  // Checked state exists only for Check items; asking any other kind is Unsupported.
  if (entry.kind != MenuItemKind::Check) return platform_error(ErrorKind::Unsupported, "not a check item");
  return entry.checked;
}

Result<void> SimShell::set_item_checked(MenuItem item, bool checked) {
  KELO_SIM_ITEM(item);
  if (entry.kind != MenuItemKind::Check) return platform_error(ErrorKind::Unsupported, "not a check item");
  entry.checked = checked;
  return {};
}

bool SimShell::accelerator_parses(std::string_view text) { return parse_accelerator(text).has_value(); }

// The shortcut id is the parsed accelerator's id, so texts that parse to the same accelerator
// share one registration.
Result<ShortcutId> SimShell::parse_shortcut(std::string_view text) {
  auto accelerator = parse_accelerator(text);
  if (!accelerator) return platform_error(ErrorKind::InvalidData, "invalid shortcut: " + std::string(text));
  return ShortcutId{accelerator->id()};
}

bool SimShell::shortcut_registered(ShortcutId shortcut) {
  std::lock_guard lock(world_.mutex);
  return world_.shortcuts.contains(static_cast<std::uint64_t>(shortcut));
}

Result<void> SimShell::register_shortcut(std::string_view text) {
  auto id = parse_shortcut(text);
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(world_.mutex);
  if (auto fault = world_.faults.take("shell.register_shortcut")) return std::unexpected(*fault);
  const auto key = static_cast<std::uint64_t>(*id);
  if (world_.shortcuts.contains(key)) return {};  // holding it already counts as registering it
  // A shortcut taken by hold_shortcut_elsewhere gives Busy.
  if (world_.shortcuts_elsewhere.contains(key)) {
    return platform_error(ErrorKind::Busy, "the hotkey " + std::string(text) + " is used by another application");
  }
  world_.shortcuts.insert(key);
  return {};
}

Result<void> SimShell::unregister_shortcut(std::string_view text) {
  auto id = parse_shortcut(text);
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(world_.mutex);
  // Unregistering a shortcut not held gives NotFound.
  if (world_.shortcuts.erase(static_cast<std::uint64_t>(*id)) == 0) {
    return platform_error(ErrorKind::NotFound, "the hotkey " + std::string(text) + " is not registered");
  }
  return {};
}

Result<void> SimShell::unregister_all_shortcuts() {
  std::lock_guard lock(world_.mutex);
  world_.shortcuts.clear();
  return {};
}

void SimShell::set_shortcut_handler(ShortcutHandler handler) {
  std::lock_guard lock(world_.mutex);
  world_.shortcut_handler = std::move(handler);
}

bool SimShell::pages_available() {
  std::lock_guard lock(world_.mutex);
  world_.resume_pages_if_due_locked();
  return !world_.pages_paused_at;
}

void SimShell::set_pages_handler(std::function<void(bool available)> handler) {
  std::lock_guard lock(world_.mutex);
  world_.pages_handler = std::move(handler);
}

void SimShell::set_stop_handler(std::function<void()> handler) {
  std::lock_guard lock(world_.mutex);
  world_.stop_handler = std::move(handler);
}

void SimShell::show_notice(const Notice& notice, std::function<void(bool shown)> shown) {
  std::lock_guard lock(world_.mutex);
  // A notice fault keeps the notice out of both lists; the callback still hears the result, later,
  // from the job queue. A new notice with a tag already showing replaces the one shown.
  const bool ok = !world_.faults.take("shell.notice");
  if (ok) {
    world_.notices.push_back(notice);
    world_.notices_showing[notice.tag] = notice;
  }
  if (shown) world_.post_locked([shown = std::move(shown), ok] { shown(ok); });
}

void SimShell::withdraw_notice(std::string_view tag) {
  std::lock_guard lock(world_.mutex);
  // An unknown tag is ignored.
  if (auto it = world_.notices_showing.find(tag); it != world_.notices_showing.end()) {
    world_.notices_showing.erase(it);
  }
}

void World::resume_pages_if_due_locked() {
  // Pages resume once a full span has passed since the pause, and a queued job tells the pages
  // handler they are available again.
  if (!pages_paused_at || clock.monotonic_ms() - *pages_paused_at < kWebProcessEndSpanMs) return;
  pages_paused_at.reset();
  post_pages_news_locked(true);
}

void World::post_pages_news_locked(bool available) {
  post_locked([this, available] {
    std::function<void(bool)> handler;
    {
      std::lock_guard lock(mutex);
      // The handler is read when the job runs, so one set after the post still hears the news.
      handler = pages_handler;
    }
    if (handler) handler(available);
  });
}

// ---- scripting ------------------------------------------------------------

void SimShell::end_web_process() {
  std::lock_guard lock(world_.mutex);
  if (world_.pages_paused_at) return;  // no process runs while they pause
  const std::int64_t now = world_.clock.monotonic_ms();
  // Ends older than the span are forgotten before counting. With ends at 0, 10 and 20 seconds, a
  // fourth at 50 seconds makes four in the span and pauses the pages; the same fourth at 70
  // seconds drops the end at 0 and leaves three.
  std::erase_if(world_.web_process_ends, [&](std::int64_t at) { return now - at > kWebProcessEndSpanMs; });
  world_.web_process_ends.push_back(now);
  if (world_.web_process_ends.size() <= kMaxWebProcessEnds) return;  // the pages load again at once
  world_.pages_paused_at = now;
  world_.post_pages_news_locked(false);
}

void SimShell::stop_at_terminal() {
  std::function<void()> handler;
  {
    std::lock_guard lock(world_.mutex);
    handler = world_.stop_handler;
  }
  // The stop handler runs outside the lock, then the queued jobs drain.
  if (handler) handler();
  run_pending();  // as the X11 shell runs them before the stop
}

std::vector<Notice> SimShell::notices() const {
  std::lock_guard lock(world_.mutex);
  return world_.notices;
}

std::vector<Notice> SimShell::notices_showing() const {
  std::lock_guard lock(world_.mutex);
  std::vector<Notice> out;
  for (const auto& [tag, notice] : world_.notices_showing) out.push_back(notice);
  return out;
}

std::optional<SimWebWindow> SimShell::window(std::string_view label) const {
  std::lock_guard lock(world_.mutex);
  auto it = world_.shell_windows.find(label);
  if (it == world_.shell_windows.end()) return std::nullopt;
  return it->second.state;
}

void SimShell::close_window(std::string_view label) {
  std::lock_guard lock(world_.mutex);
  auto it = world_.shell_windows.find(label);
  if (it == world_.shell_windows.end()) return;
  // The label is copied before erasure because the posted Destroyed event needs it. Closing the
  // native window also closes its children and, if it was in front, posts FocusGained for
  // whichever window takes the front.
  const std::string name = it->first;
  const WindowId native = it->second.state.native;
  world_.shell_windows.erase(it);
  world_.close_window_locked(native);
  world_.post_window_event_locked(name, WindowEvent{WindowEventKind::Destroyed});
}

bool SimShell::navigate(std::string_view label, std::string_view url) {
  NavigationRule rule;
  {
    std::lock_guard lock(world_.mutex);
    auto it = world_.shell_windows.find(label);
    if (it == world_.shell_windows.end()) return false;
    rule = it->second.state.options.allow_navigation;
  }
  // The rule runs outside the lock, and a window without a rule refuses every address. The window
  // is looked up again afterwards because it may have closed meanwhile.
  if (!rule || !rule(url)) return false;
  std::lock_guard lock(world_.mutex);
  auto it = world_.shell_windows.find(label);
  if (it == world_.shell_windows.end()) return false;
  it->second.state.page = std::string(url);
  return true;
}

std::vector<SimEvent> SimShell::events() const {
  std::lock_guard lock(world_.mutex);
  return world_.events;
}

std::vector<SimEvent> SimShell::events_named(std::string_view name) const {
  std::lock_guard lock(world_.mutex);
  std::vector<SimEvent> out;
  for (const auto& e : world_.events) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void SimShell::clear_events() {
  std::lock_guard lock(world_.mutex);
  world_.events.clear();
}

// Access is checked first, and a refused call reaches neither host commands nor the handler. Host
// commands are answered here with the app's name and version; every other command goes to the
// handler, whose absence or false return rejects the call as not found. The returned SimAnswer
// shares its state with the responder, so a handler may answer later.
SimAnswer SimShell::invoke(std::string_view label, std::string_view command, std::string args_json) {
  SimAnswer answer{std::make_shared<SimAnswer::State>()};
  auto responder = std::make_shared<SimResponder>(answer.state);
  CommandHandler handler;
  CommandAccess access;
  {
    std::lock_guard lock(world_.mutex);
    handler = world_.commands;
    access = world_.access;
  }
  if (access && !access(label, command)) {
    responder->reject(json_string(std::string(command) + " not allowed on window " + std::string(label)));
    return answer;
  }
  if (is_host_command(command)) {
    std::string name, version;
    {
      std::lock_guard lock(world_.mutex);
      name = world_.app_name;
      version = world_.app_version;
    }
    const std::string window(label);
    const std::optional<std::string> args(std::move(args_json));
    // The title and drag actions call this shell's own set_title and start_dragging for the
    // calling window, so their fault names and window lookup apply.
    const auto reply = answer_host_command(
        command, args,
        HostActions{name, version, [&](std::string_view title) { return set_title(window, title); },
                    [&] { return start_dragging(window); }});
    if (reply->ok) responder->resolve(reply->json);
    else responder->reject(reply->json);
    return answer;
  }
  Invocation invocation{std::string(command), std::string(label), std::move(args_json), {}};
  if (!handler || !handler(std::move(invocation), responder)) {
    responder->reject(json_string("command " + std::string(command) + " not found"));
  }
  return answer;
}

SchemeResponse SimShell::request(std::string_view scheme, std::string_view address) {
  SchemeHandler handler;
  {
    std::lock_guard lock(world_.mutex);
    auto it = world_.schemes.find(scheme);
    if (it == world_.schemes.end()) return SchemeResponse::not_found();
    handler = it->second;
  }
  SchemeRequest request;
  // The address splits at the first question mark: img/a.png?x=1 gives the path /img/a.png and the
  // query x=1; a path without a leading slash gains one.
  const auto q = address.find('?');
  const std::string_view path = address.substr(0, q);
  if (!path.starts_with('/')) request.path.push_back('/');
  request.path.append(path);
  if (q != std::string_view::npos) request.query = std::string(address.substr(q + 1));
  return handler(request);
}

std::optional<Asset> SimShell::asset(std::string_view path) const {
  AssetResolver resolver;
  {
    std::lock_guard lock(world_.mutex);
    resolver = world_.assets;
  }
  // Without a resolver no asset exists.
  if (!resolver) return std::nullopt;
  return resolver(path);
}

std::optional<SimTray> SimShell::tray() const {
  std::lock_guard lock(world_.mutex);
  if (!world_.tray) return std::nullopt;
  // Copies the tray and refreshes each menu entry from the item table, so text or checked changes
  // made after insertion show.
  SimTray view = world_.tray->view;
  for (auto& item : view.menu) {
    auto it = world_.items.find(static_cast<std::uint64_t>(item.handle));
    if (it != world_.items.end()) item = it->second;
  }
  return view;
}

bool SimShell::click_menu(std::string_view item_id) {
  std::lock_guard lock(world_.mutex);
  if (!world_.tray) return false;
  for (const auto& in_menu : world_.tray->view.menu) {
    auto it = world_.items.find(static_cast<std::uint64_t>(in_menu.handle));
    // The first menu entry with that id counts, separators skipped; a disabled item ends the
    // search with false. A check item toggles at once, while on_menu runs later from the job
    // queue.
    if (it == world_.items.end() || it->second.id != item_id || it->second.kind == MenuItemKind::Separator) {
      continue;
    }
    if (!it->second.enabled) return false;
    if (it->second.kind == MenuItemKind::Check) it->second.checked = !it->second.checked;
    auto on_menu = world_.tray->on_menu;
    world_.post_locked([on_menu, id = std::string(item_id)] {
      if (on_menu) on_menu(id);
    });
    return true;
  }
  return false;
}

void SimShell::hold_shortcut_elsewhere(std::string_view text) {
  auto accelerator = parse_accelerator(text);
  if (!accelerator) return;
  std::lock_guard lock(world_.mutex);
  // Text that does not parse is ignored.
  world_.shortcuts_elsewhere.insert(accelerator->id());
}

bool SimShell::press_shortcut(std::string_view text) {
  auto accelerator = parse_accelerator(text);
  if (!accelerator) return false;
  std::lock_guard lock(world_.mutex);
  const std::uint64_t key = accelerator->id();
  // Each press of a registered shortcut gets a number and posts a Pressed job, then a Released
  // job. The first press opens a key hold lasting kShortcutHoldMs that parks real keystrokes; a
  // timely Pressed ends the hold after its handler runs, so the parked keys reach whatever window
  // the handler brought to front.
  if (!world_.shortcuts.contains(key)) return false;
  world_.end_overdue_hold_locked();
  const std::uint64_t press = ++world_.shortcut_presses;
  if (!world_.key_hold) world_.key_hold = World::KeyHold{world_.clock.monotonic_ms() + kShortcutHoldMs, {}};
  for (ShortcutState state : {ShortcutState::Pressed, ShortcutState::Released}) {
    world_.post_locked([this, key, state, press] {
      ShortcutHandler handler;
      ShortcutState told = state;
      {
        std::lock_guard inner(world_.mutex);
        world_.end_overdue_hold_locked();
        // Two presses while the hold is open, then the hold expires: presses_run_out becomes 2, so
        // both queued Pressed jobs report PressedLate and neither ends a hold.
        if (state == ShortcutState::Pressed && press <= world_.presses_run_out) told = ShortcutState::PressedLate;
        handler = world_.shortcut_handler;
      }
      if (handler) handler(ShortcutId{key}, told);
      if (told == ShortcutState::Pressed) end_hold();
    });
  }
  return true;
}

// The keys held since the press reach the window in front now: the one the
// handler focused, else the one the user left.
void SimShell::end_hold() {
  std::lock_guard lock(world_.mutex);
  world_.end_overdue_hold_locked();
  if (!world_.key_hold) return;
  std::vector<KeyEvent> keys = std::move(world_.key_hold->keys);
  world_.key_hold.reset();
  // Without a front window the parked keys are dropped.
  if (!world_.foreground) return;
  if (World::Window* front = world_.find(*world_.foreground)) {
    front->keys.insert(front->keys.end(), keys.begin(), keys.end());
  }
}

std::vector<ShortcutId> SimShell::registered_shortcuts() const {
  std::lock_guard lock(world_.mutex);
  std::vector<ShortcutId> out;
  for (std::uint64_t key : world_.shortcuts) out.push_back(ShortcutId{key});
  return out;
}

}  // namespace kelo::platform::sim
