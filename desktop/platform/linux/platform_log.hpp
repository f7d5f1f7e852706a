#pragma once
// Where the platform's own lines go: the program's log, set once by the
// program before it opens the platform; without it, standard error.

namespace kelo::platform::linux_desktop {

// Called from any thread; must not use X (a lost X server is logged through it).
using PlatformLogger = void (*)(const char* message);
void set_platform_logger(PlatformLogger logger);

void platform_log(const char* message);

// GLib's fatal messages (g_error: WebKit's, a library's) reach the logger
// too, before GLib ends the process; everything else is written as before.
// Once per process, before anything logs through GLib.
void log_fatal_glib_messages();

}  // namespace kelo::platform::linux_desktop
