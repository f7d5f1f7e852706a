// The desktop program's Linux platform: the GTK shell in place of the
// headless one, and error boxes as GTK dialogs.
#include "error_box.hpp"
#include "gtk_shell.hpp"
#include "linux_platform.hpp"

namespace kelo::platform::linux_desktop {

std::expected<std::unique_ptr<LinuxPlatform>, std::string> LinuxPlatform::open_gtk() {
  auto shell = GtkShell::open();  // before our own X11 connections
  if (!shell) return std::unexpected(shell.error());
  auto monitors = (*shell)->monitors();
  std::shared_ptr<x11::KeyGrabs> grabs = (*shell)->key_grabs();
  auto platform = open_with(std::move(*shell), {}, std::move(monitors));
  if (!platform) return platform;
  (*platform)->system().set_error_box(show_error_dialog);
  // Hooks and shortcuts on one connection: two of ours grabbing the same
  // chord would refuse each other.
  if (grabs) (*platform)->input().set_key_grabs(std::move(grabs));
  return platform;
}

}  // namespace kelo::platform::linux_desktop
