#include "loaded_libraries.hpp"

#include <charconv>
#include <fstream>
#include <string>

#include "program_file.hpp"
#include "x11_windows.hpp"

namespace kelo::platform::linux_desktop {

namespace {

// The fields before a map line's path: address, permissions, offset, device, inode.
constexpr int kFieldsBeforePath = 5;
// The start time is the 22nd field; the name, the 2nd, ends at the last ')'.
constexpr int kStartTimeFieldAfterName = 22 - 2;
// /proc/PID/stat is one short line (the name in it, which may hold a line
// feed, is at most 15 bytes).
constexpr std::streamsize kMaxStatBytes = 1024;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// A file of the process's /proc folder; only the number goes into the path.
std::ifstream open_proc_file(std::uint32_t pid, std::string_view name) {
  return std::ifstream("/proc/" + std::to_string(pid) + "/" + std::string(name));
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  std::ifstream file = open_proc_file(pid, "stat");
  std::string text(kMaxStatBytes, '\0');
  file.read(text.data(), kMaxStatBytes);
  text.resize(static_cast<std::size_t>(file.gcount()));
  return start_time_of_stat(text);
}

// None when the map cannot be read.
std::optional<bool> map_has_library(std::uint32_t pid, std::string_view prefix) {
  std::ifstream map = open_proc_file(pid, "maps");
  if (!map) return std::nullopt;
  return map_names_library(map, prefix);
}

// For a process whose map is closed to us: the program it names needs the library.
bool named_program_needs_library(std::uint32_t pid, std::string_view prefix) {
  const std::optional<std::string> name = x11::process_name(pid);
  if (!name) return false;
  const std::optional<std::string> program = named_program_file(x11::process_arguments(pid), *name);
  return program && program_needs_library(*program, prefix);
}

}  // namespace

bool maps_line_names_library(std::string_view line, std::string_view prefix) {
  std::size_t at = 0;
  for (int field = 0; field < kFieldsBeforePath; ++field) {
    while (at < line.size() && is_space(line[at])) ++at;
    if (at == line.size()) return false;
    while (at < line.size() && !is_space(line[at])) ++at;
  }
  while (at < line.size() && is_space(line[at])) ++at;
  const std::string_view path = line.substr(at);
  // Files only: "[heap]", "[vdso]" and anonymous mappings name none.
  if (!path.starts_with('/')) return false;
  return path.substr(path.rfind('/') + 1).starts_with(prefix);
}

bool map_names_library(std::istream& map, std::string_view prefix) {
  // The kernel writes a map's lines, each at most a path long.
  std::size_t read = 0;
  for (std::string line; read < kMaxMapsBytes && std::getline(map, line);) {
    read += line.size() + 1;
    if (maps_line_names_library(line, prefix)) return true;
  }
  return false;
}

std::optional<std::uint64_t> start_time_of_stat(std::string_view stat) {
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(name_end + 1);
  for (int field = 1;; ++field) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    std::size_t length = 0;
    while (length < rest.size() && !is_space(rest[length]) && rest[length] != '\n') ++length;
    if (length == 0) return std::nullopt;
    if (field == kStartTimeFieldAfterName) {
      std::uint64_t value = 0;
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + length, value);
      if (ec != std::errc() || end != rest.data() + length) return std::nullopt;
      return value;
    }
    rest.remove_prefix(length);
  }
}

bool LoadedLibraries::has(std::uint32_t pid, std::string_view prefix) {
  if (pid == 0) return false;
  const std::optional<std::uint64_t> start = process_start_time(pid);
  if (!start) return false;
  {
    const std::lock_guard lock(mutex_);
    for (const Answer& answer : answers_) {
      if (answer.pid == pid && answer.start == *start && answer.prefix == prefix) return answer.loaded;
    }
  }
  // Read without the lock: a large map never keeps another caller waiting.
  const std::optional<bool> mapped = map_has_library(pid, prefix);
  const bool loaded = mapped ? *mapped : named_program_needs_library(pid, prefix);
  // The same process still, not one that took its id meanwhile.
  if (process_start_time(pid) != start) return loaded;
  const std::lock_guard lock(mutex_);
  answers_[next_] = Answer{pid, *start, std::string(prefix), loaded};
  next_ = (next_ + 1) % answers_.size();
  return loaded;
}

}  // namespace kelo::platform::linux_desktop
