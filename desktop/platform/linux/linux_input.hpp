#pragma once
// Synthetic key input by XTest and the key state by XQueryKeymap, on an X
// connection of their own (opened at first use, so no other thread's
// connection is shared). Keyboard hooks run on the connection and thread of
// the key grabs (one for shortcuts and hooks: two of our connections
// grabbing the same chord would refuse each other): every key is observed,
// and the chords a hook declares are grabbed so that it can swallow them.
// Nothing is granted by the user on X11: the rights are what the X server
// offers.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kelo/platform/input.hpp"
#include "x11_key_grabs.hpp"

namespace kelo::platform::linux_desktop {

// Keys without a virtual-key code of their own (they still dismiss a guard).
inline constexpr std::uint16_t kOtherKey = 0xFF;
// The virtual key of a keysym (group 0, level 0); kOtherKey for the rest.
std::uint16_t virtual_key_of(unsigned long keysym);

class LinuxInput final : public Input {
 public:
  LinuxInput();
  ~LinuxInput() override;
  LinuxInput(const LinuxInput&) = delete;
  LinuxInput& operator=(const LinuxInput&) = delete;

  // The shell's key grabs, shared with the global shortcuts. Without them
  // the first hook opens key grabs of its own. Call before any hook.
  void set_key_grabs(std::shared_ptr<x11::KeyGrabs> grabs);

  // The hooks run on the grab thread, newest first; a Swallow counts only
  // for a grabbed declared chord (and the repeats of a press swallowed).
  Result<std::unique_ptr<KeyboardHook>> install_keyboard_hook(KeyHook hook, KeyHookOptions options) override;
  // Keys without a keycode in the current keyboard map are not sent nor
  // counted. While a press a hook swallowed is still held (the keyboard is
  // ours until its release) they wait for its release, 2.5 s at most; the
  // keyboard held after a shortcut is let go by the grab thread within that.
  std::size_t send_keys(std::span<const KeyInput> keys) override;
  // On the hook thread: the keys the hooks were told of so far (before the
  // event being handled), and the modifiers as the server held them before
  // that event. Elsewhere the server's key map. Shift counts as down when
  // either Shift key is.
  bool is_key_down(std::uint16_t key) override;
  // paste: the server offers XTEST; keys: it offers XInputExtension 2.2 or
  // later (raw key events of the whole keyboard).
  InputRights rights() override;

  struct HookEntry;

 private:
  struct Connection;
  class Hook;
  // The connection, opened at first use; null when the display cannot be reached.
  Connection* connection();
  // The key grabs, opened at first use; null when they cannot be.
  std::shared_ptr<x11::KeyGrabs> grabs();
  // On the grab thread.
  bool dispatch(const x11::KeyGrabs::KeyStroke& stroke);
  bool tracked_down(std::uint16_t key) const;
  void remove_hook(std::uint64_t id);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  bool tried_ = false;

  std::mutex grabs_mutex_;
  std::shared_ptr<x11::KeyGrabs> grabs_;
  bool grabs_tried_ = false;
  std::atomic<x11::KeyGrabs*> grab_thread_grabs_{nullptr};  // grabs_, read without the lock
  std::atomic<bool> observing_{false};                       // a hook is installed

  // Only the grab thread touches these.
  std::vector<std::shared_ptr<HookEntry>> hooks_;  // oldest first
  std::uint64_t next_hook_ = 1;
  std::array<std::uint16_t, 256> down_{};  // virtual key of each keycode held down, 0 when up
  std::uint8_t mods_ = 0;                  // Accelerator modifier bits before the event being handled
};

}  // namespace kelo::platform::linux_desktop
