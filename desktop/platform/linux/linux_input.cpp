#include "linux_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "kelo/platform/accelerator.hpp"

namespace kelo::platform::linux_desktop {

struct LinuxInput::Connection {
  Display* display = nullptr;
  InputRights offered{};
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

namespace {

// How long synthetic keys wait for the user to release a swallowed key; the
// keyboard held after a shortcut is let go by the grab thread before that.
constexpr std::chrono::milliseconds kKeyboardHeldLimit = x11::KeyGrabs::kHoldLimit + std::chrono::milliseconds(500);

// The X key symbols a virtual key stands for; the first with a keycode is used.
std::vector<KeySym> key_symbols(std::uint16_t key) {
  switch (key) {
    case vk::kShift:
    case vk::kLeftShift: return {XK_Shift_L};
    case vk::kRightShift: return {XK_Shift_R};
    case vk::kControl:
    case vk::kLeftControl: return {XK_Control_L};
    case vk::kRightControl: return {XK_Control_R};
    case vk::kAlt:
    case vk::kLeftAlt: return {XK_Alt_L};
    case vk::kRightAlt: return {XK_Alt_R};
    case vk::kReturn: return {XK_Return};
    case vk::kEscape: return {XK_Escape};
    case vk::kSpace: return {XK_space};
    case vk::kInsert: return {XK_Insert};
    default: break;
  }
  if (key >= 'A' && key <= 'Z') return {static_cast<KeySym>(XK_a + (key - 'A'))};
  if (key >= '0' && key <= '9') return {static_cast<KeySym>(XK_0 + (key - '0'))};
  return {};
}

KeyCode keycode_of(Display* display, std::uint16_t key) {
  for (const KeySym sym : key_symbols(key)) {
    if (const KeyCode code = XKeysymToKeycode(display, sym); code != 0) return code;
  }
  return 0;
}

bool keycode_down(const std::array<char, 32>& keymap, KeyCode code) {
  return code != 0 && (keymap[code / 8] & (1 << (code % 8))) != 0;
}

// The grab for a chord a hook may swallow.
std::optional<Accelerator> accelerator_of(const KeyChord& chord) {
  Accelerator accelerator{.modifiers = chord.modifiers, .code = {}};
  if (chord.key >= 'A' && chord.key <= 'Z') {
    accelerator.code = std::string("Key") + static_cast<char>(chord.key);
  } else if (chord.key >= '0' && chord.key <= '9') {
    accelerator.code = std::string("Digit") + static_cast<char>(chord.key);
  } else if (chord.key == vk::kInsert) {
    accelerator.code = "Insert";
  } else {
    return std::nullopt;
  }
  return accelerator;
}

InputRights offered_rights(Display* display) {
  InputRights rights;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  rights.paste = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != False;
  int opcode = 0;
  if (XQueryExtension(display, "XInputExtension", &opcode, &event_base, &error_base)) {
    // In: the version this client speaks; out: the one the server agrees to.
    int xi_major = 2, xi_minor = 2;
    rights.keys = XIQueryVersion(display, &xi_major, &xi_minor) == Success &&
                  (xi_major > 2 || (xi_major == 2 && xi_minor >= 2));
  }
  return rights;
}

}  // namespace

std::uint16_t virtual_key_of(unsigned long keysym) {
  switch (keysym) {
    case XK_Shift_L: return vk::kLeftShift;
    case XK_Shift_R: return vk::kRightShift;
    case XK_Control_L: return vk::kLeftControl;
    case XK_Control_R: return vk::kRightControl;
    case XK_Alt_L:
    case XK_Meta_L: return vk::kLeftAlt;
    case XK_Alt_R:
    case XK_Meta_R: return vk::kRightAlt;
    case XK_Super_L: return vk::kLeftWin;
    case XK_Super_R: return vk::kRightWin;
    case XK_Return: return vk::kReturn;
    case XK_Escape: return vk::kEscape;
    case XK_space: return vk::kSpace;
    case XK_Insert: return vk::kInsert;
    case XK_F10: return 0x79;
    default: break;
  }
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<std::uint16_t>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<std::uint16_t>('A' + (keysym - XK_A));
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<std::uint16_t>('0' + (keysym - XK_0));
  return kOtherKey;
}

struct LinuxInput::HookEntry {
  std::uint64_t id = 0;
  KeyHook fn;
  std::vector<KeyChord> may_swallow;
  std::set<std::uint16_t> swallowing;  // keys whose press this hook swallowed, until released
};

// Removes its hook on the grab thread, so no call of it is under way once
// the destructor returns, then gives up its grabs.
class LinuxInput::Hook final : public KeyboardHook {
 public:
  Hook(LinuxInput& input, std::shared_ptr<x11::KeyGrabs> grabs, x11::KeyGrabs::Owner owner, std::uint64_t id)
      : input_(input), grabs_(std::move(grabs)), owner_(owner), id_(id) {}
  ~Hook() override {
    grabs_->call([&] { input_.remove_hook(id_); });
    grabs_->remove_owner(owner_);
  }

 private:
  LinuxInput& input_;
  std::shared_ptr<x11::KeyGrabs> grabs_;
  x11::KeyGrabs::Owner owner_;
  std::uint64_t id_;
};

LinuxInput::LinuxInput() = default;
LinuxInput::~LinuxInput() = default;

void LinuxInput::set_key_grabs(std::shared_ptr<x11::KeyGrabs> grabs) {
  std::lock_guard lock(grabs_mutex_);
  grabs_ = std::move(grabs);
  grabs_tried_ = true;
  grab_thread_grabs_.store(grabs_.get());
}

std::shared_ptr<x11::KeyGrabs> LinuxInput::grabs() {
  std::lock_guard lock(grabs_mutex_);
  if (!grabs_tried_) {
    grabs_tried_ = true;
    if (auto opened = x11::KeyGrabs::open()) grabs_ = std::shared_ptr<x11::KeyGrabs>(std::move(*opened));
    grab_thread_grabs_.store(grabs_.get());
  }
  return grabs_;
}

Result<std::unique_ptr<KeyboardHook>> LinuxInput::install_keyboard_hook(KeyHook hook, KeyHookOptions options) {
  std::shared_ptr<x11::KeyGrabs> key_grabs = grabs();
  if (!key_grabs) return platform_error(ErrorKind::Unsupported, "keyboard hooks need the X display");
  const x11::KeyGrabs::Owner owner = key_grabs->add_owner({});
  for (const KeyChord& chord : options.may_swallow) {
    const std::optional<Accelerator> accelerator = accelerator_of(chord);
    Result<void> grabbed = accelerator ? key_grabs->grab(owner, *accelerator, accelerator->code)
                                       : platform_error(ErrorKind::InvalidData, "a chord without an X key");
    if (!grabbed) {
      key_grabs->remove_owner(owner);
      return std::unexpected(grabbed.error());
    }
  }
  auto entry = std::make_shared<HookEntry>(HookEntry{0, std::move(hook), std::move(options.may_swallow), {}});
  Result<void> observed;
  key_grabs->call([&] {
    if (hooks_.empty()) {
      observed = key_grabs->set_key_observer([this](const x11::KeyGrabs::KeyStroke& stroke) { return dispatch(stroke); });
      if (!observed) return;
      down_.fill(0);
      mods_ = 0;
    }
    entry->id = next_hook_++;
    hooks_.push_back(entry);
    observing_.store(true);
  });
  if (!observed) {
    key_grabs->remove_owner(owner);
    return std::unexpected(observed.error());
  }
  return std::make_unique<Hook>(*this, key_grabs, owner, entry->id);
}

void LinuxInput::remove_hook(std::uint64_t id) {
  std::erase_if(hooks_, [&](const auto& entry) { return entry->id == id; });
  if (!hooks_.empty()) return;
  observing_.store(false);
  if (x11::KeyGrabs* key_grabs = grab_thread_grabs_.load()) (void)key_grabs->set_key_observer({});
}

bool LinuxInput::tracked_down(std::uint16_t key) const {
  const auto seen = [&](std::uint16_t k) { return std::ranges::find(down_, k) != down_.end(); };
  // A modifier counts as the server holds it: a missed release leaves none
  // down. Its sides as seen, either side when neither was.
  const auto held = [&](std::uint8_t bit) { return (mods_ & bit) != 0; };
  const auto side = [&](std::uint8_t bit, std::uint16_t self, std::uint16_t other) {
    return held(bit) && (seen(self) || !seen(other));
  };
  using A = Accelerator;
  switch (key) {
    case vk::kShift: return held(A::kShift);
    case vk::kControl: return held(A::kControl);
    case vk::kAlt: return held(A::kAlt);
    case vk::kLeftShift: return side(A::kShift, vk::kLeftShift, vk::kRightShift);
    case vk::kRightShift: return side(A::kShift, vk::kRightShift, vk::kLeftShift);
    case vk::kLeftControl: return side(A::kControl, vk::kLeftControl, vk::kRightControl);
    case vk::kRightControl: return side(A::kControl, vk::kRightControl, vk::kLeftControl);
    case vk::kLeftAlt: return side(A::kAlt, vk::kLeftAlt, vk::kRightAlt);
    case vk::kRightAlt: return side(A::kAlt, vk::kRightAlt, vk::kLeftAlt);
    case vk::kLeftWin: return side(A::kSuper, vk::kLeftWin, vk::kRightWin);
    case vk::kRightWin: return side(A::kSuper, vk::kRightWin, vk::kLeftWin);
    default: return key != 0 && seen(key);
  }
}

bool LinuxInput::dispatch(const x11::KeyGrabs::KeyStroke& stroke) {
  if (stroke.keycode >= down_.size()) return false;
  const std::uint16_t key = virtual_key_of(stroke.keysym);
  mods_ = stroke.modifiers;
  KeyEvent event{key, stroke.down, stroke.injected, stroke.down && down_[stroke.keycode] != 0, false};
  const bool ctrl = tracked_down(vk::kControl);
  const bool alt = tracked_down(vk::kAlt);
  event.system = !ctrl && (alt || key == vk::kLeftAlt || key == vk::kRightAlt || key == 0x79 /* F10 */);
  // A copy: a hook may remove itself (or another) while it runs.
  const std::vector<std::shared_ptr<HookEntry>> hooks = hooks_;
  bool swallow = false;
  for (auto it = hooks.rbegin(); it != hooks.rend() && !swallow; ++it) {
    HookEntry& entry = **it;
    const KeyVerdict verdict = entry.fn(event);
    const bool allowed =
        stroke.grabbed && (entry.swallowing.contains(key) ||
                           (stroke.down && std::ranges::find(entry.may_swallow, KeyChord{key, mods_}) != entry.may_swallow.end()));
    if (!stroke.down) entry.swallowing.erase(key);
    if (verdict == KeyVerdict::Swallow && allowed) {
      if (stroke.down) entry.swallowing.insert(key);
      swallow = true;
    }
  }
  down_[stroke.keycode] = stroke.down ? key : 0;
  return swallow;
}

LinuxInput::Connection* LinuxInput::connection() {
  if (!tried_) {
    tried_ = true;
    auto opened = std::make_unique<Connection>();
    opened->display = XOpenDisplay(nullptr);
    if (opened->display) {
      opened->offered = offered_rights(opened->display);
      connection_ = std::move(opened);
    }
  }
  return connection_.get();
}

std::size_t LinuxInput::send_keys(std::span<const KeyInput> keys) {
  x11::KeyGrabs* key_grabs = observing_.load() ? grab_thread_grabs_.load() : nullptr;
  // Keys faked while a swallowed press still holds the keyboard would come
  // back to us instead of reaching the focused window.
  if (key_grabs) (void)key_grabs->wait_until_keyboard_free(kKeyboardHeldLimit);
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c || !c->offered.paste) return 0;
  std::size_t sent = 0;
  for (const KeyInput& input : keys) {
    const KeyCode code = keycode_of(c->display, input.key);
    if (code == 0) continue;
    if (key_grabs) key_grabs->expect_injected(code, input.down);  // before the server can report it
    if (XTestFakeKeyEvent(c->display, code, input.down ? True : False, CurrentTime)) ++sent;
  }
  XSync(c->display, False);
  return sent;
}

bool LinuxInput::is_key_down(std::uint16_t key) {
  // Never XQueryKeymap inside a hook: it already shows the key being handled as down.
  if (x11::KeyGrabs* key_grabs = grab_thread_grabs_.load(); key_grabs && key_grabs->on_grab_thread()) {
    return tracked_down(key);
  }
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return false;
  std::array<char, 32> keymap{};
  XQueryKeymap(c->display, keymap.data());
  if (key == vk::kShift) {
    return keycode_down(keymap, XKeysymToKeycode(c->display, XK_Shift_L)) ||
           keycode_down(keymap, XKeysymToKeycode(c->display, XK_Shift_R));
  }
  return keycode_down(keymap, keycode_of(c->display, key));
}

InputRights LinuxInput::rights() {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  return c ? c->offered : InputRights{};
}

}  // namespace kelo::platform::linux_desktop
