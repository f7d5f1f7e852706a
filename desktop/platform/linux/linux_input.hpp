#pragma once
// Keyboard observation and synthetic input on X11 come later (XInput2 raw
// events, XGrabKey and XTest); until then this Input offers none of it.

#include "kelo/platform/input.hpp"

namespace kelo::platform::linux_desktop {

class LinuxInput final : public Input {
 public:
  Result<std::unique_ptr<KeyboardHook>> install_keyboard_hook(KeyHook) override {
    return platform_error(ErrorKind::Unsupported, "keyboard hooks are not available on this desktop yet");
  }
  std::size_t send_keys(std::span<const KeyInput>) override { return 0; }
  bool is_key_down(std::uint16_t) override { return false; }
};

}  // namespace kelo::platform::linux_desktop
