#include "terminal_stop.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kelo::platform::linux_desktop {

namespace {

constexpr std::array<int, 3> kStopSignals{SIGTSTP, SIGTTIN, SIGTTOU};

std::mutex g_hooks_mutex;  // held through a whole stop
std::vector<const TerminalStopCalls*> g_hooks;  // in StopOrder
std::array<int, 2> g_pipe{-1, -1};
// Counts SIGCONT: a stop asked before the last continue is not carried out.
std::atomic<unsigned char> g_continues{0};
static_assert(std::atomic<unsigned char>::is_always_lock_free);

// A stop asked: its signal and the continues counted then, for the thread.
void on_stop_signal(int signal) {
  const int saved = errno;
  const std::array<unsigned char, 2> asked{static_cast<unsigned char>(signal), g_continues.load()};
  (void)!::write(g_pipe[1], asked.data(), asked.size());
  errno = saved;
}

void on_continue(int) { g_continues.fetch_add(1); }

void set_handler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

// Lets go, stops the process with the signal's own default action, and
// takes back once it goes on.
void carry_out(int signal) {
  std::lock_guard lock(g_hooks_mutex);
  for (const TerminalStopCalls* hook : g_hooks) {
    if (hook->let_go) hook->let_go();
  }
  set_handler(signal, SIG_DFL);
  ::raise(signal);  // back once continued, or at once where the system drops the stop
  set_handler(signal, on_stop_signal);
  for (auto hook = g_hooks.rbegin(); hook != g_hooks.rend(); ++hook) {
    if ((*hook)->take_back) (*hook)->take_back();
  }
}

void run_stops() {
  // Only the stop signals reach this thread: it raises them itself.
  sigset_t mask;
  sigfillset(&mask);
  for (const int signal : kStopSignals) sigdelset(&mask, signal);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  std::array<unsigned char, 2> asked{};
  while (true) {
    const ssize_t size = ::read(g_pipe[0], asked.data(), asked.size());
    if (size < 0 && errno == EINTR) continue;
    if (size != static_cast<ssize_t>(asked.size())) return;
    if (asked[1] == g_continues.load()) carry_out(asked[0]);
  }
}

void catch_stops() {
  if (::pipe2(g_pipe.data(), O_CLOEXEC) != 0) return;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);  // a full pipe never blocks a handler
  std::thread(run_stops).detach();
  set_handler(SIGCONT, on_continue);
  for (const int signal : kStopSignals) {
    // A process started in the background with these ignored keeps them so.
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    set_handler(signal, on_stop_signal);
  }
}

}  // namespace

ParkedLoop::ParkedLoop(Post post) : post_(std::move(post)) {}

void ParkedLoop::park(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t stop = ++state_->stop;
  state_->parked = false;
  state_->released = false;
  lock.unlock();
  const bool posted = post_([state = state_, stop] {
    std::unique_lock held(state->mutex);
    if (state->stop != stop || state->released) return;  // that stop is over
    state->parked = true;
    state->changed.notify_all();
    state->changed.wait(held, [&] { return state->released || state->stop != stop; });
  });
  if (!posted) return;
  lock.lock();
  state_->changed.wait_for(lock, limit, [&] { return state_->parked; });
}

void ParkedLoop::release() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->changed.notify_all();
}

TerminalStopHook::TerminalStopHook(TerminalStopCalls calls) : calls_(std::move(calls)) {
  static std::once_flag caught;
  std::call_once(caught, catch_stops);
  std::lock_guard lock(g_hooks_mutex);
  const auto after = std::ranges::upper_bound(g_hooks, calls_.order, {}, &TerminalStopCalls::order);
  g_hooks.insert(after, &calls_);
}

TerminalStopHook::~TerminalStopHook() {
  std::lock_guard lock(g_hooks_mutex);
  std::erase(g_hooks, &calls_);
}

}  // namespace kelo::platform::linux_desktop
