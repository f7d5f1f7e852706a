/*
 * Runs GTK's main loop and lets other threads hand work to it. init prepares GTK once and records
 * the main thread, run blocks in the loop until exit or a signal, post queues a job as an idle
 * source, and call runs a job there and waits for it. exit_code_, running_ and ended_ tie these
 * calls together, so an exit requested before run makes run return at once.
 */
#include "gtk_loop.hpp"

#include <glib-unix.h>
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <csignal>
#include <condition_variable>
#include <memory>

namespace kelo::platform::linux_desktop {

namespace {

std::thread::id g_main_thread;

gboolean run_job(gpointer data) {
  // Takes ownership of the job that post allocated, so the job is freed after it runs once.
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
  (*job)();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Once for the process: a second shell (the tests open several) shares it.
std::expected<void, std::string> GtkLoop::init() {
  // The result, success or failure, is computed on the first call and returned unchanged to every
  // later one.
  static const std::expected<void, std::string> ready = []() -> std::expected<void, std::string> {
    // Must come before any other Xlib call so that Xlib can be used from several threads.
    XInitThreads();  // the clipboard and window code use Xlib from their own threads
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return std::unexpected(display && *display ? std::string("cannot open the X11 display ") + display
                                                 : std::string("no X11 display (DISPLAY is not set)"));
    }
    g_main_thread = std::this_thread::get_id();
    return {};
  }();
  return ready;
}

int GtkLoop::run() {
  const auto stop = +[](gpointer self) -> gboolean {
    static_cast<GtkLoop*>(self)->exit(0);
    // The handlers stay installed until run removes them; exit ignores every signal after the
    // first code is set.
    return G_SOURCE_CONTINUE;
  };
  const guint sigint = g_unix_signal_add(SIGINT, stop, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, stop, this);
  {
    std::lock_guard lock(mutex_);
    // An exit requested before run skips gtk_main entirely.
    running_ = !exit_code_.has_value();
  }
  if (running_) gtk_main();
  g_source_remove(sigint);
  g_source_remove(sigterm);
  std::lock_guard lock(mutex_);
  running_ = false;
  ended_ = true;
  return exit_code_.value_or(0);
}

bool GtkLoop::post(std::function<void()> job) {
  if (ended_) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)), nullptr);
  return true;
}

void GtkLoop::exit(int code) {
  std::lock_guard lock(mutex_);
  if (exit_code_) return;
  exit_code_ = code;
  if (!running_) return;
  // gtk_main_quit belongs to the main thread.
  g_main_context_invoke(nullptr, +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

bool GtkLoop::on_main_thread() const { return std::this_thread::get_id() == g_main_thread; }

bool GtkLoop::ended() const { return ended_; }

bool GtkLoop::call(const std::function<void()>& job) {
  // On the main thread the job runs directly, because waiting here for the loop would never end.
  if (on_main_thread()) {
    job();
    return true;
  }
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;  // the caller gave up: the job must not touch its frame
  };
  // Shared so that the posted job can still read the flags after the caller has returned.
  auto waiter = std::make_shared<Waiter>();
  const bool posted = post([waiter, &job] {
    std::lock_guard lock(waiter->mutex);
    // Once the caller has given up, job refers to a finished frame, so the job is skipped.
    if (waiter->abandoned) return;
    job();
    waiter->done = true;
    waiter->cv.notify_all();
  });
  if (!posted) return false;
  std::unique_lock lock(waiter->mutex);
  // Checked now and then: a loop that ended will never run the job.
  while (!waiter->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return waiter->done; })) {
    if (ended_) {
      waiter->abandoned = true;
      return false;
    }
  }
  return true;
}

}  // namespace kelo::platform::linux_desktop
