#pragma once
// The program's link to the supervisor that started it (app/supervisor.hpp):
// the environment variable that names the supervisor, and the datagram
// socket through which the program hands the supervisor the texts of its
// last notice in the user's language.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::desktop {

// "KELO_SUPERVISOR=PID:FD:RESTARTED": the supervisor's process id, the
// socket's descriptor in the program (-1: none), and 1 when the program was
// started again after an abnormal end.
inline constexpr std::string_view kSupervisorVariable = "KELO_SUPERVISOR";

struct SupervisorLink {
  pid_t supervisor = 0;
  int texts_fd = -1;
  bool restarted = false;
  bool operator==(const SupervisorLink&) const = default;
};

std::string supervisor_variable_value(const SupervisorLink& link);
std::optional<SupervisorLink> parse_supervisor_variable(std::string_view value);

// At the start of the program, before any thread of ours: takes the variable
// out of the environment (nothing the program starts inherits it) and keeps
// the link when the variable names this process's parent; the socket, kept
// only when it is a datagram socket, is then closed on exec. Later calls
// find nothing.
std::optional<SupervisorLink> take_supervisor_link();
// What take_supervisor_link kept.
std::optional<SupervisorLink> supervisor_link();

// The environment for an exec of the program that stays under the
// supervisor (an update): this one with the variable again, and the socket
// left open across the exec. undo_keep_across_exec closes it on exec again
// when the exec failed.
std::vector<std::string> keep_link_across_exec();
void undo_keep_across_exec();

// ---- the texts of the supervisor's notice that the program ended for good ----

struct StoppedTexts {
  std::string title;
  std::string body;
  bool operator==(const StoppedTexts&) const = default;
};

// The largest message the supervisor reads; a longer one is dropped.
inline constexpr std::size_t kMaxStoppedTextsMessage = 4096;

// One message, the JSON object {"title":…,"body":…}.
std::string stopped_texts_message(const StoppedTexts& texts);
// The texts of a message; none when it does not read.
std::optional<StoppedTexts> read_stopped_texts(std::string_view message);

// Sends the texts to the supervisor without waiting; a full socket drops them.
void send_stopped_texts(const StoppedTexts& texts);

// The message that says another process sent the crash signal the program
// is about to end by (base/signal_origin.hpp).
inline constexpr std::string_view kSignalSentMessage = "signal sent";

}  // namespace kelo::desktop
