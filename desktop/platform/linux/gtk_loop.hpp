#pragma once
// The GTK main loop of the process: started once on the main thread, jobs
// posted from any thread, and calls that wait for the main thread.

#include <atomic>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kelo::platform::linux_desktop {

class GtkLoop {
 public:
  // Initialises GTK on the calling thread, which becomes the main thread;
  // only the X11 backend is allowed. The error says why there is no display.
  // Later calls give the first one's answer.
  static std::expected<void, std::string> init();

  // Runs the loop until exit() (or SIGINT / SIGTERM, which end it with 0).
  int run();
  // Runs the job on the main thread later; false once the loop has ended.
  bool post(std::function<void()> job);
  void exit(int code);
  bool on_main_thread() const;
  bool ended() const;

  // Runs the job on the main thread and waits for it: at once on the main
  // thread, else through the loop. False when the loop ended before it ran.
  bool call(const std::function<void()>& job);

 private:
  mutable std::mutex mutex_;
  std::optional<int> exit_code_;
  bool running_ = false;
  std::atomic<bool> ended_{false};
};

}  // namespace kelo::platform::linux_desktop
