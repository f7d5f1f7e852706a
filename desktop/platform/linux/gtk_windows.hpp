#pragma once
// The web windows of the program: one GtkWindow with one WebKitWebView per
// label, built realized (so the X11 window exists at once) and driven only on
// the main thread. Navigation, new windows, permissions and downloads are
// refused here; page messages go to the bridge. Pages whose web process
// ended (a crash) are loaded again, after a minute's pause when it ended
// again and again.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/platform/clock.hpp"
#include "kelo/platform/shell.hpp"
#include "x11_key_grabs.hpp"

namespace kelo::platform::linux_desktop {

// The origin of the embedded pages.
inline constexpr std::string_view kAppOrigin = "kelo://localhost";

// The default navigation rule: only addresses of the embedded pages.
bool is_app_origin(std::string_view uri);

struct WebWindow {
  std::string label;
  class GtkWindows* windows = nullptr;  // the owner, for the X event filter
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  NavigationRule rule;
  bool focusable = true;
  bool focused = true;
  bool transparent = false;
  bool focus_change_by_grab = false;  // the last X focus change came from a keyboard grab
  bool focus_left_for_grab = false;   // GTK was not told of the X focus leaving for a keyboard grab
  bool user_position = false;         // placed by the program: the window manager keeps the position
  // Built hidden and drawn once off-screen meanwhile (it counts as hidden).
  bool warming = false;
  bool frame_wanted = false;   // the page has drawn: the warm-up ends at the view's next draw
  std::uint64_t warm_up = 0;   // the warm-up that pending callbacks belong to
  // Who waits to hear that the window shows what its page drew (when_on_screen).
  std::function<void()> on_screen;
  std::uint64_t on_screen_wish = 0;  // the wish that pending answers belong to
  unsigned long map_watch_from = 0;  // the X request the wish began at: older map events are stale
  bool awaiting_map = false;         // the window is not on the screen yet
  bool screen_frame_wanted = false;  // the page drew: the wish is met once the view draws that
  guint warm_timer = 0;        // ends a warm-up that takes too long
  int home_x = 0, home_y = 0;  // where GTK placed the window, restored after the warm-up
  std::string home;  // the address the window was built with
  std::uint64_t load = 0;  // bumped at every committed load: answers go only to the page that asked
  // Where the page was when its web process ended, loaded again shortly.
  std::optional<std::string> lost_page;
  std::set<std::string, std::less<>> listening;  // the events the page subscribed to
  // Keys typed into a window whose page has not yet said it takes them
  // (options.keys_wait_for_page) wait here, oldest first, until it does
  // (the page message "ready"; each new document says it again).
  bool keys_wait_for_page = false;
  bool page_takes_keys = false;
  std::vector<x11::KeyGrabs::HeldKey> waiting_keys;
  // The keys the window got while it was shown: pressed and not released,
  // and the last one (see let_go_of_keys).
  std::vector<x11::KeyGrabs::HeldKey> keys_down;
  std::optional<x11::KeyGrabs::HeldKey> last_key;
};

// Called on the main thread with a JSON text the page posted.
using PageMessageHandler = std::function<void(WebWindow& window, std::string text)>;

class GtkWindows {
 public:
  // The clock times the pause after the web process ended again and again.
  GtkWindows(WebKitWebContext* context, PageMessageHandler on_message, Clock& clock);
  ~GtkWindows();
  GtkWindows(const GtkWindows&) = delete;
  GtkWindows& operator=(const GtkWindows&) = delete;

  // All below: main thread only.
  Result<void> build(const WebWindowOptions& options);
  WebWindow* find(std::string_view label);
  Result<WebWindow*> get(std::string_view label);
  template <class F>
  void for_each(F&& f) {
    for (auto& [label, window] : windows_) f(*window);
  }
  void set_event_handler(WindowEventHandler handler) { events_ = std::move(handler); }
  // While another client (our key grabs) holds the keyboard, GDK passes on no
  // focus change: the first hook hears that the X focus reached a window
  // meanwhile, the second that GTK has given a window the focus (after GTK
  // handled it, so its view has the focus too).
  using FocusHook = std::function<void(const std::string& label)>;
  void set_focus_hooks(FocusHook x_focus_while_held, FocusHook focused) {
    x_focus_hook_ = std::move(x_focus_while_held);
    focus_hook_ = std::move(focused);
  }

  Result<void> show(std::string_view label);
  Result<void> hide(std::string_view label);
  Result<void> focus(std::string_view label);
  Result<void> show_without_focus(std::string_view label);
  // See Shell::when_on_screen.
  void when_on_screen(std::string_view label, std::function<void()> seen);
  Result<bool> is_visible(std::string_view label);
  Result<void> set_size(std::string_view label, LogicalSize size);
  Result<void> set_physical_size(std::string_view label, PhysicalSize size);
  Result<PhysicalSize> outer_size(std::string_view label);
  Result<void> set_position(std::string_view label, LogicalPosition position);
  Result<void> set_physical_position(std::string_view label, PhysicalPosition position);
  Result<Monitor> current_monitor(std::string_view label);
  Result<void> set_title(std::string_view label, std::string_view title);
  Result<void> start_dragging(std::string_view label);
  std::optional<WindowId> native_window(std::string_view label);
  // Runs the body of an async function in the window's page; `done` receives
  // the JSON of its result on the main thread.
  void call_page_function(std::string_view label, const std::string& body,
                          std::function<void(Result<std::string>)> done);
  // The theme is one setting of the whole GTK process: the last call wins.
  void set_theme(WindowTheme theme);
  // Whether windows show no transparency (no compositor): transparent
  // windows then get an opaque base colour, and pages are told to paint
  // square, opaque cards (the host value `opaque`), also pages already loaded.
  void set_opaque(bool opaque);

  // How many times a window was asked to take the focus, and the last one.
  std::uint64_t presentations() const { return presentations_; }
  const std::string& last_presented() const { return last_presented_; }
  bool has_focus(std::string_view label);
  // Gives the window key events as if typed into it (keys held while it
  // did not have the focus yet). They wait like typed keys for a page that
  // does not take keys yet.
  void type_keys(std::string_view label, const std::vector<x11::KeyGrabs::HeldKey>& keys);
  // The window's page takes typed keys now: those that waited go to it.
  void page_takes_keys(WebWindow& window);

  // False while the pages are not loaded after their web process ended
  // again and again; once that pause is over, asking loads them again.
  bool pages_available();
  // Hears from the main loop when the pages stop being available and when
  // they are loaded again.
  void set_pages_handler(std::function<void(bool available)> handler) { pages_handler_ = std::move(handler); }

 private:
  void mark_user_position(WebWindow& window);
  void paint_base(WebWindow& window);
  WebKitHardwareAccelerationPolicy acceleration() const;
  void let_go_of_keys(WebWindow& window);
  void start_warm_up(WebWindow& window);
  void await_first_frame(WebWindow& window);
  void await_screen_frame(WebWindow& window);
  void end_warm_up(WebWindow& window);
  guint end_warm_up_later(const WebWindow& window, guint delay_ms);
  void send_event(const WebWindow& window, WindowEvent event);
  void forget(WebWindow& window);
  void page_gone(WebWindow& window);
  void after_process_ended();
  void load_lost_pages();
  void pause_pages(std::int64_t now_ms);
  void load_paused_pages();
  void schedule_paused_load();
  void tell_pages(bool available);

  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focused(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static void on_scale(GObject* widget, GParamSpec* property, gpointer self);
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent* event, gpointer window);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_view_drawn(GtkWidget* view, cairo_t* cr, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);

  WebKitWebContext* context_;
  PageMessageHandler on_message_;
  WindowEventHandler events_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::map<const void*, WebWindow*> by_widget_;  // window, view and content manager → their WebWindow
  std::optional<gboolean> system_prefers_dark_;
  std::uint64_t warm_ups_ = 0;
  Clock& clock_;
  guint reload_source_ = 0;                    // loads the lost pages once every view has heard of the end
  WebKitWebProcessTerminationReason lost_why_ = WEBKIT_WEB_PROCESS_CRASHED;
  std::vector<std::int64_t> process_ends_;     // when the web process ended lately (the clock's monotonic ms)
  // While the pages are paused after ending again and again: since when.
  std::optional<std::int64_t> paused_at_;
  guint pause_source_ = 0;                     // loads the paused pages once the pause is over
  std::function<void(bool available)> pages_handler_;
  std::vector<bool> pages_news_;               // for the handler, oldest first
  guint news_source_ = 0;                      // hands them to it
  std::uint64_t presentations_ = 0;
  std::string last_presented_;
  FocusHook x_focus_hook_;
  FocusHook focus_hook_;
  bool opaque_ = false;
  bool gpu_;  // a GPU that GL draws with
  WebKitHardwareAccelerationPolicy default_acceleration_;
  // Gone with us: answers and timers that outlive the windows find it expired.
  std::shared_ptr<void> alive_ = std::make_shared<char>();
};

}  // namespace kelo::platform::linux_desktop
