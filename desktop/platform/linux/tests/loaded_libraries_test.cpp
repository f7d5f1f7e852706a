// The libraries a process has loaded, read from its map in /proc.
#include <gtest/gtest.h>

#include <grp.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loaded_libraries.hpp"
#include "x11_windows.hpp"

using namespace kelo::platform::linux_desktop;

namespace {

constexpr std::string_view kVte = "libvte-2.91";
constexpr std::string_view kVteLine =
    "7f4e0bfee000-7f4e0c045000 r-xp 00010000 fe:00 14885092                   "
    "/usr/lib/x86_64-linux-gnu/libvte-2.91.so.0.7000.6";

TEST(MapsLine, NamesALibraryByTheStartOfItsFileName) {
  const std::string address = "7f00-7f10 r--p 00000000 fe:00 42        ";
  const std::pair<std::string, bool> cases[] = {
      {std::string(kVteLine), true},
      {address + "/usr/lib/x86_64-linux-gnu/libvte-2.91-gtk4.so.0.7400.0", true},
      {address + "/usr/lib/libvte-2.91.so.0 (deleted)", true},  // replaced since it was loaded
      {address + "/opt/my terminal/lib/libvte-2.91.so.0", true},
      {address + "/opt/libvte-2.91/libother.so", false},  // a folder of that name
      {address + "/usr/lib/libvte.so.9", false},
      {address + "/usr/lib/xlibvte-2.91.so", false},
      {"7f00-7f10 rw-p 00000000 00:00 0 ", false},  // anonymous
      {"7f00-7f10 rw-p 00000000 00:00 0          [heap]", false},
      {"7f00-7f10 r--p", false},
      {"", false},
  };
  for (const auto& [line, named] : cases) EXPECT_EQ(maps_line_names_library(line, kVte), named) << line;
}

// A map of `filler_bytes` of lines naming other libraries, then `last`.
std::istringstream map_text(std::size_t filler_bytes, std::string_view last) {
  std::string text;
  for (int i = 0; text.size() < filler_bytes; ++i) {
    text += "7f00-7f10 r--p 00000000 fe:00 42   /usr/lib/x86_64-linux-gnu/libfiller-" + std::to_string(i) + ".so\n";
  }
  text.resize(filler_bytes, ' ');
  text.back() = '\n';
  text += last;
  return std::istringstream(text);
}

// The last line needs no line feed, and nothing past the bound counts.
TEST(MapRead, LineByLineUpToItsBound) {
  const struct {
    std::size_t filler;
    std::string last;
    bool named;
  } cases[] = {
      {(64u << 10) - 20, std::string(kVteLine) + "\n", true},  // far into the map
      {1000, std::string(kVteLine), true},
      {1000, "7f00-7f10 r--p 00000000 fe:00 42   /usr/lib/libgtk-3.so.0\n", false},
      {kMaxMapsBytes, std::string(kVteLine) + "\n", false},
  };
  for (const auto& c : cases) {
    std::istringstream map = map_text(c.filler, c.last);
    EXPECT_EQ(map_names_library(map, kVte), c.named) << c.filler;
  }
}

TEST(StatLine, StartTimeIsTheTwentySecondFieldAfterAnyName) {
  const std::string after_name = " S 1 1200 1200 0 -1 4194560 2000 0 0 0 12 5 0 0 20 0 3 0 8812345 300000000 5000";
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"4242 (termit)" + after_name, 8812345},
      {"4242 (a) (b c) x)" + after_name, 8812345},  // the name may hold ") ("
      {"4242 (termit)" + after_name + "\n", 8812345},
      {"4242 (termit) S 1 1200", std::nullopt},
      {"4242 (termit) S 1 1200 1200 0 -1 4194560 2000 0 0 0 12 5 0 0 20 0 3 0 88x12", std::nullopt},
      {"4242 termit", std::nullopt},
  };
  for (const auto& [stat, start] : cases) EXPECT_EQ(start_time_of_stat(stat), start) << stat;
}

TEST(LoadedLibraries, OfLiveProcessesOnly) {
  LoadedLibraries libraries;
  // Asked twice: the second answer is the remembered one.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(libraries.has(static_cast<std::uint32_t>(getpid()), "libstdc++"));
    EXPECT_FALSE(libraries.has(static_cast<std::uint32_t>(getpid()), kVte));
  }
  EXPECT_FALSE(libraries.has(0, "libstdc++"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(libraries.has(static_cast<std::uint32_t>(child), "libc"));  // ended
}

// What one process could see of another.
struct Seen {
  bool image_path = false;
  std::vector<std::string> arguments;
  std::optional<std::string> name;
  bool libc = false;  // it uses the C library
  bool vte = false;

  // One value a line; the arguments last, one a line.
  std::string to_text() const {
    std::string text = std::to_string(image_path) + "\n" + (name ? "+" + *name : "-") + "\n" +
                       std::to_string(libc) + "\n" + std::to_string(vte) + "\n";
    for (const std::string& argument : arguments) text += argument + "\n";
    return text;
  }
  static Seen from_text(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    Seen seen;
    const auto next = [&] { return static_cast<bool>(std::getline(lines, line)); };
    if (!next()) return seen;
    seen.image_path = line == "1";
    if (next() && line.starts_with('+')) seen.name = line.substr(1);
    seen.libc = next() && line == "1";
    seen.vte = next() && line == "1";
    while (next()) seen.arguments.push_back(line);
    return seen;
  }
};

Seen look_at(std::uint32_t pid) {
  LoadedLibraries libraries;
  return {kelo::platform::x11::process_image_path(pid).has_value(), kelo::platform::x11::process_arguments(pid),
          kelo::platform::x11::process_name(pid), libraries.has(pid, "libc.so"), libraries.has(pid, kVte)};
}

// What a process of the user nobody (65534) sees of `pid`; this test runs as root.
Seen look_as_nobody(std::uint32_t pid) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t reader = fork();
  if (reader == 0) {
    close(pipe_ends[0]);
    constexpr uid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(1);
    }
    const std::string text = look_at(pid).to_text();
    const bool written = write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  if (reader < 0 || waitpid(reader, &status, 0) != reader || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return Seen::from_text(text);
}

// A process we may not read (another user's; one that is not dumpable)
// shows neither its executable nor its map, but its command line and name:
// the libraries it uses are those its named program needs. As a user, the
// process is a child of this test that made itself not dumpable (it runs
// this test's program, named by its full path as ctest starts it); as root,
// which reads every process, it is a shell that root runs, looked at by a
// child that became the user nobody.
TEST(LoadedLibraries, OfAProcessWeMayNotReadByItsProgramsFile) {
  const bool root = geteuid() == 0;
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t target = -1;
  Seen expected{.image_path = false, .arguments = {}, .name = std::nullopt, .libc = true, .vte = false};
  if (root) {
    std::vector<std::string> arguments{"sh", "-c", "read line"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, hold[0], 0);
    posix_spawn_file_actions_addclose(&actions, hold[1]);
    ASSERT_EQ(posix_spawnp(&target, "sh", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    expected.arguments = arguments;
    expected.name = "sh";
    // Its command line is the shell's once the program has been loaded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kelo::platform::x11::process_arguments(static_cast<std::uint32_t>(target)) != arguments &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    target = fork();
    if (target == 0) {
      close(hold[1]);
      close(ready[0]);
      const bool hidden = prctl(PR_SET_DUMPABLE, 0) == 0;
      (void)!write(ready[1], hidden ? "1" : "0", 1);
      char byte = 0;
      (void)!read(hold[0], &byte, 1);
      _exit(0);
    }
    close(ready[1]);
    char hidden = 0;
    EXPECT_EQ(read(ready[0], &hidden, 1), 1);
    close(ready[0]);
    EXPECT_EQ(hidden, '1');
    const std::uint32_t self = static_cast<std::uint32_t>(getpid());
    expected.arguments = kelo::platform::x11::process_arguments(self);
    expected.name = kelo::platform::x11::process_name(self);
    ASSERT_FALSE(expected.arguments.empty());
    // Started by a bare name, this program is looked for in the system's folders, and not found there.
    if (!expected.arguments.front().starts_with('/')) expected.libc = false;
  }
  ASSERT_GT(target, 0);
  const Seen seen = root ? look_as_nobody(static_cast<std::uint32_t>(target)) : look_at(static_cast<std::uint32_t>(target));
  close(hold[0]);
  close(hold[1]);
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
  EXPECT_EQ(seen.image_path, expected.image_path);
  EXPECT_EQ(seen.arguments, expected.arguments);
  EXPECT_EQ(seen.name, expected.name);
  EXPECT_EQ(seen.libc, expected.libc);
  EXPECT_EQ(seen.vte, expected.vte);
}

}  // namespace
