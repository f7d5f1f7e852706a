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

namespace kelo::platform::linux_desktop {

class GtkShell;

enum class ShellKind {
  Headless,  // no windows: posted jobs and events to the sink (probe, tests)
  Gtk,       // the desktop program: GTK windows with web views (the sink is not used)
};

class LinuxPlatform {
 public:
  // Connects to $DISPLAY; the error says why that failed. With ShellKind::Gtk
  // it must be called on the main thread before any other GTK use.
  static std::expected<std::unique_ptr<LinuxPlatform>, std::string> open(EventSink sink = {},
                                                                        ShellKind kind = ShellKind::Headless);
  ~LinuxPlatform();

  Platform platform() { return {*clipboard_, *desktop_, input_, system_, shell(), clock_}; }
  Shell& shell();
  LinuxClipboard& clipboard() { return *clipboard_; }

 private:
  LinuxPlatform(std::unique_ptr<GtkShell> gtk, std::unique_ptr<LinuxClipboard> clipboard,
                std::unique_ptr<LinuxDesktop> desktop, EventSink sink);

  std::unique_ptr<GtkShell> gtk_;  // made first: GTK opens its display before ours
  std::unique_ptr<LinuxClipboard> clipboard_;
  std::unique_ptr<LinuxDesktop> desktop_;
  LinuxInput input_;
  LinuxSystem system_;
  HeadlessShell headless_;
  SystemClock clock_;
};

}  // namespace kelo::platform::linux_desktop
