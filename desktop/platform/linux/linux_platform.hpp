#pragma once
// The whole Linux platform of one process: the X11 clipboard and windows, the
// system services, input and a headless shell, each opened once and kept for
// the life of the process.

#include <expected>
#include <memory>
#include <string>

#include "headless_shell.hpp"
#include "kelo/platform/platform.hpp"
#include "linux_clipboard.hpp"
#include "linux_desktop.hpp"
#include "linux_input.hpp"
#include "linux_system.hpp"

namespace kelo::platform::linux_desktop {

// Where the one line about a lost X server goes before the process ends
// (see x11_errors.hpp); call before opening the platform.
void set_display_loss_logger(void (*logger)(const char* message));

class LinuxPlatform {
 public:
  // Connects to $DISPLAY; the error says why that failed.
  static std::expected<std::unique_ptr<LinuxPlatform>, std::string> open(EventSink sink = {});

  Platform platform() { return {*clipboard_, *desktop_, input_, system_, shell_, clock_}; }
  HeadlessShell& shell() { return shell_; }
  LinuxClipboard& clipboard() { return *clipboard_; }

 private:
  LinuxPlatform(std::unique_ptr<LinuxClipboard> clipboard, std::unique_ptr<LinuxDesktop> desktop, EventSink sink);

  std::unique_ptr<LinuxClipboard> clipboard_;
  std::unique_ptr<LinuxDesktop> desktop_;
  LinuxInput input_;
  LinuxSystem system_;
  HeadlessShell shell_;
  SystemClock clock_;
};

}  // namespace kelo::platform::linux_desktop
