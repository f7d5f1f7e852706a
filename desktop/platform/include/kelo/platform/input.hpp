#pragma once
// System-wide keyboard observation with the power to swallow a key, synthetic
// key input, and the asynchronous key state. Keys are Windows virtual-key
// codes on every desktop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kelo/platform/error.hpp"

namespace kelo::platform {

namespace vk {
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kAlt = 0x12;
inline constexpr std::uint16_t kReturn = 0x0D;
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kInsert = 0x2D;
inline constexpr std::uint16_t kA = 0x41;
inline constexpr std::uint16_t kC = 0x43;
inline constexpr std::uint16_t kV = 0x56;
inline constexpr std::uint16_t kX = 0x58;
inline constexpr std::uint16_t kLeftWin = 0x5B;
inline constexpr std::uint16_t kRightWin = 0x5C;
inline constexpr std::uint16_t kLeftShift = 0xA0;
inline constexpr std::uint16_t kRightShift = 0xA1;
inline constexpr std::uint16_t kLeftControl = 0xA2;
inline constexpr std::uint16_t kRightControl = 0xA3;
inline constexpr std::uint16_t kLeftAlt = 0xA4;
inline constexpr std::uint16_t kRightAlt = 0xA5;
}  // namespace vk

struct KeyEvent {
  std::uint16_t key = 0;  // virtual-key code
  bool down = true;       // key-down, else key-up
  bool injected = false;  // sent by a program as synthetic input, not typed
  bool repeat = false;    // a key-down of a key already held (auto-repeat)
  bool system = false;    // the system form of the message (Alt held without Ctrl, or F10)

  bool operator==(const KeyEvent&) const = default;
};

enum class KeyVerdict { Pass, Swallow };

// A key with exactly these modifiers held (Accelerator's modifier bits:
// Shift 1, Control 2, Alt 4, Win/Super 8).
struct KeyChord {
  std::uint16_t key = 0;  // virtual-key code
  std::uint8_t modifiers = 0;
  bool operator==(const KeyChord&) const = default;
};

struct KeyHookOptions {
  // The presses the hook may swallow. Every other event passes whatever the
  // hook answers (desktops such as X11 can hold back only keys grabbed in
  // advance). A swallowed press stays swallowable until its key is released,
  // so its auto-repeats can be swallowed too.
  std::vector<KeyChord> may_swallow{};
};

// Called for every key event before the focused application sees it. Must
// return quickly and never wait for a lock.
using KeyHook = std::function<KeyVerdict(const KeyEvent&)>;

// An installed hook; removed when destroyed.
class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;
};

struct KeyInput {
  std::uint16_t key = 0;
  bool down = true;
  bool operator==(const KeyInput&) const = default;
};

// What the desktop lets the program do with the keyboard.
struct InputRights {
  bool paste = false;  // send synthetic keys to other applications (the paste keystroke)
  bool keys = false;   // watch the whole keyboard (the copy-key and paste-key hooks)
  bool operator==(const InputRights&) const = default;
};

class Input {
 public:
  virtual ~Input() = default;
  // Installs a low-level keyboard hook for the whole desktop. The hook is
  // called on a thread of the backend's choosing, one event at a time; the
  // most recently installed hook sees an event first, and a swallowed event
  // reaches neither older hooks nor the application.
  virtual Result<std::unique_ptr<KeyboardHook>> install_keyboard_hook(KeyHook hook, KeyHookOptions options) = 0;
  // Sends the keys in order as one synthetic input, marked as injected.
  // Gives the number of events the system accepted.
  virtual std::size_t send_keys(std::span<const KeyInput> keys) = 0;
  // Whether the key is down at this moment (the physical state the system
  // has delivered so far). Inside a hook: the state before the event.
  virtual bool is_key_down(std::uint16_t key) = 0;
  // What the desktop grants the program now; nothing here asks the user.
  virtual InputRights rights() = 0;
};

}  // namespace kelo::platform
