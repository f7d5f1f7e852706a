#pragma once
// Stops asked by the terminal: Ctrl+Z (SIGTSTP), and a background job that
// reads or writes its terminal (SIGTTIN, SIGTTOU). A stopped process cannot
// answer, so what others wait for while it is stopped (a selection it owns,
// a key grab of the whole display, a window on the screen) is let go first:
// each hook's `let_go` runs, in `StopOrder`, then the process stops as the
// signal asks (not at all in an orphaned process group, as the system's own
// handling decides), and once it goes on each `take_back` runs, in the
// reverse order. A stop asked and continued before it was carried out is
// dropped. SIGSTOP, which no process can catch, stops it with everything
// held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kelo::platform::linux_desktop {

// Selections go first, so that no paste of ours passes once the keys are
// free; windows last, so that a guard a key made meanwhile goes too. Taken
// back the other way round: the keys are guarded again before anything of
// ours can be pasted.
enum class StopOrder { Selections, Keys, Windows };

struct TerminalStopCalls {
  StopOrder order = StopOrder::Keys;
  std::function<void()> let_go;
  std::function<void()> take_back;
};

// Holds a loop's thread through a stop at a point of our own: GTK may hold a
// grab of the whole X server inside its own work (a tooltip's pointer
// query), and a process stopped there would freeze the display. `park`
// posts a job that waits until `release`, and returns once it runs, so the
// jobs posted before it ran; a stalled loop is waited for `limit` at most,
// and its job, run after the stop, does not wait.
class ParkedLoop {
 public:
  using Post = std::function<bool(std::function<void()>)>;
  explicit ParkedLoop(Post post);
  void park(std::chrono::milliseconds limit);
  void release();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t stop = 0;  // counts parks
    bool parked = false;
    bool released = true;
  };
  Post post_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class TerminalStopHook {
 public:
  // The calls run on a thread of their own, one stop at a time. The first
  // hook of the process catches the signals.
  explicit TerminalStopHook(TerminalStopCalls calls);
  // Waits for a stop under way.
  ~TerminalStopHook();
  TerminalStopHook(const TerminalStopHook&) = delete;
  TerminalStopHook& operator=(const TerminalStopHook&) = delete;

 private:
  TerminalStopCalls calls_;
};

}  // namespace kelo::platform::linux_desktop
