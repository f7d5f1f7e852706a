// The desktop program. Started by the user, it becomes the supervisor that
// runs the program as its child (app/supervisor.hpp); as that child: the
// Linux desktop, the application context built on its own thread, then
// start-up and the event loop until quit or a signal.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <expected>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "state/app_context.hpp"
#include "app/embedded_assets.hpp"
#include "app/entry.hpp"
#include "app/setup.hpp"
#include "app/supervisor.hpp"
#include "base/log.hpp"
#include "base/process_start.hpp"
#include "base/signal_origin.hpp"
#include "base/supervisor_link.hpp"
#include "gtk_notices.hpp"
#include "linux_platform.hpp"
#include "linux_system.hpp"
#include "platform_log.hpp"

namespace {

using kelo::platform::linux_desktop::LinuxPlatform;

[[noreturn]] void fail_to_run(const std::string& reason) {
  std::cerr << "error while running Kelo: " << reason << std::endl;
  std::_Exit(101);
}

// The Linux desktop with the shell the program shows its windows through.
std::expected<std::unique_ptr<LinuxPlatform>, std::string> open_desktop() { return LinuxPlatform::open_gtk(); }

// The supervisor's notice that the program stopped for good, natively.
std::optional<std::string> tell_stopped(const kelo::desktop::StoppedTexts& texts,
                                        const std::function<void()>& settled) {
  return kelo::platform::linux_desktop::show_notice_and_wait(
      std::string(kelo::desktop::kProductName), kelo::platform::Notice{"stopped", texts.title, texts.body}, settled);
}

// Before anything else: the program as a child of the supervisor, unless
// this process is that child already.
std::optional<kelo::desktop::SupervisorLink> run_under_supervisor(int argc, char** argv) {
  if (auto link = kelo::desktop::take_supervisor_link()) return link;
  kelo::platform::linux_desktop::LinuxSystem system;
  kelo::desktop::supervise(kelo::desktop::Supervision{
      .args = std::vector<std::string>(argv, argv + argc),
      .log_folder = kelo::desktop::data_folder_of(system, kelo::desktop::kAppIdentifier),
      .tell_stopped = tell_stopped});
  return std::nullopt;  // no child could be started: the program runs here
}

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is made: everything the program writes is the user's alone.
  kelo::desktop::start_private_process();
  kelo::platform::linux_desktop::set_platform_logger(
      [](const char* message) { kelo::desktop::log_message(message); });
  const auto link = run_under_supervisor(argc, argv);
  kelo::platform::linux_desktop::log_fatal_glib_messages();
  kelo::desktop::note_crash_signals_sent();
  // Blocked before any thread starts, so that only the waiter below receives them.
  const sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto context = kelo::desktop::build_context_on_thread(kelo::desktop::find_embedded_asset);
  if (!context) fail_to_run("the generated context failed during creation: " + context.error());
  auto desktop = open_desktop();
  if (!desktop) fail_to_run(desktop.error());
  kelo::platform::Platform platform = (*desktop)->platform();

  // SIGINT and SIGTERM end the event loop with 0.
  std::thread([&shell = platform.shell, signals] {
    int signal = 0;
    if (sigwait(&signals, &signal) == 0) shell.exit(0);
  }).detach();

  const auto cause = link && link->restarted ? kelo::desktop::StartCause::Restart : kelo::desktop::StartCause::User;
  const int code = kelo::desktop::run_program(platform, *context, cause);
  std::fflush(nullptr);
  // Worker threads still run: end without destructors under them.
  std::_Exit(code);
}
