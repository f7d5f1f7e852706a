#include "x11_key_grabs.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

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
  Owner next_owner = 1;
  // Only the grab thread touches these.
  ModifierBits bits{};
  std::vector<Grab> grabs{};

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

  void ungrab_on_server(const Grab& grab) {
    if (grab.code == 0) return;
    for (unsigned int variant : bits.lock_variants) XUngrabKey(display, grab.code, grab.modifiers | variant, root);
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
    ErrorTrap trap(display);
    for (unsigned int variant : bits.lock_variants) {
      XGrabKey(display, code, grab.modifiers | variant, root, False, GrabModeAsync, GrabModeSync);
    }
    if (const unsigned char error = trap.sync(); error != 0) {
      ungrab_on_server(grab);
      grab.code = 0;
      if (error == BadAccess) {
        return platform_error(ErrorKind::Busy, "the hotkey " + grab.text + " is used by another application");
      }
      return platform_error(ErrorKind::Failed, "the hotkey " + grab.text + " cannot be grabbed");
    }
    return {};
  }

  void regrab_all() {
    for (Grab& grab : grabs) ungrab_on_server(grab);
    bits = read_modifier_bits(display);
    for (Grab& grab : grabs) {
      grab.held = false;
      (void)grab_on_server(grab);
    }
  }

  void notify(const Grab& grab, ShortcutState state, unsigned long time) {
    std::vector<Listener> targets;
    {
      std::lock_guard lock(mutex);
      for (const auto& [owner, listener] : listeners) {
        if (grab.owners.contains(owner)) targets.push_back(listener);
      }
    }
    for (const Listener& listener : targets) listener(grab.key, state, time);
  }

  void handle(XEvent& event, std::atomic<unsigned long>& last_press) {
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request != MappingPointer) regrab_all();
      return;
    }
    if (event.type == KeyPress) {
      // The keyboard is frozen by the synchronous grab until released here.
      XAllowEvents(display, AsyncKeyboard, event.xkey.time);
      XFlush(display);
      const unsigned int mods = event.xkey.state & ~bits.locks & 0xFF;
      for (Grab& grab : grabs) {
        if (grab.code != event.xkey.keycode || grab.modifiers != mods) continue;
        if (grab.held) return;  // auto-repeat
        grab.held = true;
        last_press.store(event.xkey.time);
        notify(grab, ShortcutState::Pressed, event.xkey.time);
        return;
      }
      return;
    }
    if (event.type == KeyRelease) {
      for (Grab& grab : grabs) {
        if (grab.code != event.xkey.keycode || !grab.held) continue;
        grab.held = false;
        notify(grab, ShortcutState::Released, event.xkey.time);
      }
    }
  }

  void run(std::atomic<unsigned long>& last_press) {
    const int x_fd = ConnectionNumber(display);
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event, last_press);
      }
      std::deque<std::function<void()>> ready;
      {
        std::lock_guard lock(mutex);
        if (stop) return;
        ready.swap(jobs);
      }
      for (auto& job : ready) job();
      if (!ready.empty()) continue;
      std::array<pollfd, 2> fds{{{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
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
  state->bits = read_modifier_bits(display);
  XFlush(display);
  return std::unique_ptr<KeyGrabs>(new KeyGrabs(std::move(state)));
}

KeyGrabs::KeyGrabs(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->thread = std::thread([this] { state_->run(last_press_time_); });
}

KeyGrabs::~KeyGrabs() {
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

void KeyGrabs::call(const std::function<void()>& job) {
  if (std::this_thread::get_id() == state_->thread.get_id()) {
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

KeyGrabs::Owner KeyGrabs::add_owner(Listener listener) {
  std::lock_guard lock(state_->mutex);
  const Owner owner = state_->next_owner++;
  state_->listeners.emplace_back(owner, std::move(listener));
  return owner;
}

Result<void> KeyGrabs::grab(Owner owner, const Accelerator& key, std::string_view text) {
  Result<void> out;
  call([&] {
    if (Grab* grab = state_->find(key)) {
      grab->owners.insert(owner);
      return;
    }
    Grab grab{.key = key, .text = std::string(text), .owners = {owner}};
    out = state_->grab_on_server(grab);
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
