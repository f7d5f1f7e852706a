/*
 * Sends the platform's log lines to a logger function held in an atomic pointer, or else to
 * standard error with raw write calls. It also installs a GLib log writer that copies fatal
 * messages there before GLib's default writer runs.
 */
#include "platform_log.hpp"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

namespace kelo::platform::linux_desktop {

namespace {
std::atomic<PlatformLogger> g_logger{nullptr};
}  // namespace

void set_platform_logger(PlatformLogger logger) { g_logger = logger; }

// Plain writes without a logger: the process may be ending from inside Xlib.
void platform_log(const char* message) {
  // The atomic load lets any thread log while another thread sets the logger.
  if (const PlatformLogger logger = g_logger.load()) return logger(message);
  static constexpr char kLine[] = "kelo: ";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  n = ::write(STDERR_FILENO, message, std::strlen(message));
  n = ::write(STDERR_FILENO, "\n", 1);
}

namespace {

// The message up to its first quote: what is quoted may come from outside.
std::string fatal_line(const GLogField* fields, gsize count) {
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    const gssize length = fields[i].length;
    // A negative length marks a NUL-terminated value; with no quote, find_first_of gives npos and
    // the whole message is kept.
    std::string_view message(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
    message = message.substr(0, message.find_first_of("\"'`"));
    return "a fatal GLib error ends the program: " + std::string(message);
  }
  return "a fatal GLib error ends the program";
}

GLogWriterOutput write_glib_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) platform_log(fatal_line(fields, count).c_str());
  // Every message, fatal or not, still reaches GLib's default writer.
  return g_log_writer_default(level, fields, count, data);
}

}  // namespace

void log_fatal_glib_messages() { g_log_set_writer_func(write_glib_message, nullptr, nullptr); }

}  // namespace kelo::platform::linux_desktop
