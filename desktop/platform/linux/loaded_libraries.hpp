#pragma once
// Which shared libraries a process has loaded, from /proc/PID/maps, or for
// a process whose map is closed to us (another user's, a non-dumpable one)
// which ones the program it names needs (program_file.hpp). The question
// comes on key presses, and a process's map lists hundreds of lines (a
// browser thousands), so an answer is remembered per process: its id and
// start time, so that a reused id is read again.

#include <array>
#include <cstdint>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform::linux_desktop {

// At most this much of a map is read; a library listed further on is not seen.
inline constexpr std::size_t kMaxMapsBytes = 4u << 20;

// Whether one line of a map ("ADDRESS PERMS OFFSET DEV INODE PATH") maps a
// file whose name begins with `prefix`.
bool maps_line_names_library(std::string_view line, std::string_view prefix);
// Whether the map read from `map` (its lines within kMaxMapsBytes) has such a line.
bool map_names_library(std::istream& map, std::string_view prefix);

// The start time in /proc/PID/stat's text (clock ticks after boot, its 22nd
// field, counted after the parenthesised name, which may hold anything).
std::optional<std::uint64_t> start_time_of_stat(std::string_view stat);

class LoadedLibraries {
 public:
  // Whether the process has a library loaded whose file name begins with
  // `prefix`; where its map cannot be read, whether its named program needs
  // one; false when neither can be read. Never waits for another caller's
  // read.
  bool has(std::uint32_t pid, std::string_view prefix);

 private:
  struct Answer {
    std::uint32_t pid = 0;
    std::uint64_t start = 0;
    std::string prefix;
    bool loaded = false;
  };
  std::mutex mutex_;
  std::array<Answer, 16> answers_{};  // pid 0: empty; replaced oldest first
  std::size_t next_ = 0;
};

}  // namespace kelo::platform::linux_desktop
