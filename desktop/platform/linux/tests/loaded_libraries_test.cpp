// The libraries a process has loaded, read from its map in /proc.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "loaded_libraries.hpp"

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
  // Another user's process (the first one, root's) keeps its map to itself.
  if (getuid() != 0) {
    EXPECT_FALSE(libraries.has(1, "libc"));
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(libraries.has(static_cast<std::uint32_t>(child), "libc"));  // ended
}

}  // namespace
