/*
 * Reads, checks and stores the supervisor link from the environment, rebuilds the variable for an
 * exec that stays under the supervisor, and exchanges the texts of the stopped notice as small
 * JSON datagrams. take_supervisor_link fills the process-wide g_link once; supervisor_link,
 * keep_link_across_exec, undo_keep_across_exec and send_stopped_texts only read it, so it must run
 * first, before other threads start. The socket's close-on-exec flag is cleared for an exec and
 * set again when that exec fails.
 */
#include "base/supervisor_link.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/strict_json.hpp"

// The process environment, copied entry by entry by keep_link_across_exec.
extern char** environ;

namespace kelo::desktop {

namespace {

// Set once at the start of the program, before any thread of ours.
std::optional<SupervisorLink> g_link;
// Makes every later take find nothing, even when the first call found no variable.
bool g_taken = false;

// The three numbers of "A:B:C", each written in full.
std::optional<std::array<long, 3>> three_numbers(std::string_view text) {
  // "123:7:0" gives {123, 7, 0}; "123:7" (a missing part), "123:7:0x" (trailing bytes) and "
  // 1:2:3" (leading space) all give nothing, as does a number too large for long.
  std::array<long, 3> numbers{};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Each number after the first must be preceded by exactly one colon, which is consumed here.
    if (i > 0 && (at == end || *at++ != ':')) return std::nullopt;
    const auto [stop, error] = std::from_chars(at, end, numbers[i]);
    if (error != std::errc()) return std::nullopt;
    at = stop;
  }
  if (at != end) return std::nullopt;
  return numbers;
}

bool is_datagram_socket(int fd) {
  struct stat info {};
  // Both the file type and the socket type are checked, so a descriptor number now held by a file,
  // pipe or stream socket is refused.
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  int type = 0;
  socklen_t size = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_DGRAM;
}

}  // namespace

std::string supervisor_variable_value(const SupervisorLink& link) {
  return fmt::format("{}:{}:{}", link.supervisor, link.texts_fd, link.restarted ? 1 : 0);
}

std::optional<SupervisorLink> parse_supervisor_variable(std::string_view value) {
  const auto numbers = three_numbers(value);
  if (!numbers) return std::nullopt;
  const auto [pid, fd, restarted] = *numbers;
  // The pid must fit pid_t, fd must be -1 or above 2 so standard input, output and error are never
  // taken, and restarted must be exactly 0 or 1: "42:1:0" is refused for its fd.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || fd < -1 || (fd >= 0 && fd <= STDERR_FILENO) ||
      fd > std::numeric_limits<int>::max() || (restarted != 0 && restarted != 1)) {
    return std::nullopt;
  }
  return SupervisorLink{
      .supervisor = static_cast<pid_t>(pid), .texts_fd = static_cast<int>(fd), .restarted = restarted == 1};
}

std::optional<SupervisorLink> take_supervisor_link() {
  // Sets the flag and tells whether it was already set.
  if (std::exchange(g_taken, true)) return std::nullopt;
  const std::string name(kSupervisorVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Parsed before the variable is removed, while value still points into the environment.
  std::optional<SupervisorLink> link = parse_supervisor_variable(value);
  ::unsetenv(name.c_str());
  // A variable another process left behind names no parent of ours.
  if (!link || link->supervisor != ::getppid()) return std::nullopt;
  // A descriptor that is not a datagram socket is dropped, but the link itself is kept.
  if (link->texts_fd >= 0 && !is_datagram_socket(link->texts_fd)) link->texts_fd = -1;
  // So that nothing this program starts inherits the socket.
  if (link->texts_fd >= 0) ::fcntl(link->texts_fd, F_SETFD, FD_CLOEXEC);
  g_link = link;
  return link;
}

std::optional<SupervisorLink> supervisor_link() { return g_link; }

// The variable was removed at start, so appending it gives exactly one entry; restarted is written
// as 0 because the exec is an update, not a restart after an abnormal end.
std::vector<std::string> keep_link_across_exec() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  if (g_link) {
    // Clearing all descriptor flags drops FD_CLOEXEC, the only one set here.
    if (g_link->texts_fd >= 0) ::fcntl(g_link->texts_fd, F_SETFD, 0);
    SupervisorLink same = *g_link;
    same.restarted = false;
    environment.push_back(fmt::format("{}={}", kSupervisorVariable, supervisor_variable_value(same)));
  }
  return environment;
}

void undo_keep_across_exec() {
  if (g_link && g_link->texts_fd >= 0) ::fcntl(g_link->texts_fd, F_SETFD, FD_CLOEXEC);
}

std::string stopped_texts_message(const StoppedTexts& texts) {
  // json_text quotes and escapes each text, so the result is a valid object; the doubled braces
  // are fmt's escape for literal braces.
  return fmt::format(R"({{"title":{},"body":{}}})", json_text(texts.title), json_text(texts.body));
}

std::optional<StoppedTexts> read_stopped_texts(std::string_view message) {
  // Too long a message is refused before parsing; repeated keys are refused by the default, and
  // both texts must be non-empty.
  if (message.size() > kMaxStoppedTextsMessage) return std::nullopt;
  const auto value = parse_strict_json(message);
  if (!value || !value->is_object()) return std::nullopt;
  auto title = string_field(*value, "title");
  auto body = string_field(*value, "body");
  if (!title || !body || title->empty() || body->empty()) return std::nullopt;
  return StoppedTexts{std::move(*title), std::move(*body)};
}

void send_stopped_texts(const StoppedTexts& texts) {
  if (!g_link || g_link->texts_fd < 0) return;
  const std::string message = stopped_texts_message(texts);
  // A message the supervisor would drop is not sent; MSG_DONTWAIT drops it when the socket is full
  // and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  if (message.size() > kMaxStoppedTextsMessage) return;
  (void)::send(g_link->texts_fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace kelo::desktop
