#pragma once
// Xlib's default error handler ends the process on any protocol error, and
// windows of other clients may vanish at any time. Errors on the connections
// registered here are dropped; others go to the handler that was there before.
//
// A lost connection to the X server cannot be recovered from: it is logged
// (once, through platform_log) and the process ends at once with exit code 1,
// from whichever thread noticed it, instead of through Xlib's default
// message and exit().

#include <X11/Xlib.h>

namespace kelo::platform::x11 {

void register_display(Display* display);
void unregister_display(Display* display);

// Catches the first error of the requests a registered display sends while
// the trap lives; one trap per display at a time, used on the display's own
// thread.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to have handled every request sent so far and
  // gives the error code of the first one that failed, 0 when none did.
  unsigned char sync();

 private:
  Display* display_;
};

}  // namespace kelo::platform::x11
