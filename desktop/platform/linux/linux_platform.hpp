#pragma once
// The whole Linux platform of one process: the X11 clipboard and windows, the
// system services, input and a shell, each opened once and kept for the life
// of the process.

#include <expected>
#include <memory>
#include <string>

#include "headless_shell.hpp"
#include "kelo/platform/platform.hpp"
#include "linux_clipboard.hpp"
#include "linux_desktop.hpp"
#include "linux_input.hpp"
#include "linux_system.hpp"
#include "platform_log.hpp"

namespace kelo::platform::linux_desktop {

class LinuxPlatform {
 public:
  // With the headless shell (the probe, tests): connects to $DISPLAY; the
  // error says why that failed.
  static std::expected<std::unique_ptr<LinuxPlatform>, std::string> open(EventSink sink = {});
  // The desktop program's platform: the GTK shell with web views, and error
  // boxes as GTK dialogs. Call it on the main thread before any other GTK
  // use. Defined in the kelo_platform_gtk library (gtk_platform.cpp), so
  // that headless users do not load GTK and WebKit.
  static std::expected<std::unique_ptr<LinuxPlatform>, std::string> open_gtk();
  ~LinuxPlatform();

  Platform platform() { return {*clipboard_, *desktop_, input_, system_, shell(), clock_}; }
  Shell& shell() { return shell_ ? *shell_ : headless_; }
  LinuxClipboard& clipboard() { return *clipboard_; }
  LinuxSystem& system() { return system_; }
  LinuxInput& input() { return input_; }

 private:
  // Opens the X11 parts beside a shell made before them (none: headless),
  // with the monitors that shell keeps (none: the whole screen at scale 1).
  static std::expected<std::unique_ptr<LinuxPlatform>, std::string> open_with(
      std::unique_ptr<Shell> shell, EventSink sink, std::shared_ptr<const MonitorSnapshot> monitors);
  LinuxPlatform(std::unique_ptr<Shell> shell, std::unique_ptr<LinuxClipboard> clipboard,
                std::unique_ptr<LinuxDesktop> desktop, EventSink sink);

  std::unique_ptr<Shell> shell_;  // made first: GTK opens its display before ours
  std::unique_ptr<LinuxClipboard> clipboard_;
  std::unique_ptr<LinuxDesktop> desktop_;
  LinuxInput input_;
  LinuxSystem system_;
  HeadlessShell headless_;
  SystemClock clock_;
};

}  // namespace kelo::platform::linux_desktop
