#pragma once
// A focused top-level window of its own X client: the application typed into.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelo::test {

// A top-level window of its own client, mapped and given the focus.
class FocusedWindow {
 public:
  explicit FocusedWindow(long event_mask) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, event_mask | StructureNotifyMask);
    XMapWindow(display_, window_);
    for (XEvent event; XWindowEvent(display_, window_, StructureNotifyMask, &event), event.type != MapNotify;) {
    }
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~FocusedWindow() {
    if (display_) XCloseDisplay(display_);
  }
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window window() const { return window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

// Writes down the key events that reach its window: "+v" for a press of v,
// "-v" for its release, in order.
class Receiver : public FocusedWindow {
 public:
  Receiver() : FocusedWindow(KeyPressMask | KeyReleaseMask) {}

  // The key events received, in order, until `last` arrived (or `limit`
  // passed: generous, for a loaded machine).
  std::vector<std::string> until(std::string_view last, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const char* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
        std::string step(1, event.type == KeyPress ? '+' : '-');
        step.append(name ? name : "?");
        seen_.push_back(std::move(step));
        if (seen_.back() == last) return std::exchange(seen_, {});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::exchange(seen_, {});
  }

 private:
  std::vector<std::string> seen_;
};

}  // namespace kelo::test
