#pragma once
// The first process of the program: a small supervisor that runs the
// program (the same executable, marked by the variable of
// base/supervisor_link.hpp) as its child and waits. A child that ends by a
// crash signal is started again, at most kMaxRestarts times within a
// minute; past that the user is told natively, and every other end (quit,
// a stop signal, the display gone, a start handed over or refused) ends the
// supervisor the same way: the same exit code, or the same signal. It
// touches no X, GTK or WebKit until it tells the user, and holds no lock
// and no history.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/supervisor_link.hpp"

namespace kelo::desktop {

inline constexpr int kMaxRestarts = 3;
inline constexpr std::chrono::seconds kRestartWindow{60};

// The signals of a fault in the program itself (WebKit's and GLib's g_error
// is SIGTRAP, abort SIGABRT, ...), not of someone ending it.
bool is_crash_signal(int signal);

// The restarts within the last kRestartWindow.
class RestartBudget {
 public:
  // The restart's number within the window (1 to kMaxRestarts), counted;
  // none past the bound.
  std::optional<int> take(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> restarts_;
};

// What the program itself knew of the signal that ended it.
enum class SignalOrigin {
  Unknown,    // a fault of the program, or someone's signal
  FatalPath,  // the program's own fatal path (base/log.hpp) ended it
  Sent,       // another process sent it, the program said (base/signal_origin.hpp)
};

// What a signal that ended the program means, in plain words: "Kelo crashed
// on an invalid memory access". A signal another process sent, and a
// SIGABRT (anyone may send it) but from the fatal path, say nothing more
// than their name: empty.
std::string_view signal_cause_text(int signal, SignalOrigin origin = SignalOrigin::Unknown);
// Those words, then the signal for the developers: "Kelo crashed on an
// invalid memory access: it ended with signal 11 (Segmentation fault)";
// without words "Kelo ended with signal 6 (Aborted)".
std::string signal_end_text(int signal, SignalOrigin origin = SignalOrigin::Unknown);

// Whether the program's own fatal path (base/log.hpp) ended a run started
// at `started`: it left the crash marker in the data folder since (the
// next start removes it).
bool fatal_path_ended(const std::filesystem::path& data_folder, std::filesystem::file_time_type started);

// The line the log gets when a signal ends the supervisor itself (SIGABRT
// sent to it), after it ended the program: "Kelo's supervisor ended with
// signal 6 (Aborted), and Kelo with it".
std::string supervisor_end_text(int signal);

// The body of the notice that the program stopped for good, with its slots
// filled: "{program}" (the file that starts it again) and "{log}" (its log
// file). A body without them stays as it is.
std::string stopped_body_text(std::string_view body, std::string_view program, std::string_view log);

struct Supervision {
  std::vector<std::string> args;  // the program's arguments, its name first
  std::optional<std::filesystem::path> log_folder;
  // Says natively that the program stopped for good; back once the user was
  // told (or nothing could show it: the error). `settled` hears once the
  // notice is on its way to the user, what went wrong before logged.
  std::function<std::optional<std::string>(const StoppedTexts& texts, const std::function<void()>& settled)>
      tell_stopped;
};

// Runs the program under supervision until it ends for good, then ends this
// process the way the program ended. Returns only when the program could
// not be started as a child at all: the caller then runs it itself.
void supervise(const Supervision& supervision);

}  // namespace kelo::desktop
