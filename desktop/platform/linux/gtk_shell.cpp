/*
 * Implements the platform shell on GTK, owning the monitors, schemes, tray, windows, page bridge,
 * notices and compositing watch. Window, tray and settings calls may come from any thread. They
 * run on the main thread through on_main, which waits for their result. Events, notices,
 * withdrawals and page calls are posted instead, without waiting. Global shortcuts go through
 * x11::KeyGrabs. The grab thread posts each press to the loop, and keys typed right after a press
 * are held and then delivered to the window the shortcut presented. That delivery happens once the
 * window has the focus, tracked through keys_for_, keys_into_ and keys_.
 */
#include "gtk_shell.hpp"

#include "kelo/platform/accelerator.hpp"

namespace kelo::platform::linux_desktop {

namespace {
// The result of every shortcut call when KeyGrabs could not be opened.
std::unexpected<PlatformError> no_grabs() {
  return platform_error(ErrorKind::Unsupported, "global shortcuts are not available on this display");
}
// A text that parses and names a key X knows.
std::optional<Accelerator> parse_x_shortcut(std::string_view text) {
  auto accelerator = parse_accelerator(text);
  // A keysym of 0 means X has no key for the code, so the shortcut could never be grabbed.
  if (!accelerator || x11::keysym_of(accelerator->code) == 0) return std::nullopt;
  return accelerator;
}
std::unexpected<PlatformError> invalid_shortcut(std::string_view text) {
  return platform_error(ErrorKind::InvalidData, "invalid shortcut: " + std::string(text));
}
std::unexpected<PlatformError> loop_ended() {
  return platform_error(ErrorKind::Failed, "the event loop has ended");
}
}  // namespace

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::open(Clock* clock) {
  // Without GTK there is no shell. A failure to open KeyGrabs is not fatal: the shell runs with
  // null grabs, and the shortcut calls report no_grabs.
  if (auto ready = GtkLoop::init(); !ready) return std::unexpected(ready.error());
  auto grabs = x11::KeyGrabs::open();
  return std::unique_ptr<GtkShell>(
      new GtkShell(grabs ? std::shared_ptr<x11::KeyGrabs>(std::move(*grabs)) : nullptr, clock));
}

GtkShell::GtkShell(std::shared_ptr<x11::KeyGrabs> grabs, Clock* clock)
    : clock_(clock ? *clock : system_clock_),
      monitors_(std::make_unique<GtkMonitors>(gdk_display_get_default())),
      schemes_(std::make_unique<WebSchemes>(loop_)),
      tray_(std::make_unique<GtkTray>(std::filesystem::path(g_get_user_runtime_dir()) / "kelo")),
      grabs_(std::move(grabs)) {
  // Pages post only once the loop runs, when the bridge exists.
  windows_ = std::make_unique<GtkWindows>(
      schemes_->context(), [this](WebWindow& window, std::string text) { bridge_->receive(window, text); }, clock_);
  notices_ = std::make_unique<GtkNotices>();
  bridge_ = std::make_unique<WebBridge>(loop_, *windows_);
  // The initial state is applied by hand on the next line. The callback covers later changes:
  // opaque windows when nothing composites.
  compositing_ = std::make_unique<CompositingWatch>([this](bool composited) { windows_->set_opaque(!composited); });
  windows_->set_opaque(!compositing_->composited());
  if (grabs_) {
    // The press number is read when the grab reports the key, not when the loop runs the job. That
    // lets on_shortcut ask whether this particular press outlasted its hold.
    grab_owner_ = grabs_->add_owner(
        [this](const Accelerator& key, ShortcutState state, unsigned long) {
          (void)loop_.post([this, id = ShortcutId{key.id()}, state, press = grabs_->presses()] {
            on_shortcut(id, state, press);
          });
        },
        /*holds_keys=*/true);
  }
  windows_->set_focus_hooks(
      [this](const std::string& label) {
        // Only the window that the last shortcut presented takes the held keys. Focus on any other
        // window leaves them held.
        if (keys_for_ != label) return;
        keys_for_.reset();
        // Let go now: GDK hears of the focus only once the keyboard is free,
        // unless it gave the window the focus already (the pointer's focus,
        // while the X focus was on the root): then no focus change follows.
        auto keys = grabs_->release_held_keys(/*replay=*/false);
        // Otherwise the keys wait for the second hook, when GTK hears of the focus.
        if (windows_->has_focus(label)) return windows_->type_keys(label, keys);
        keys_ = std::move(keys);
        keys_into_ = label;
      },
      [this](const std::string& label) {
        // Types the keys parked by the first hook, in their order, once GTK knows the window has
        // the focus.
        if (keys_into_ != label) return;
        keys_into_.reset();
        windows_->type_keys(label, std::exchange(keys_, {}));
      });
}

GtkShell::~GtkShell() {
  // The stop hook goes first because its calls capture this and use the loop. Grabs are released
  // next so that no further shortcut jobs are posted. Then the bridge goes before the windows it
  // refers to, and the windows go before the schemes whose context they use.
  stop_hook_.reset();
  if (grabs_) grabs_->ungrab_all(grab_owner_);
  tray_.reset();
  compositing_.reset();
  notices_.reset();
  bridge_.reset();
  windows_.reset();
  schemes_.reset();
}

template <class T>
Result<T> GtkShell::on_main(std::function<Result<T>()> job) {
  // The result is an optional because Result<T> is built only by the job. The lambda can capture
  // by reference because call() returns only after the job has run or the loop has ended.
  std::optional<Result<T>> out;
  if (!loop_.call([&] { out.emplace(job()); })) return loop_ended();
  return std::move(*out);
}

int GtkShell::run() { return loop_.run(); }
bool GtkShell::post_to_main(std::function<void()> job) { return loop_.post(std::move(job)); }
void GtkShell::exit(int code) { loop_.exit(code); }
bool GtkShell::on_main_thread() { return loop_.on_main_thread(); }

Result<void> GtkShell::build_window(const WebWindowOptions& options) {
  return on_main<void>([&] { return windows_->build(options); });
}

bool GtkShell::has_window(std::string_view label) {
  // A loop that has ended reads as no window.
  return on_main<bool>([&]() -> Result<bool> { return windows_->find(label) != nullptr; }).value_or(false);
}

// The method call is pasted after windows_-> and then runs on the main thread.
#define KELO_ON_MAIN(T, call) return on_main<T>([&] { return windows_->call; })

Result<void> GtkShell::show(std::string_view label) { KELO_ON_MAIN(void, show(label)); }
Result<void> GtkShell::hide(std::string_view label) { KELO_ON_MAIN(void, hide(label)); }
Result<void> GtkShell::focus(std::string_view label) { KELO_ON_MAIN(void, focus(label)); }
Result<void> GtkShell::show_without_focus(std::string_view label) { KELO_ON_MAIN(void, show_without_focus(label)); }
void GtkShell::when_on_screen(std::string_view label, std::function<void()> seen) {
  (void)on_main<void>([&]() -> Result<void> {
    windows_->when_on_screen(label, std::move(seen));
    return {};
  });
}
Result<bool> GtkShell::is_visible(std::string_view label) { KELO_ON_MAIN(bool, is_visible(label)); }
Result<void> GtkShell::set_size(std::string_view label, LogicalSize size) { KELO_ON_MAIN(void, set_size(label, size)); }
Result<void> GtkShell::set_physical_size(std::string_view label, PhysicalSize size) {
  KELO_ON_MAIN(void, set_physical_size(label, size));
}
Result<PhysicalSize> GtkShell::outer_size(std::string_view label) { KELO_ON_MAIN(PhysicalSize, outer_size(label)); }
Result<void> GtkShell::set_position(std::string_view label, LogicalPosition position) {
  KELO_ON_MAIN(void, set_position(label, position));
}
Result<void> GtkShell::set_physical_position(std::string_view label, PhysicalPosition position) {
  KELO_ON_MAIN(void, set_physical_position(label, position));
}
Result<Monitor> GtkShell::current_monitor(std::string_view label) { KELO_ON_MAIN(Monitor, current_monitor(label)); }
Result<void> GtkShell::set_title(std::string_view label, std::string_view title) {
  KELO_ON_MAIN(void, set_title(label, title));
}
Result<void> GtkShell::start_dragging(std::string_view label) { KELO_ON_MAIN(void, start_dragging(label)); }

Result<void> GtkShell::set_theme(std::string_view label, WindowTheme theme) {
  return on_main<void>([&]() -> Result<void> {
    // The label is only checked for existence: the theme itself goes to windows_ as a whole.
    if (auto found = windows_->get(label); !found) return std::unexpected(found.error());
    windows_->set_theme(theme);
    return {};
  });
}

// The X11 desktop has no rounded-corner preference: nothing to ask for.
Result<void> GtkShell::set_rounded_corners(std::string_view label) {
  return on_main<void>([&]() -> Result<void> {
    if (auto found = windows_->get(label); !found) return std::unexpected(found.error());
    return {};
  });
}

std::optional<WindowId> GtkShell::native_window(std::string_view label) {
  // Both an error and an ended loop give no window id.
  return on_main<std::optional<WindowId>>([&]() -> Result<std::optional<WindowId>> {
           return windows_->native_window(label);
         })
      .value_or(std::nullopt);
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) {
  (void)on_main<void>([&]() -> Result<void> {
    windows_->set_event_handler(std::move(handler));
    return {};
  });
}

void GtkShell::set_app_info(std::string name, std::string version) {
  (void)on_main<void>([&]() -> Result<void> {
    notices_->set_app_name(name);
    return {};
  });
  // The bridge gets the name and version directly on the calling thread, not through the loop.
  bridge_->set_app_info(std::move(name), std::move(version));
}
void GtkShell::set_assets(AssetResolver resolver) { schemes_->set_assets(std::move(resolver)); }

void GtkShell::register_scheme(std::string scheme, SchemeHandler handler) {
  (void)on_main<void>([&]() -> Result<void> {
    schemes_->register_scheme(scheme, std::move(handler));
    return {};
  });
}

void GtkShell::set_command_handler(CommandHandler handler) { bridge_->set_command_handler(std::move(handler)); }
void GtkShell::set_command_access(CommandAccess access) { bridge_->set_command_access(std::move(access)); }

// From other threads events are posted without waiting: a worker never
// waits for the main thread just to tell the pages something.
Result<void> GtkShell::emit(std::string_view event, std::string_view json_payload) {
  // On the main thread the bridge's result comes back. From another thread the texts are copied
  // into the job, and a later bridge error is dropped. The only error then is an ended loop.
  if (loop_.on_main_thread()) return bridge_->emit(std::nullopt, event, json_payload);
  if (!loop_.post([this, event = std::string(event), payload = std::string(json_payload)] {
        (void)bridge_->emit(std::nullopt, event, payload);
      })) {
    return loop_ended();
  }
  return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, std::string_view json_payload) {
  if (loop_.on_main_thread()) return bridge_->emit(label, event, json_payload);
  if (!loop_.post([this, label = std::string(label), event = std::string(event), payload = std::string(json_payload)] {
        (void)bridge_->emit(label, event, payload);
      })) {
    return loop_ended();
  }
  return {};
}

void GtkShell::call_page_function(std::string_view label, std::string body,
                                  std::function<void(Result<std::string>)> done) {
  const std::string window(label);
  // This is posted even from the main thread, so done never runs inside this call unless the loop
  // has ended. In that case done hears loop_ended on the calling thread.
  const bool posted = loop_.post([this, window, body = std::move(body), done]() mutable {
    windows_->call_page_function(window, body, std::move(done));
  });
  if (!posted) done(loop_ended());
}

// The same as KELO_ON_MAIN, with the call pasted after tray_->.
#define KELO_TRAY(T, call) return on_main<T>([&] { return tray_->call; })

Result<MenuItem> GtkShell::create_menu_item(const MenuItemOptions& options) { KELO_TRAY(MenuItem, create_item(options)); }
Result<bool> GtkShell::create_tray(const TrayOptions& options) { KELO_TRAY(bool, create(options)); }
Result<void> GtkShell::set_tray_visible(bool visible) { KELO_TRAY(void, set_visible(visible)); }
Result<void> GtkShell::set_tray_icon(const Bytes& png) { KELO_TRAY(void, set_icon(png)); }
Result<std::vector<MenuItem>> GtkShell::menu_items() { KELO_TRAY(std::vector<MenuItem>, items()); }
Result<void> GtkShell::insert_menu_item(MenuItem item, std::size_t position) {
  KELO_TRAY(void, insert(item, position));
}
Result<void> GtkShell::remove_menu_item(MenuItem item) { KELO_TRAY(void, remove(item)); }
Result<std::string> GtkShell::item_id(MenuItem item) { KELO_TRAY(std::string, id(item)); }
Result<std::string> GtkShell::item_text(MenuItem item) { KELO_TRAY(std::string, text(item)); }
Result<void> GtkShell::set_item_text(MenuItem item, std::string_view text) { KELO_TRAY(void, set_text(item, text)); }
Result<bool> GtkShell::item_checked(MenuItem item) { KELO_TRAY(bool, checked(item)); }
Result<void> GtkShell::set_item_checked(MenuItem item, bool checked) { KELO_TRAY(void, set_checked(item, checked)); }
// Only parsing is checked here. parse_shortcut also requires a key that X knows.
bool GtkShell::accelerator_parses(std::string_view text) { return parse_accelerator(text).has_value(); }
Result<ShortcutId> GtkShell::parse_shortcut(std::string_view text) {
  auto accelerator = parse_x_shortcut(text);
  if (!accelerator) return invalid_shortcut(text);
  return ShortcutId{accelerator->id()};
}

bool GtkShell::shortcut_registered(ShortcutId shortcut) {
  // Locked because shortcut calls come from any thread. The same mutex guards register, unregister
  // and clear.
  std::lock_guard lock(shortcuts_mutex_);
  return shortcuts_.contains(static_cast<std::uint64_t>(shortcut));
}

// Holding the shortcut already counts as registering it.
Result<void> GtkShell::register_shortcut(std::string_view text) {
  auto accelerator = parse_x_shortcut(text);
  if (!accelerator) return invalid_shortcut(text);
  if (!grabs_) return no_grabs();
  std::lock_guard lock(shortcuts_mutex_);
  // A duplicate registration succeeds without a second grab. A failed grab returns before the
  // shortcut is recorded.
  if (shortcuts_.contains(accelerator->id())) return {};
  if (auto grabbed = grabs_->grab(grab_owner_, *accelerator, text); !grabbed) return grabbed;
  shortcuts_.emplace(accelerator->id(), *accelerator);
  return {};
}

Result<void> GtkShell::unregister_shortcut(std::string_view text) {
  auto accelerator = parse_x_shortcut(text);
  if (!accelerator) return invalid_shortcut(text);
  if (!grabs_) return no_grabs();
  std::lock_guard lock(shortcuts_mutex_);
  // The entry is forgotten even when the ungrab reports an error.
  shortcuts_.erase(accelerator->id());
  return grabs_->ungrab(grab_owner_, *accelerator);
}

Result<void> GtkShell::unregister_all_shortcuts() {
  if (!grabs_) return no_grabs();
  std::lock_guard lock(shortcuts_mutex_);
  shortcuts_.clear();
  grabs_->ungrab_all(grab_owner_);
  return {};
}

// Keys typed right after a shortcut's press were held (KeyGrabs): when the
// shortcut opened a window, they go to it once it has the focus, in order;
// otherwise they go on at once to where the focus is. The grab thread lets
// the keyboard go on its own when the window has not taken the focus in
// time, and the keys are gone; a press that reaches the loop only then is
// told as late.
void GtkShell::on_shortcut(ShortcutId shortcut, ShortcutState state, std::uint64_t press) {
  // Runs on the main thread. A press whose hold already ran out is reported as PressedLate and
  // treated like a release: its held keys are gone.
  if (state == ShortcutState::Pressed && grabs_ && grabs_->hold_ran_out(press)) state = ShortcutState::PressedLate;
  if (state != ShortcutState::Pressed || !grabs_) {
    if (shortcut_handler_) shortcut_handler_(shortcut, state);
    return;
  }
  // Keys still waiting from an earlier shortcut are delivered before this press's keys, which
  // keeps them in order.
  if (keys_into_) {  // a window whose focus GTK has not heard of yet: it gets them now
    windows_->type_keys(*keys_into_, std::exchange(keys_, {}));
    keys_into_.reset();
  }
  const std::uint64_t presented = windows_->presentations();
  if (shortcut_handler_) shortcut_handler_(shortcut, state);
  // The presentation counter tells whether the handler presented a window. If it did not, the held
  // keys are replayed to wherever the focus is.
  if (windows_->presentations() == presented) return release_keys(std::nullopt);
  const std::string label = windows_->last_presented();
  if (windows_->has_focus(label)) return release_keys(label);
  // The window is presented but not focused yet, so the first focus hook finishes the hand-over.
  keys_for_ = label;
}

void GtkShell::release_keys(const std::optional<std::string>& into) {
  keys_for_.reset();
  // Replay sends the keys back to X only when no window takes them. Otherwise they are typed into
  // the window.
  const auto keys = grabs_->release_held_keys(/*replay=*/!into);
  if (into) windows_->type_keys(*into, keys);
}

void GtkShell::set_shortcut_handler(ShortcutHandler handler) {
  (void)on_main<void>([&]() -> Result<void> {
    // Set on the main thread, where on_shortcut reads it.
    shortcut_handler_ = std::move(handler);
    return {};
  });
}

bool GtkShell::pages_available() {
  // A loop that has ended reads as no pages.
  return on_main<bool>([&]() -> Result<bool> { return windows_->pages_available(); }).value_or(false);
}

void GtkShell::set_pages_handler(std::function<void(bool available)> handler) {
  (void)on_main<void>([&]() -> Result<void> {
    windows_->set_pages_handler(std::move(handler));
    return {};
  });
}

// From other threads notices are posted without waiting, as events are.
void GtkShell::show_notice(const Notice& notice, std::function<void(bool shown)> shown) {
  if (loop_.on_main_thread()) return notices_->show(notice, std::move(shown));
  // The notice is copied into the job. When posting fails, shown hears false, which is the only
  // case where it is told false.
  if (!loop_.post([this, notice, shown]() mutable { notices_->show(notice, std::move(shown)); })) {
    if (shown) shown(false);
  }
}

void GtkShell::withdraw_notice(std::string_view tag) {
  // From another thread the tag is copied. A withdrawal after the loop has ended is dropped.
  if (loop_.on_main_thread()) return notices_->withdraw(tag);
  (void)loop_.post([this, tag = std::string(tag)] { notices_->withdraw(tag); });
}

void GtkShell::set_stop_handler(std::function<void()> handler) {
  // A second call replaces the hook and drops the earlier one.
  stop_hook_ = std::make_unique<TerminalStopHook>(TerminalStopCalls{
      .order = StopOrder::Windows,
      .let_go =
          [this, handler = std::move(handler)] {
            handler();
            // What the handler's jobs asked of the X server (hiding a window) is sent before the stop.
            (void)loop_.post([] { gdk_display_flush(gdk_display_get_default()); });
            // The flush job is posted before the loop is parked, so it is already queued ahead of
            // the stop. take_back releases the same parked_loop_.
            parked_loop_.park(kStopWait);
          },
      .take_back = [this] { parked_loop_.release(); }});
}

}  // namespace kelo::platform::linux_desktop
