#include "base/signal_origin.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "base/supervisor_link.hpp"

namespace kelo::desktop {

namespace {

constexpr std::array<int, 6> kCrashSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

// Set before the handlers, read only by them.
int g_supervisor_fd = -1;
std::array<struct sigaction, 32> g_previous{};

bool sent_by_another_process(const siginfo_t* info) {
  // kill, sigqueue and tgkill give a code of zero or below; the kernel's own
  // signals (a fault, a breakpoint) a positive one.
  return info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid();
}

void end_by(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // Delivered once the handler returns (a fault would also come again).
  ::raise(signal);
}

void on_crash_signal(int signal, siginfo_t* info, void* context) {
  const int saved = errno;
  if (sent_by_another_process(info)) {
    if (g_supervisor_fd >= 0) {
      (void)::send(g_supervisor_fd, kSignalSentMessage.data(), kSignalSentMessage.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    end_by(signal);
    errno = saved;
    return;
  }
  const struct sigaction& previous = g_previous[static_cast<std::size_t>(signal)];
  errno = saved;
  if (previous.sa_flags & SA_SIGINFO) return previous.sa_sigaction(signal, info, context);
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler != SIG_DFL) return previous.sa_handler(signal);
  end_by(signal);
}

}  // namespace

void note_crash_signals_sent() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const std::optional<SupervisorLink> link = supervisor_link()) g_supervisor_fd = link->texts_fd;
    for (const int signal : kCrashSignals) {
      struct sigaction action {};
      action.sa_sigaction = on_crash_signal;
      action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, &g_previous[static_cast<std::size_t>(signal)]);
    }
  });
}

}  // namespace kelo::desktop
