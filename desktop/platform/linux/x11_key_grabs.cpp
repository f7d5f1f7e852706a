#include "x11_key_grabs.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "terminal_stop.hpp"
#include "x11_errors.hpp"

namespace kelo::platform::x11 {

unsigned long keysym_of(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return XK_a + static_cast<unsigned long>(code[3] - 'A');
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    return XK_0 + static_cast<unsigned long>(code[5] - '0');
  }
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (char c : code.substr(1)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 24 ? XK_F1 + static_cast<unsigned long>(n - 1) : 0;
  }
  static constexpr std::array<std::pair<std::string_view, unsigned long>, 27> kNamed{{
      {"Space", XK_space},         {"Enter", XK_Return},          {"Tab", XK_Tab},
      {"Escape", XK_Escape},       {"Backspace", XK_BackSpace},   {"Delete", XK_Delete},
      {"Insert", XK_Insert},       {"Home", XK_Home},             {"End", XK_End},
      {"PageUp", XK_Prior},        {"PageDown", XK_Next},         {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},      {"ArrowLeft", XK_Left},        {"ArrowRight", XK_Right},
      {"Comma", XK_comma},         {"Period", XK_period},         {"Slash", XK_slash},
      {"Semicolon", XK_semicolon}, {"Quote", XK_apostrophe},      {"BracketLeft", XK_bracketleft},
      {"BracketRight", XK_bracketright}, {"Backslash", XK_backslash}, {"Backquote", XK_grave},
      {"Minus", XK_minus},         {"Equal", XK_equal},           {"PrintScreen", XK_Print},
  }};
  for (const auto& [name, keysym] : kNamed) {
    if (name == code) return keysym;
  }
  return 0;
}

namespace {

struct Grab {
  Accelerator key{};
  std::string text{};
  KeyCode code = 0;           // 0: not grabbed on the server (mapping lost the key)
  unsigned int modifiers = 0;  // X modifier bits
  std::set<KeyGrabs::Owner> owners{};
  bool held = false;
  // Let go for a stop of the process: taken again once it goes on, and
  // each kRetryGrab after while another client holds it.
  bool wanted = false;
};

// The modifier bits of the keyboard mapping in force.
struct ModifierBits {
  unsigned int alt = Mod1Mask;
  unsigned int super = Mod4Mask;
  std::vector<unsigned int> lock_variants{0};  // every combination of the mapped lock bits
  unsigned int locks = 0;
};

ModifierBits read_modifier_bits(Display* display) {
  ModifierBits bits;
  unsigned int num_lock = 0, scroll_lock = 0;
  if (XModifierKeymap* map = XGetModifierMapping(display)) {
    for (int index = 0; index < 8; ++index) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        const KeyCode code = map->modifiermap[index * map->max_keypermod + k];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
        const unsigned int mask = 1u << index;
        if (sym == XK_Alt_L) bits.alt = mask;
        if (sym == XK_Super_L) bits.super = mask;
        if (sym == XK_Num_Lock) num_lock = mask;
        if (sym == XK_Scroll_Lock) scroll_lock = mask;
      }
    }
    XFreeModifiermap(map);
  }
  bits.locks = LockMask | num_lock | scroll_lock;
  bits.lock_variants.clear();
  for (unsigned int subset = bits.locks;; subset = (subset - 1) & bits.locks) {
    bits.lock_variants.push_back(subset);
    if (subset == 0) break;
  }
  return bits;
}

// A key this process faked, waiting for its raw event.
struct Injected {
  unsigned int keycode = 0;
  bool down = false;
  std::chrono::steady_clock::time_point at{};
};

// Faked keys whose raw event has not come within this time are forgotten.
constexpr auto kInjectedLifetime = std::chrono::seconds(2);
// How often the key state is read while a shortcut's release is unseen.
constexpr auto kKeyStatePoll = std::chrono::milliseconds(50);
// How often a grab let go for a stop is tried again.
constexpr auto kRetryGrab = std::chrono::seconds(1);

}  // namespace

struct KeyGrabs::State {
  Display* display = nullptr;
  Window root = 0;
  int wake_fd = -1;
  std::thread thread{};
  std::mutex mutex{};  // guards jobs, stop and listeners
  std::deque<std::function<void()>> jobs{};
  bool stop = false;
  std::vector<std::pair<Owner, Listener>> listeners{};
  std::set<Owner> holders{};  // owners whose presses hold the keyboard
  Owner next_owner = 1;
  // Only the grab thread touches these.
  ModifierBits bits{};
  std::vector<Grab> grabs{};
  int xi_opcode = -1;  // -1: no XInput 2.2
  int xkb_event = -1;  // XKB's event code; -1: no XKB
  // The modifiers the server holds (XKB's effective ones), told by its state
  // events in order with the key events: right even when the event of a
  // modifier key never reached us.
  unsigned int server_mods = 0;
  std::set<int> xtest_devices{};
  KeyObserver observer{};
  std::array<bool, 256> raw_down{};  // keys down as the raw events told
  // A press one of our grabs freezes arrives twice, as a raw event and as
  // the grab's core event, in either order (the order varies under load).
  // It is reported once, with the grab's event, the only one whose answer
  // can still swallow it.
  enum class Twin : std::uint8_t { Unseen, RawCame, InjectedRawCame, CoreCame };
  std::array<Twin, 256> twin{};
  // The key whose press we hold as an active grab until its release. The
  // server sends us no raw events meanwhile: every key comes as a core event.
  unsigned int active_key = 0;
  // The whole keyboard held after a holder's shortcut: keys pressed since are
  // kept (with their releases) instead of reaching anyone.
  bool holding = false;
  std::vector<HeldKey> held{};
  std::array<bool, 256> held_down{};
  // Released while the shortcut's key was still down: its release must
  // still come to us (else the next press would look like its repeat), so
  // the keyboard is let go then, and the held keys sent on.
  bool release_at_key_up = false;
  // The hold ends here at the latest, whoever was to end it.
  std::chrono::steady_clock::time_point hold_deadline{};
  // Presses told to listeners, and how many of them came before a hold that
  // ran out (see KeyGrabs::presses).
  std::atomic<std::uint64_t> presses{0};
  std::atomic<std::uint64_t> presses_run_out{0};
  // A shortcut's key was still down when its hold ran out: its release goes
  // to the focused window, so the server's key state tells when it came.
  bool release_unseen = false;
  // Whether either kind of grab holds the keyboard, for other threads: keys
  // faked meanwhile would come to us instead of the focused window.
  std::mutex grab_mutex{};
  std::condition_variable grab_ended{};
  bool grabbing = false;

  // A grabbed press waiting for the observer's answer: the keyboard is ours
  // from the moment the grab took it, and a hook may send keys at once.
  bool deciding = false;

  // The process is about to stop (see let_go): nothing is grabbed.
  bool stopping = false;
  std::optional<std::chrono::steady_clock::time_point> retry_at{};

  void note_grabbing() {
    const bool now = active_key != 0 || holding || deciding;
    {
      std::lock_guard lock(grab_mutex);
      grabbing = now;
    }
    if (!now) grab_ended.notify_all();
  }

  void set_active_key(unsigned int keycode) {
    active_key = keycode;
    note_grabbing();
  }

  std::mutex injected_mutex{};
  std::deque<Injected> injected{};  // oldest first

  // XInput 2.2 and the XTest keyboards, whose raw events may be our own keys.
  void find_xinput() {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return;
    xi_opcode = opcode;
    int count = 0;
    if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count)) {
      for (int i = 0; i < count; ++i) {
        const std::string_view name = devices[i].name ? devices[i].name : "";
        if (devices[i].use == XISlaveKeyboard && name.find("XTEST") != std::string_view::npos) {
          xtest_devices.insert(devices[i].deviceid);
        }
      }
      XIFreeDeviceInfo(devices);
    }
  }

  bool take_injected(unsigned int keycode, bool down) {
    std::lock_guard lock(injected_mutex);
    const auto now = std::chrono::steady_clock::now();
    while (!injected.empty() && now - injected.front().at > kInjectedLifetime) injected.pop_front();
    if (injected.empty() || injected.front().keycode != keycode || injected.front().down != down) return false;
    injected.pop_front();
    return true;
  }

  // X modifier bits without the locks, as grabs are matched.
  unsigned int without_locks(unsigned int state) const { return state & ~bits.locks & 0xFF; }

  // X modifier bits as Shift, Control, Alt and Super.
  std::uint8_t accelerator_modifiers(unsigned int state) const {
    return static_cast<std::uint8_t>(((state & ShiftMask) ? Accelerator::kShift : 0) |
                                     ((state & ControlMask) ? Accelerator::kControl : 0) |
                                     ((state & bits.alt) ? Accelerator::kAlt : 0) |
                                     ((state & bits.super) ? Accelerator::kSuper : 0));
  }

  Grab* find_grab(unsigned int keycode, unsigned int mods) {
    for (Grab& grab : grabs) {
      if (grab.code == keycode && grab.modifiers == mods) return &grab;
    }
    return nullptr;
  }

  bool has_listener(const Grab& grab) {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(listeners, [&](const auto& entry) {
      return entry.second && grab.owners.contains(entry.first);
    });
  }

  bool holds_keys(const Grab& grab) {
    std::lock_guard lock(mutex);
    return std::ranges::any_of(grab.owners, [&](Owner owner) { return holders.contains(owner); });
  }

  // Takes the keyboard as an active grab of ours, which outlives the
  // shortcut's own grab (that ends with the key's release).
  void start_holding(unsigned long time) {
    if (holding) return;
    if (XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, time) != GrabSuccess) return;
    holding = true;
    hold_deadline = std::chrono::steady_clock::now() + KeyGrabs::kHoldLimit;
    note_grabbing();
    held.clear();
    held_down.fill(false);
  }

  // A key event while the keyboard is held; false when it is not kept: the
  // release of a key pressed before (the shortcut's own keys).
  bool hold(XKeyEvent& key, std::atomic<unsigned long>& last_press) {
    if (key.keycode >= held_down.size()) return true;
    const bool down = key.type == KeyPress;
    if (!down && !held_down[key.keycode]) return false;
    // A shortcut's key still down repeats, also once its modifiers are let go.
    if (down && shortcut_key_held(key.keycode)) return true;
    // Another press of a shortcut is the shortcut, not text.
    Grab* grab = down ? find_grab(key.keycode, key.state & ~bits.locks & 0xFF) : nullptr;
    if (grab && has_listener(*grab)) {
      grab->held = true;
      last_press.store(key.time);
      notify(*grab, ShortcutState::Pressed, key.time);
      return true;
    }
    held_down[key.keycode] = down;
    held.push_back(HeldKey{key.keycode, down, key.state, key.time});
    return true;
  }

  bool shortcut_key_down() const {
    return std::ranges::any_of(grabs, [](const Grab& grab) { return grab.held; });
  }

  bool shortcut_key_held(unsigned int keycode) const {
    return std::ranges::any_of(grabs, [&](const Grab& grab) { return grab.held && grab.code == keycode; });
  }

  // Lets the keyboard go; the keys that came meanwhile are given back. What
  // the server sent while the keyboard was ours is read and kept first, and
  // with `run_out` the presses so far count as run out, all before another
  // client can have the keyboard. What comes after the ungrab is read as
  // usual once back in the loop: a press of a grabbed key then came through
  // that key's own grab, which froze the keyboard until it is answered.
  std::vector<HeldKey> stop_holding(std::atomic<unsigned long>& last_press, bool run_out = false) {
    XSync(display, False);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event, last_press);
    }
    if (run_out) presses_run_out.store(presses.load());
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);  // let go before anyone hears the keyboard is free
    holding = false;
    set_active_key(0);  // a grabbed key still down is no longer ours either
    release_at_key_up = false;
    std::vector<HeldKey> out = std::move(held);
    held.clear();
    return out;
  }

  // The hold ran out: the keyboard is let go whatever its owner does. Unless
  // the owner took the keys back already (and waits for the shortcut key's
  // release), what was typed for the window the shortcut opens reaches no
  // window: the focus is still where the user left, and the presses of the
  // hold count as run out. Keys still down stay down, faked neither up nor
  // down. A shortcut's key still down is released elsewhere; until then its
  // presses are its repeats. The presses count as run out before the
  // keyboard is let go: a loop that takes a press once the keyboard is free
  // must find it run out.
  void end_overdue_hold(std::atomic<unsigned long>& last_press) {
    const bool taken_back = release_at_key_up;
    std::vector<HeldKey> keys = stop_holding(last_press, /*run_out=*/!taken_back);
    if (taken_back) replay(keys);
    release_unseen = shortcut_key_down();
  }

  void poll_unseen_releases() {
    std::array<char, 32> keys{};
    XQueryKeymap(display, keys.data());
    for (Grab& grab : grabs) {
      if (!grab.held || (keys[grab.code / 8] & (1 << (grab.code % 8))) != 0) continue;
      grab.held = false;
      notify(grab, ShortcutState::Released, CurrentTime);
    }
    release_unseen = shortcut_key_down();
  }

  // How long the thread may sleep before a bound is due; -1: no limit.
  int ms_until_due() const {
    const auto ms_until = [](std::chrono::steady_clock::time_point at) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
      return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    };
    int out = release_unseen ? static_cast<int>(kKeyStatePoll.count()) : -1;
    for (const auto at : {holding ? std::optional(hold_deadline) : std::nullopt, retry_at}) {
      if (at) out = out < 0 ? ms_until(*at) : std::min(out, ms_until(*at));
    }
    return out;
  }

  // Ends what is due; true when it did.
  bool keep_bounds(std::atomic<unsigned long>& last_press) {
    if (holding && std::chrono::steady_clock::now() >= hold_deadline) {
      end_overdue_hold(last_press);
      return true;
    }
    if (release_unseen) poll_unseen_releases();
    if (retry_at && std::chrono::steady_clock::now() >= *retry_at) grab_wanted();
    return false;
  }

  // The held keys sent on as the user typed them; a key still down is let go,
  // as its own release will not reach the keyboard that sent it. The server
  // takes no second press of a key that is down (typed during the hold, its
  // release not come yet): such a key is let up before its press.
  void replay(const std::vector<HeldKey>& keys) {
    std::array<char, 32> server_down{};
    XQueryKeymap(display, server_down.data());
    std::array<bool, 256> down{};
    for (const HeldKey& key : keys) {
      const unsigned int code = key.keycode;
      if (key.down && (down[code] || (server_down[code / 8] & (1 << (code % 8))) != 0)) {
        XTestFakeKeyEvent(display, code, False, CurrentTime);
      }
      server_down[code / 8] = static_cast<char>(server_down[code / 8] & ~(1 << (code % 8)));
      XTestFakeKeyEvent(display, code, key.down ? True : False, CurrentTime);
      down[code] = key.down;
    }
    for (std::size_t code = 0; code < down.size(); ++code) {
      if (down[code]) XTestFakeKeyEvent(display, static_cast<unsigned int>(code), False, CurrentTime);
    }
    XFlush(display);
  }

  // `state`: the X modifier state before the event.
  bool deliver(unsigned int keycode, bool down, bool injected_key, bool grabbed, unsigned int state) {
    if (!observer) return false;
    const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
    return observer(KeyStroke{keycode, sym, down, injected_key, grabbed, accelerator_modifiers(state)});
  }

  void on_raw(const XIRawEvent& raw, bool down) {
    const auto keycode = static_cast<unsigned int>(raw.detail);
    if (keycode >= raw_down.size()) return;
    // While we hold the keyboard, presses come as core events; a release is
    // reported by whichever of its two events comes first.
    if (down ? active_key != 0 : !raw_down[keycode]) return;
    if (down && twin[keycode] == Twin::CoreCame) {
      twin[keycode] = Twin::Unseen;  // reported with the grab's event
      return;
    }
    const bool injected_key = xtest_devices.contains(raw.sourceid) && take_injected(keycode, down);
    const bool grabbed = down && find_grab(keycode, without_locks(server_mods)) != nullptr;
    raw_down[keycode] = down;
    if (grabbed) {
      twin[keycode] = injected_key ? Twin::InjectedRawCame : Twin::RawCame;
      return;
    }
    (void)deliver(keycode, down, injected_key, false, server_mods);
  }

  // A press one of our synchronous grabs froze the keyboard for: the observer
  // decides, then the keyboard is released at once.
  void on_grabbed_press(XKeyEvent& key, std::atomic<unsigned long>& last_press) {
    if (active_key != 0) {
      on_key_during_grab(key, last_press);
      return;
    }
    bool swallow = false;
    if (key.keycode < twin.size()) {
      Twin& seen = twin[key.keycode];
      bool injected_key = seen == Twin::InjectedRawCame;
      if (seen == Twin::Unseen || seen == Twin::CoreCame) {
        injected_key = take_injected(key.keycode, true);  // the raw twin comes later
        seen = Twin::CoreCame;
      } else {
        seen = Twin::Unseen;
      }
      raw_down[key.keycode] = true;
      deciding = true;
      note_grabbing();
      swallow = deliver(key.keycode, true, injected_key, true, key.state);
    }
    const unsigned int mods = without_locks(key.state);
    Grab* grab = find_grab(key.keycode, mods);
    if (swallow || (grab && has_listener(*grab))) {
      // Held before the keyboard is let go: the keys queued behind this
      // press come to us, not to the window that had the focus.
      if (!swallow && grab && !grab->held && holds_keys(*grab)) start_holding(key.time);
      XAllowEvents(display, AsyncKeyboard, key.time);  // repeats and the release come to us
      XFlush(display);
      deciding = false;
      if (observer && key.keycode < raw_down.size()) {
        set_active_key(key.keycode);
      } else {
        note_grabbing();
      }
    } else {
      XAllowEvents(display, ReplayKeyboard, key.time);  // on to the focused window
      XFlush(display);
      deciding = false;
      note_grabbing();
      return;
    }
    if (swallow || !grab || grab->held) return;  // swallowed, or an auto-repeat
    grab->held = true;
    last_press.store(key.time);
    notify(*grab, ShortcutState::Pressed, key.time);
  }

  // A key event while we hold the keyboard: the observer hears it from here.
  void on_key_during_grab(XKeyEvent& key, std::atomic<unsigned long>& last_press) {
    const bool down = key.type == KeyPress;
    if (down) {
      XAllowEvents(display, AsyncKeyboard, key.time);  // never leave it frozen
      XFlush(display);
    }
    if (key.keycode >= raw_down.size()) return;
    if (!down && key.keycode == active_key) set_active_key(0);
    if (!down && !raw_down[key.keycode]) return;  // its raw twin was reported
    const bool injected_key = take_injected(key.keycode, down);
    raw_down[key.keycode] = down;
    (void)deliver(key.keycode, down, injected_key, down, key.state);  // the focused window gets none of these
    if (!down) return;
    Grab* grab = find_grab(key.keycode, without_locks(key.state));
    if (!grab || grab->held || !has_listener(*grab)) return;
    grab->held = true;
    last_press.store(key.time);
    notify(*grab, ShortcutState::Pressed, key.time);
  }

  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  Grab* find(const Accelerator& key) {
    auto it = std::ranges::find(grabs, key, &Grab::key);
    return it == grabs.end() ? nullptr : &*it;
  }

  unsigned int x_modifiers(const Accelerator& key) const {
    unsigned int mods = 0;
    if (key.modifiers & Accelerator::kShift) mods |= ShiftMask;
    if (key.modifiers & Accelerator::kControl) mods |= ControlMask;
    if (key.modifiers & Accelerator::kAlt) mods |= bits.alt;
    if (key.modifiers & Accelerator::kSuper) mods |= bits.super;
    return mods;
  }

  void ungrab_on_server(const Grab& grab) { ungrab_on_server(grab, bits.lock_variants); }
  void ungrab_on_server(const Grab& grab, const std::vector<unsigned int>& lock_variants) {
    if (grab.code == 0) return;
    for (unsigned int variant : lock_variants) XUngrabKey(display, grab.code, grab.modifiers | variant, root);
    XSync(display, False);  // released before the caller goes on
  }

  // Grabs every lock variant; on any refusal releases them all again.
  Result<void> grab_on_server(Grab& grab) {
    const KeySym sym = keysym_of(grab.key.code);
    const KeyCode code = sym == 0 ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
      return platform_error(ErrorKind::Unsupported, "the hotkey " + grab.text + " has no key on this keyboard");
    }
    grab.code = code;
    grab.modifiers = x_modifiers(grab.key);
    // Checked through XCB, request by request: Xlib hands errors to one
    // handler of the whole process, which GDK takes over while one of its
    // error traps is pushed on the main thread, and a refusal lost there
    // would leave the key taken for ours and never tried again.
    xcb_connection_t* connection = XGetXCBConnection(display);
    std::vector<xcb_void_cookie_t> requests;
    for (unsigned int variant : bits.lock_variants) {
      requests.push_back(xcb_grab_key_checked(connection, 0, static_cast<xcb_window_t>(root),
                                              static_cast<std::uint16_t>(grab.modifiers | variant), code,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC));
    }
    std::uint8_t error = 0;
    for (const xcb_void_cookie_t request : requests) {
      if (xcb_generic_error_t* refused = xcb_request_check(connection, request)) {
        if (error == 0) error = refused->error_code;
        std::free(refused);
      }
    }
    if (error != 0) {
      ungrab_on_server(grab);
      grab.code = 0;
      if (error == BadAccess) {
        return platform_error(ErrorKind::Busy, "the hotkey " + grab.text + " is used by another application");
      }
      return platform_error(ErrorKind::Failed, "the hotkey " + grab.text + " cannot be grabbed");
    }
    return {};
  }

  // After a mapping change. The server reports one whenever keys come from
  // another device (XTest's, a real keyboard) even when nothing changed, and
  // a press arriving while a grab is released for a moment is not ours: only
  // the grabs whose keys or modifiers moved are taken again.
  void regrab_changed() {
    const ModifierBits old = bits;
    bits = read_modifier_bits(display);
    for (Grab& grab : grabs) {
      if (grab.wanted) continue;  // taken with the mapping of its time
      const KeySym sym = keysym_of(grab.key.code);
      const KeyCode code = sym == 0 ? 0 : XKeysymToKeycode(display, sym);
      if (code != 0 && code == grab.code && x_modifiers(grab.key) == grab.modifiers &&
          bits.lock_variants == old.lock_variants) {
        continue;
      }
      ungrab_on_server(grab, old.lock_variants);
      grab.held = false;
      (void)grab_on_server(grab);
    }
  }

  // XInput's raw key events and XKB's modifier state, for the observer.
  void select_key_events(bool on) {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
    if (on) {
      XISetMask(mask.data(), XI_RawKeyPress);
      XISetMask(mask.data(), XI_RawKeyRelease);
    }
    XIEventMask selection{XIAllMasterDevices, static_cast<int>(mask.size()), mask.data()};
    XISelectEvents(display, root, &selection, 1);
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierStateMask, on ? XkbModifierStateMask : 0);
    // The state events queued meanwhile are older: they end at this state.
    if (XkbStateRec now{}; on && XkbGetState(display, XkbUseCoreKbd, &now) == Success) server_mods = now.mods;
    XSync(display, False);
  }

  // Before the process stops: a stopped process would hold every key of
  // its grabs, and the keyboard with them, until it went on. What came
  // before is handled as usual, a hold ends as one that ran out, and the
  // keys typed while stopped are not observed.
  void let_go(std::atomic<unsigned long>& last_press) {
    XSync(display, False);
    drain(last_press, true);
    if (holding) end_overdue_hold(last_press);
    stopping = true;
    if (observer) select_key_events(false);
    for (Grab& grab : grabs) {
      ungrab_on_server(grab);
      grab.code = 0;
      grab.wanted = true;
    }
    XUngrabKeyboard(display, CurrentTime);  // a grabbed key still down
    XSync(display, False);
    drain(last_press, false);  // a press a grab took in the meantime is lost
    deciding = false;
    set_active_key(0);
    release_unseen = false;
    for (Grab& grab : grabs) {
      if (std::exchange(grab.held, false)) notify(grab, ShortcutState::Released, CurrentTime);
    }
  }

  // Once the process goes on.
  void take_back() {
    stopping = false;
    if (observer) {
      select_key_events(true);
      // What was down before the stop is not known.
      raw_down.fill(false);
      twin.fill(Twin::Unseen);
    }
    grab_wanted();
  }

  void grab_wanted() {
    retry_at.reset();
    for (Grab& grab : grabs) {
      if (!grab.wanted) continue;
      if (grab_on_server(grab)) {
        grab.wanted = false;
      } else {
        retry_at = std::chrono::steady_clock::now() + kRetryGrab;
      }
    }
  }

  void drain(std::atomic<unsigned long>& last_press, bool keys) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const bool key = event.type == KeyPress || event.type == KeyRelease ||
                       (event.type == GenericEvent && event.xcookie.extension == xi_opcode);
      if (keys || !key) handle(event, last_press);
    }
  }

  void notify(const Grab& grab, ShortcutState state, unsigned long time) {
    std::vector<Listener> targets;
    {
      std::lock_guard lock(mutex);
      for (const auto& [owner, listener] : listeners) {
        if (listener && grab.owners.contains(owner)) targets.push_back(listener);
      }
    }
    if (state == ShortcutState::Pressed) presses.fetch_add(1);
    for (const Listener& listener : targets) listener(grab.key, state, time);
  }

  void handle(XEvent& event, std::atomic<unsigned long>& last_press) {
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request != MappingPointer) regrab_changed();
      return;
    }
    if (event.type == xkb_event) {
      const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
      if (xkb.any.xkb_type == XkbStateNotify) server_mods = static_cast<unsigned int>(xkb.state.mods);
      return;
    }
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode) {
      if (XGetEventData(display, &event.xcookie)) {
        const int type = event.xcookie.evtype;
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
          on_raw(*static_cast<const XIRawEvent*>(event.xcookie.data), type == XI_RawKeyPress);
        }
        XFreeEventData(display, &event.xcookie);
      }
      return;
    }
    if (holding && (event.type == KeyPress || event.type == KeyRelease) && hold(event.xkey, last_press)) return;
    if (event.type == KeyPress) {
      on_grabbed_press(event.xkey, last_press);
      return;
    }
    // The releases of keys pressed before either grab took the keyboard come
    // only as core events: no raw events reach the client that grabs.
    if (event.type == KeyRelease && (active_key != 0 || holding)) on_key_during_grab(event.xkey, last_press);
    if (event.type == KeyRelease) {
      for (Grab& grab : grabs) {
        if (grab.code != event.xkey.keycode || !grab.held) continue;
        grab.held = false;
        notify(grab, ShortcutState::Released, event.xkey.time);
      }
      if (release_at_key_up && !shortcut_key_down()) replay(stop_holding(last_press));
    }
  }

  void run(std::atomic<unsigned long>& last_press) {
    const int x_fd = ConnectionNumber(display);
    for (;;) {
      drain(last_press, true);
      std::deque<std::function<void()>> ready;
      {
        std::lock_guard lock(mutex);
        if (stop) return;
        ready.swap(jobs);
      }
      for (auto& job : ready) job();
      if (!ready.empty() || keep_bounds(last_press)) continue;
      std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), ms_until_due()) < 0) continue;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd, &count, sizeof count);
      }
    }
  }
};

std::expected<std::unique_ptr<KeyGrabs>, std::string> KeyGrabs::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(std::string("cannot open the X display for shortcuts"));
  auto state = std::make_unique<State>();
  state->display = display;
  state->root = DefaultRootWindow(display);
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) {
    XCloseDisplay(display);
    return std::unexpected(std::string("cannot make the shortcut thread's wake-up"));
  }
  register_display(display);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  int xkb_opcode = 0, xkb_event = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &xkb_opcode, &xkb_event, &xkb_error, &xkb_major, &xkb_minor)) {
    state->xkb_event = xkb_event;
  }
  state->bits = read_modifier_bits(display);
  state->find_xinput();
  XFlush(display);
  return std::unique_ptr<KeyGrabs>(new KeyGrabs(std::move(state)));
}

KeyGrabs::KeyGrabs(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->thread = std::thread([this] { state_->run(last_press_time_); });
  stop_hook_ = std::make_unique<linux_desktop::TerminalStopHook>(linux_desktop::TerminalStopCalls{
      .order = linux_desktop::StopOrder::Keys,
      .let_go = [this] { call([this] { state_->let_go(last_press_time_); }); },
      .take_back = [this] { call([this] { state_->take_back(); }); }});
}

KeyGrabs::~KeyGrabs() {
  stop_hook_.reset();
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake();
  state_->thread.join();
  unregister_display(state_->display);
  XCloseDisplay(state_->display);
  ::close(state_->wake_fd);
}

bool KeyGrabs::on_grab_thread() const { return std::this_thread::get_id() == state_->thread.get_id(); }

void KeyGrabs::remove_owner(Owner owner) {
  ungrab_all(owner);
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->listeners, [&](const auto& entry) { return entry.first == owner; });
  state_->holders.erase(owner);
}

Result<void> KeyGrabs::set_key_observer(KeyObserver observer) {
  Result<void> out;
  call([&] {
    State& s = *state_;
    if (s.xi_opcode < 0 || s.xkb_event < 0) {
      out = platform_error(ErrorKind::Unsupported, "this X server has no XInput 2.2 or XKB for observing keys");
      return;
    }
    s.select_key_events(observer && !s.stopping);
    // Observing starts from here: what was down before is not known.
    if (!s.observer) s.raw_down.fill(false);
    s.twin.fill(State::Twin::Unseen);
    s.observer = std::move(observer);
  });
  return out;
}

std::uint64_t KeyGrabs::presses() const { return state_->presses.load(); }

bool KeyGrabs::hold_ran_out(std::uint64_t press) const {
  return press != 0 && press <= state_->presses_run_out.load();
}

bool KeyGrabs::wait_until_keyboard_free(std::chrono::milliseconds limit) {
  if (on_grab_thread()) return !state_->grabbing;
  std::unique_lock lock(state_->grab_mutex);
  return state_->grab_ended.wait_for(lock, limit, [&] { return !state_->grabbing; });
}

void KeyGrabs::expect_injected(unsigned int keycode, bool down) {
  std::lock_guard lock(state_->injected_mutex);
  state_->injected.push_back(Injected{keycode, down, std::chrono::steady_clock::now()});
}

void KeyGrabs::call(const std::function<void()>& job) {
  if (on_grab_thread()) {
    job();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.emplace_back([&] {
      job();
      std::lock_guard done_lock(done_mutex);
      done = true;
      done_cv.notify_one();
    });
  }
  state_->wake();
  std::unique_lock lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
}

KeyGrabs::Owner KeyGrabs::add_owner(Listener listener, bool holds_keys) {
  std::lock_guard lock(state_->mutex);
  const Owner owner = state_->next_owner++;
  state_->listeners.emplace_back(owner, std::move(listener));
  if (holds_keys) state_->holders.insert(owner);
  return owner;
}

std::vector<KeyGrabs::HeldKey> KeyGrabs::release_held_keys(bool replay) {
  std::vector<HeldKey> out;
  call([&] {
    State& s = *state_;
    if (!s.holding) return;
    if (s.shortcut_key_down()) {
      s.release_at_key_up = true;
      return;
    }
    out = s.stop_holding(last_press_time_);
    if (replay) s.replay(out);
  });
  return out;
}

Result<void> KeyGrabs::grab(Owner owner, const Accelerator& key, std::string_view text) {
  Result<void> out;
  call([&] {
    if (Grab* grab = state_->find(key)) {
      grab->owners.insert(owner);
      return;
    }
    Grab grab{.key = key, .text = std::string(text), .owners = {owner}, .wanted = state_->stopping};
    if (!grab.wanted) out = state_->grab_on_server(grab);
    if (out) state_->grabs.push_back(std::move(grab));
  });
  return out;
}

Result<void> KeyGrabs::ungrab(Owner owner, const Accelerator& key) {
  Result<void> out;
  call([&] {
    Grab* grab = state_->find(key);
    if (grab == nullptr || grab->owners.erase(owner) == 0) {
      out = platform_error(ErrorKind::NotFound, "the hotkey is not registered");
      return;
    }
    if (!grab->owners.empty()) return;
    state_->ungrab_on_server(*grab);
    std::erase_if(state_->grabs, [&](const Grab& g) { return g.key == key; });
  });
  return out;
}

void KeyGrabs::ungrab_all(Owner owner) {
  call([&] {
    for (Grab& grab : state_->grabs) {
      if (grab.owners.erase(owner) > 0 && grab.owners.empty()) state_->ungrab_on_server(grab);
    }
    std::erase_if(state_->grabs, [](const Grab& g) { return g.owners.empty(); });
  });
}

bool KeyGrabs::holds(Owner owner, const Accelerator& key) {
  bool out = false;
  call([&] {
    const Grab* grab = state_->find(key);
    out = grab != nullptr && grab->owners.contains(owner);
  });
  return out;
}

}  // namespace kelo::platform::x11
