#pragma once
// Synthetic key input by XTest and the key state by XQueryKeymap, on an X
// connection of their own (opened at first use, so no other thread's
// connection is shared). Keyboard hooks come later.

#include <memory>
#include <mutex>

#include "kelo/platform/input.hpp"

namespace kelo::platform::linux_desktop {

class LinuxInput final : public Input {
 public:
  LinuxInput();
  ~LinuxInput() override;
  LinuxInput(const LinuxInput&) = delete;
  LinuxInput& operator=(const LinuxInput&) = delete;

  Result<std::unique_ptr<KeyboardHook>> install_keyboard_hook(KeyHook, KeyHookOptions) override {
    return platform_error(ErrorKind::Unsupported, "keyboard hooks are not available on this desktop yet");
  }
  // Keys without a keycode in the current keyboard map are not sent nor counted.
  std::size_t send_keys(std::span<const KeyInput> keys) override;
  // Shift counts as down when either Shift key is.
  bool is_key_down(std::uint16_t key) override;

 private:
  struct Connection;
  // The connection, opened at first use; null when the display cannot be reached.
  Connection* connection();

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  bool tried_ = false;
};

}  // namespace kelo::platform::linux_desktop
