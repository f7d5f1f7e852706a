#include "platform_log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kelo::platform::linux_desktop {

namespace {
std::atomic<PlatformLogger> g_logger{nullptr};
}  // namespace

void set_platform_logger(PlatformLogger logger) { g_logger = logger; }

// Plain writes without a logger: the process may be ending from inside Xlib.
void platform_log(const char* message) {
  if (const PlatformLogger logger = g_logger.load()) return logger(message);
  static constexpr char kLine[] = "kelo: ";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  n = ::write(STDERR_FILENO, message, std::strlen(message));
  n = ::write(STDERR_FILENO, "\n", 1);
}

}  // namespace kelo::platform::linux_desktop
