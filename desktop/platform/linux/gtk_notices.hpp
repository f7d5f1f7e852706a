#pragma once
// Notices outside the pages: a desktop notification through the session
// bus's org.freedesktop.Notifications, or, where no notification service
// answers, a small GTK message window that never takes the focus (the user
// may be typing into another application) and closes with its button. A
// notice replaces the one of its tag; main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/platform/shell.hpp"

namespace kelo::platform::linux_desktop {

class GtkNotices {
 public:
  GtkNotices();
  ~GtkNotices();
  GtkNotices(const GtkNotices&) = delete;
  GtkNotices& operator=(const GtkNotices&) = delete;

  // The application name a notification carries.
  void set_app_name(std::string name);
  // `shown` hears once the notice reached the user; a notice withdrawn or
  // replaced before it could show hears nothing (the one replacing it does).
  void show(const Notice& notice, std::function<void(bool shown)> shown);
  void withdraw(std::string_view tag);

  // How long a notification service may take to answer before the message
  // window stands in.
  static constexpr int kServiceTimeoutMs = 2000;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One notice from a process that runs no shell (the supervisor, past its
// restarts): GTK is set up for it, and this returns once a notification
// service took it, or once the user closed the message window standing in.
// `settled` hears first, once either is the case or the window is made
// (what went wrong with the service logged by then). The error says why
// nothing could show it.
std::optional<std::string> show_notice_and_wait(std::string app_name, const Notice& notice,
                                                const std::function<void()>& settled = {});

}  // namespace kelo::platform::linux_desktop
