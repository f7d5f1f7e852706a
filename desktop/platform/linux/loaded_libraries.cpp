#include "loaded_libraries.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

namespace kelo::platform::linux_desktop {

namespace {

constexpr std::size_t kChunkBytes = 64u << 10;
// The fields before a map line's path: address, permissions, offset, device, inode.
constexpr int kFieldsBeforePath = 5;
// /proc/PID/stat is one short line: the name in it is at most 15 bytes.
constexpr std::size_t kMaxStatBytes = 1024;
// The start time is the 22nd field; the name, the 2nd, ends at the last ')'.
constexpr int kStartTimeFieldAfterName = 22 - 2;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Opens a file of the process's /proc folder; only the number goes into the path.
int open_proc_file(std::uint32_t pid, std::string_view name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(name);
  int fd = -1;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

ssize_t read_some(int fd, char* into, std::size_t size) {
  ssize_t n = 0;
  do {
    n = read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  const int fd = open_proc_file(pid, "stat");
  if (fd < 0) return std::nullopt;
  const FileCloser closer(fd);
  std::string text(kMaxStatBytes, '\0');
  const ssize_t n = read_some(fd, text.data(), text.size());
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return start_time_of_stat(text);
}

bool map_has_library(std::uint32_t pid, std::string_view prefix) {
  const int fd = open_proc_file(pid, "maps");
  if (fd < 0) return false;
  const FileCloser closer(fd);
  return map_names_library(fd, prefix);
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

bool map_names_library(int fd, std::string_view prefix) {
  std::vector<char> chunk(kChunkBytes);
  std::string pending;  // the start of a line that the last chunk cut
  std::size_t total = 0;
  while (total < kMaxMapsBytes) {
    const ssize_t n = read_some(fd, chunk.data(), std::min(chunk.size(), kMaxMapsBytes - total));
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end = 0; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (maps_line_names_library(std::string_view(pending).substr(start, end - start), prefix)) return true;
    }
    pending.erase(0, start);
  }
  return maps_line_names_library(pending, prefix);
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
  const bool loaded = map_has_library(pid, prefix);
  // The same process still, not one that took its id meanwhile.
  if (process_start_time(pid) != start) return loaded;
  const std::lock_guard lock(mutex_);
  answers_[next_] = Answer{pid, *start, std::string(prefix), loaded};
  next_ = (next_ + 1) % answers_.size();
  return loaded;
}

}  // namespace kelo::platform::linux_desktop
