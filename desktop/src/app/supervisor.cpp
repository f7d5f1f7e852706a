#include "app/supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "state/notice_texts.hpp"

extern char** environ;

namespace kelo::desktop {

namespace {

using SteadyClock = std::chrono::steady_clock;

// What one start runs, made before the fork: between fork and exec the
// child may only make async-signal-safe calls.
struct Launch {
  // The program's file (an update replaces it), else this process's image.
  std::array<std::string, 2> files;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;

  Launch(std::string file, std::vector<std::string> program_args, const SupervisorLink& link)
      : files{std::move(file), "/proc/self/exe"}, args(std::move(program_args)) {
    const std::string name = std::string(kSupervisorVariable) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with(name)) environment.emplace_back(*entry);
    }
    environment.push_back(name + supervisor_variable_value(link));
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  Launch(const Launch&) = delete;  // argv and envp point into it
  Launch& operator=(const Launch&) = delete;
};

// The signals the supervisor handles; JavaScriptCore starts a thread before
// main, so they cannot be kept blocked for a signalfd: a handler on any
// thread writes their number into a pipe the supervisor waits on.
// SIGABRT sent to the supervisor ends the program first, then the
// supervisor by it, with a line in the log.
constexpr std::array<int, 5> kHandledSignals{SIGTERM, SIGINT, SIGHUP, SIGABRT, SIGCHLD};
int g_wake_fd = -1;

void on_signal(int signal) {
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  (void)!::write(g_wake_fd, &number, 1);
  errno = saved;
}

// Sets `handler` for the signals the process does not ignore (a program
// started in the background ignores SIGINT, and so does its child).
void handle_signals(void (*handler)(int)) {
  for (const int signal : kHandledSignals) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) != 0 || (action.sa_handler == SIG_IGN && signal != SIGCHLD)) continue;
    action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

pid_t start_child(Launch& launch, int texts_fd, pid_t supervisor) {
  // No handler of the supervisor runs in the child: blocked across the fork,
  // set back to the default before anything is unblocked.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &previous);
  const pid_t child = ::fork();
  if (child != 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return child;
  }
  // Async-signal-safe calls only from here to the exec.
  for (const int signal : kHandledSignals) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == on_signal) {
      action.sa_handler = SIG_DFL;
      ::sigaction(signal, &action, nullptr);
    }
  }
  // The child ends with the supervisor, also when it ended before this call.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != supervisor) ::_exit(1);
  if (texts_fd >= 0) ::fcntl(texts_fd, F_SETFD, 0);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  for (std::string& file : launch.files) ::execve(file.c_str(), launch.argv.data(), launch.envp.data());
  static constexpr char kFailed[] = "kelo: the program could not be started\n";
  (void)!::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
  ::_exit(127);
}

// What the program told the supervisor: the texts of its notice (the
// last that read, kept across restarts), and whether a process sent the
// crash signal it is about to end by (this run only).
struct ProgramNotes {
  StoppedTexts texts;
  bool signal_sent = false;
};

void read_texts(int texts_fd, ProgramNotes& notes) {
  if (texts_fd < 0) return;
  std::array<char, kMaxStoppedTextsMessage> buffer{};
  while (true) {
    const ssize_t size = ::recv(texts_fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (size < 0) return;
    if (static_cast<std::size_t>(size) > buffer.size()) continue;
    const std::string_view message(buffer.data(), static_cast<std::size_t>(size));
    if (message == kSignalSentMessage) {
      notes.signal_sent = true;
    } else if (auto read = read_stopped_texts(message)) {
      notes.texts = std::move(*read);
    }
  }
}

// The signals the supervisor took while the program ran (0: none).
struct TakenSignals {
  int forwarded = 0;  // the last stop signal handed on
  int own = 0;        // a signal that ends the supervisor once the program ended
};

// Waits for the child's end, handing the stop signals on (SIGTERM for one
// that ends the supervisor) and keeping the texts it sends; its wait status.
int wait_for_end(pid_t child, int wake_fd, int texts_fd, ProgramNotes& notes, TakenSignals& taken) {
  while (true) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      read_texts(texts_fd, notes);
      return status;
    }
    if (ended < 0 && errno != EINTR) return W_EXITCODE(1, 0);
    std::array<pollfd, 2> fds{{{wake_fd, POLLIN, 0}, {texts_fd, POLLIN, 0}}};
    if (::poll(fds.data(), texts_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
      ::waitpid(child, &status, 0);
      return status;
    }
    if (fds[1].revents & POLLIN) read_texts(texts_fd, notes);
    if (!(fds[0].revents & POLLIN)) continue;
    std::array<unsigned char, 64> signals{};
    const ssize_t count = ::read(wake_fd, signals.data(), signals.size());
    for (ssize_t i = 0; i < count; ++i) {
      if (signals[i] == SIGCHLD) continue;
      if (signals[i] == SIGABRT) {
        taken.own = SIGABRT;
        ::kill(child, SIGTERM);
        continue;
      }
      taken.forwarded = signals[i];
      ::kill(child, taken.forwarded);
    }
  }
}

// Ends this process by the signal (without a core of the supervisor).
[[noreturn]] void end_by_signal(int signal) {
  ::prctl(PR_SET_DUMPABLE, 0);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// Ends this process as the program ended: its exit code, or its signal.
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  end_by_signal(WTERMSIG(status));
}

std::string_view signal_description(int signal) {
  const char* description = ::sigdescr_np(signal);
  return description ? description : "unknown";
}

std::string program_file() {
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("/proc/self/exe") : file.string();
}

}  // namespace

bool is_crash_signal(int signal) {
  switch (signal) {
    case SIGTRAP:
    case SIGABRT:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGSYS: return true;
    default: return false;
  }
}

std::optional<int> RestartBudget::take(SteadyClock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() >= kRestartWindow) restarts_.pop_front();
  if (restarts_.size() >= kMaxRestarts) return std::nullopt;
  restarts_.push_back(now);
  return static_cast<int>(restarts_.size());
}

std::string_view signal_cause_text(int signal, SignalOrigin origin) {
  if (origin == SignalOrigin::Sent) return "";
  switch (signal) {
    case SIGSEGV: return "Kelo crashed on an invalid memory access";
    case SIGBUS: return "Kelo crashed on memory the system could not provide (such as a mapped file cut short)";
    case SIGILL:
      return "Kelo crashed on an instruction the processor refused (a failed safety check, or code built for "
             "another processor)";
    case SIGFPE: return "Kelo crashed on an arithmetic error such as a division by zero";
    case SIGABRT: return origin == SignalOrigin::FatalPath ? "Kelo stopped itself after a fatal internal error" : "";
    // GLib's g_error and WebKit's CRASH() trap.
    case SIGTRAP: return "Kelo was stopped by a fatal error in one of its libraries (GLib, GTK or WebKit)";
    case SIGSYS: return "Kelo was stopped by the system for a system call it may not make";
    case SIGKILL: return "Kelo was killed, by another program or by the system when memory ran short";
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT: return "Kelo was told to stop by another program or by its terminal";
    case SIGPIPE: return "Kelo wrote to a pipe or connection that was closed";
    case SIGXCPU: return "Kelo used up the processor time its limits allow";
    case SIGXFSZ: return "Kelo reached the largest file its limits allow";
    default: return "Kelo was ended by a signal";
  }
}

std::string signal_end_text(int signal, SignalOrigin origin) {
  const std::string_view cause = signal_cause_text(signal, origin);
  return fmt::format("{}{} ended with signal {} ({})", cause.empty() ? "Kelo" : cause, cause.empty() ? "" : ": it",
                     signal, signal_description(signal));
}

std::string supervisor_end_text(int signal) {
  return fmt::format("Kelo's supervisor ended with signal {} ({}), and Kelo with it", signal, signal_description(signal));
}

bool fatal_path_ended(const std::filesystem::path& data_folder, std::filesystem::file_time_type started) {
  std::error_code ec;
  // The marker's time is the kernel's coarse clock, never later than the
  // write: an older marker is never taken for one of this run.
  const auto written = std::filesystem::last_write_time(data_folder / kCrashMarkerName, ec);
  return !ec && written >= started;
}

std::string stopped_body_text(std::string_view body, std::string_view program, std::string_view log) {
  // In one pass: a path that holds the other slot's name stays as it is.
  constexpr std::string_view kProgram = "{program}";
  constexpr std::string_view kLog = "{log}";
  std::string out;
  while (true) {
    const std::size_t at = std::min(body.find(kProgram), body.find(kLog));
    out.append(body.substr(0, at));
    if (at == std::string_view::npos) return out;
    const bool is_program = body.substr(at).starts_with(kProgram);
    out.append(is_program ? program : log);
    body.remove_prefix(at + (is_program ? kProgram : kLog).size());
  }
}

void supervise(const Supervision& supervision) {
  std::array<int, 2> wake{-1, -1};
  if (::pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;  // the program runs here
  std::array<int, 2> texts_fds{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, texts_fds.data()) != 0) texts_fds = {-1, -1};
  g_wake_fd = wake[1];
  handle_signals(on_signal);
  if (supervision.log_folder) set_log_folder(*supervision.log_folder);

  const NoticeTexts english;
  ProgramNotes notes{.texts = {english.stopped_title, english.stopped_body}};
  const pid_t self = ::getpid();
  const std::string file = program_file();
  RestartBudget budget;
  bool restarted = false;
  int status = 0;
  while (true) {
    Launch launch(file, supervision.args,
                  SupervisorLink{.supervisor = self, .texts_fd = texts_fds[1], .restarted = restarted});
    const auto started = std::filesystem::file_time_type::clock::now();
    const pid_t child = start_child(launch, texts_fds[1], self);
    if (child < 0) {
      const std::string error = std::system_category().message(errno);
      if (!restarted) {
        handle_signals(SIG_DFL);
        for (const int fd : {wake[0], wake[1], texts_fds[0], texts_fds[1]}) {
          if (fd >= 0) ::close(fd);
        }
        log_message("Kelo runs without a supervisor: " + error);
        return;
      }
      log_message("Kelo could not be started again: " + error);
      end_like(status);
    }
    TakenSignals taken;
    notes.signal_sent = false;
    status = wait_for_end(child, wake[0], texts_fds[0], notes, taken);
    if (taken.own != 0) {
      log_message(supervisor_end_text(taken.own));
      end_by_signal(taken.own);
    }
    if (!WIFSIGNALED(status)) end_like(status);
    const int signal = WTERMSIG(status);
    const SignalOrigin origin = notes.signal_sent ? SignalOrigin::Sent
                                : supervision.log_folder && fatal_path_ended(*supervision.log_folder, started)
                                    ? SignalOrigin::FatalPath
                                    : SignalOrigin::Unknown;
    const std::string ended = signal_end_text(signal, origin);
    // A stop signal handed on ended it as asked; any other was someone's
    // deliberate end or a fault, worth a line.
    if (taken.forwarded != 0 || !is_crash_signal(signal)) {
      if (signal != taken.forwarded) log_message(ended);
      end_like(status);
    }
    if (const auto restart = budget.take(SteadyClock::now())) {
      log_message(fmt::format("{} and was started again ({} of {} within a minute)", ended, *restart, kMaxRestarts));
      restarted = true;
      continue;
    }
    // While the user is told, a stop signal ends the supervisor at once.
    handle_signals(SIG_DFL);
    // The line that says what happened comes last, after what telling the
    // user logged on its way (no notification service, say).
    const std::string end_line = fmt::format(
        "{} and was not started again: it was started again {} times within a minute already", ended, kMaxRestarts);
    bool end_logged = false;
    const auto log_end = [&] {
      if (!std::exchange(end_logged, true)) log_message(end_line);
    };
    const std::string log =
        supervision.log_folder ? (*supervision.log_folder / kLogFileName).string() : std::string(kLogFileName);
    if (const auto failed =
            supervision.tell_stopped({notes.texts.title, stopped_body_text(notes.texts.body, file, log)}, log_end)) {
      log_message("the user could not be told that Kelo stopped: " + *failed);
    }
    log_end();
    end_like(status);
  }
}

}  // namespace kelo::desktop
