// Crash signals another process sends are told to the supervisor before
// they end the program; its own signals and faults end it as before,
// untold.
#include "base/signal_origin.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <functional>
#include <string>

#include "base/supervisor_link.hpp"

namespace kelo::desktop {
namespace {

struct Ended {
  int status = 0;
  std::string told;  // what the supervisor's socket received
};

// Runs `prepare` in a child linked to this process as its supervisor, which
// then catches the crash signals and waits for `after_start`'s signal.
Ended run_child(const std::function<void(pid_t)>& after_start, const std::function<void()>& prepare) {
  std::array<int, 2> link{-1, -1};
  std::array<int, 2> ready{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, link.data()) != 0 || ::pipe(ready.data()) != 0) return {-1, ""};
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    const std::string value = supervisor_variable_value({.supervisor = parent, .texts_fd = link[1]});
    ::setenv(std::string(kSupervisorVariable).c_str(), value.c_str(), 1);
    if (!take_supervisor_link()) ::_exit(90);
    prepare();
    note_crash_signals_sent();
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  ::close(link[1]);
  char byte = 0;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  after_start(child);
  Ended out;
  ::waitpid(child, &out.status, 0);
  std::array<char, 64> buffer{};
  const ssize_t size = ::recv(link[0], buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (size > 0) out.told.assign(buffer.data(), static_cast<std::size_t>(size));
  ::close(link[0]);
  return out;
}

TEST(SignalOrigin, ASignalAnotherProcessSentIsToldBeforeItEndsTheProgram) {
  for (const int signal : {SIGSEGV, SIGTRAP, SIGBUS}) {
    const Ended ended = run_child([&](pid_t child) { ::kill(child, signal); }, [] {});
    ASSERT_TRUE(WIFSIGNALED(ended.status)) << signal;
    EXPECT_EQ(WTERMSIG(ended.status), signal);
    EXPECT_EQ(ended.told, kSignalSentMessage) << signal;
  }
}

TEST(SignalOrigin, TheProgramsOwnSignalEndsItUntoldOrReachesTheHandlerBefore) {
  // Raised by the program itself, as GLib's fatal errors do.
  Ended ended = run_child([](pid_t child) { ::kill(child, SIGUSR1); }, [] {
    struct sigaction action {};
    action.sa_handler = [](int) { ::raise(SIGTRAP); };
    ::sigaction(SIGUSR1, &action, nullptr);
  });
  ASSERT_TRUE(WIFSIGNALED(ended.status));
  EXPECT_EQ(WTERMSIG(ended.status), SIGTRAP);
  EXPECT_EQ(ended.told, "");

  // A handler installed before keeps the program's own signals.
  ended = run_child([](pid_t child) { ::kill(child, SIGUSR1); }, [] {
    struct sigaction before {};
    before.sa_handler = [](int) { ::_exit(42); };
    ::sigaction(SIGFPE, &before, nullptr);
    struct sigaction action {};
    action.sa_handler = [](int) { ::raise(SIGFPE); };
    ::sigaction(SIGUSR1, &action, nullptr);
  });
  ASSERT_TRUE(WIFEXITED(ended.status));
  EXPECT_EQ(WEXITSTATUS(ended.status), 42);
  EXPECT_EQ(ended.told, "");
}

}  // namespace
}  // namespace kelo::desktop
