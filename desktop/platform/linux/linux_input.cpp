#include "linux_input.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <vector>

namespace kelo::platform::linux_desktop {

struct LinuxInput::Connection {
  Display* display = nullptr;
  InputRights offered{};
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

namespace {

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

LinuxInput::LinuxInput() = default;
LinuxInput::~LinuxInput() = default;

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
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c || !c->offered.paste) return 0;
  std::size_t sent = 0;
  for (const KeyInput& input : keys) {
    const KeyCode code = keycode_of(c->display, input.key);
    if (code == 0) continue;
    if (XTestFakeKeyEvent(c->display, code, input.down ? True : False, CurrentTime)) ++sent;
  }
  XSync(c->display, False);
  return sent;
}

bool LinuxInput::is_key_down(std::uint16_t key) {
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
