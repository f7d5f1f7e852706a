#pragma once
// Trees of windows as a desktop builds them: a window manager's frame, the
// managed window inside it, and windows of the same or other X clients
// below (a toolkit's inner windows, an embedded terminal).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelo::test {

// An X connection of its own: another client of the display.
class XClient {
 public:
  XClient() : display_(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (display_) XCloseDisplay(display_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  Display* display() const { return display_; }

 private:
  Display* display_;
};

// What a window says of its client.
enum class Names { Nothing, Class, Pid, ClassAndPid };

// A mapped window of `maker` inside `parent`, naming its client as asked.
inline Window make_child(Display* maker, Window parent, Names names) {
  const Window w = XCreateSimpleWindow(maker, parent, 0, 0, 100, 100, 0, 0, 0);
  if (names == Names::Class || names == Names::ClassAndPid) {
    XClassHint hint{const_cast<char*>("st-256color"), const_cast<char*>("st-256color")};
    XSetClassHint(maker, w, &hint);
  }
  if (names == Names::Pid || names == Names::ClassAndPid) {
    long pid = 4343;
    XChangeProperty(maker, w, XInternAtom(maker, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  XMapWindow(maker, w);
  XSync(maker, False);
  return w;
}

// What a window manager puts on a window it manages.
inline void set_managed(Display* display, Window window) {
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  long state[2] = {NormalState, None};
  XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state),
                  2);
  XSync(display, False);
}

inline void give_focus(Display* display, Window window) {
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
}

}  // namespace kelo::test
