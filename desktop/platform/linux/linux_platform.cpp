#include "linux_platform.hpp"

namespace kelo::platform::linux_desktop {

LinuxPlatform::LinuxPlatform(std::unique_ptr<Shell> shell, std::unique_ptr<LinuxClipboard> clipboard,
                             std::unique_ptr<LinuxDesktop> desktop, EventSink sink)
    : shell_(std::move(shell)),
      clipboard_(std::move(clipboard)),
      desktop_(std::move(desktop)),
      headless_(std::move(sink)) {
  system_.set_main_poster([this](std::function<void()> job) { return this->shell().post_to_main(std::move(job)); });
}

LinuxPlatform::~LinuxPlatform() = default;

std::expected<std::unique_ptr<LinuxPlatform>, std::string> LinuxPlatform::open(EventSink sink) {
  return open_with(nullptr, std::move(sink), nullptr);
}

std::expected<std::unique_ptr<LinuxPlatform>, std::string> LinuxPlatform::open_with(
    std::unique_ptr<Shell> shell, EventSink sink, std::shared_ptr<const MonitorSnapshot> monitors) {
  auto x11_clipboard = x11::X11Clipboard::open();
  if (!x11_clipboard) return std::unexpected(x11_clipboard.error());
  auto x11_primary = x11::X11Clipboard::open(nullptr, "PRIMARY");
  if (!x11_primary) return std::unexpected(x11_primary.error());
  auto windows = x11::X11Windows::open();
  if (!windows) return std::unexpected(windows.error());
  auto clipboard = std::make_unique<LinuxClipboard>(std::move(*x11_clipboard),
                                                    std::make_unique<LinuxClipboard>(std::move(*x11_primary)));
  auto desktop = std::make_unique<LinuxDesktop>(std::move(*windows), clipboard->x11(), std::move(monitors));
  return std::unique_ptr<LinuxPlatform>(
      new LinuxPlatform(std::move(shell), std::move(clipboard), std::move(desktop), std::move(sink)));
}

}  // namespace kelo::platform::linux_desktop
