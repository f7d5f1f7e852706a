/*
 * Keeps the freedesktop start-at-login entry for this program. autostart_entry_path locates the
 * file, and exec_value_for and autostart_entry_text build its contents from the program's path
 * (own_program_path). write_autostart_entry replaces the file through a temporary and a rename,
 * and autostart_entry_enabled reads back only the keys that switch the entry off. Failed system
 * calls report the system's own text as Io errors.
 */
#include "autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace kelo::platform::linux_desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kControlCharError = "the program path cannot be written into a start-up entry";

// The system's own description of the failed operation.
PlatformError system_error(int error) { return PlatformError{ErrorKind::Io, std::strerror(error)}; }

// A trailing '\r' is also dropped, so lines from a file with CRLF endings compare equal.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Retries when a signal interrupts the write and carries on after partial writes; a write that
// returns 0 counts as a failure instead of looping forever.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Flushes the folder itself so that the rename reaches the disk; failures are ignored because the
// entry is already in place.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path autostart_entry_path(std::string_view app_id) {
  fs::path config;
  const char* value = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored; without HOME the folder falls back to "/.config".
  if (value && *value == '/') {
    config = value;
  } else {
    const char* home = std::getenv("HOME");
    config = fs::path(home && *home ? home : "/") / ".config";
  }
  std::string file_name(app_id);
  file_name += ".desktop";
  return config / "autostart" / file_name;
}

Result<std::string> exec_value_for(std::string_view program) {
  std::string quoted = "\"";
  for (const char c : program) {
    const auto byte = static_cast<unsigned char>(c);
    // A control character such as a newline would break the key=value line, so such a path is
    // refused rather than escaped.
    if (byte < 0x20 || byte == 0x7f) return platform_error(ErrorKind::InvalidData, std::string(kControlCharError));
    // Inside double quotes the entry format needs these four characters escaped with a backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The quoted argument is then a string value (backslashes doubled) in
  // which "%" starts a field code.
  std::string value;
  // Example: "/opt/a$b%c" first becomes "/opt/a\$b%c" in quotes, then "/opt/a\\$b%%c" once
  // backslashes and percent signs are doubled.
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

Result<std::string> autostart_entry_text(std::string_view program) {
  auto exec = exec_value_for(program);
  if (!exec) return std::unexpected(exec.error());
  std::string text = "[Desktop Entry]\nType=Application\nName=Kelo\nExec=";
  text += *exec;
  text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<bool> autostart_entry_enabled(const fs::path& entry) {
  std::error_code ec;
  const auto status = fs::symlink_status(entry, ec);
  // An entry that does not exist, or whose status cannot be read, means autostart is off and is
  // not an error; symlink_status looks at a link itself, not at its target.
  if (ec || !fs::exists(status)) return false;
  std::ifstream in(entry);
  if (!in) return platform_error(ErrorKind::Failed, "the start-up entry cannot be read");
  bool in_main_group = false;
  std::string line;
  // Reading stops after 10,000 lines, so an oversized file cannot stall the check.
  for (int lines = 0; std::getline(in, line) && lines < 10'000; ++lines) {
    const std::string_view text = trim(line);
    if (text.starts_with('[')) {
      // Only keys in the [Desktop Entry] group count; any other group heading stops matching until
      // that group heads again.
      in_main_group = text == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(text.substr(0, equals));
    const std::string_view value = trim(text.substr(equals + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return false;
    }
  }
  return true;
}

Result<void> write_autostart_entry(const fs::path& entry, std::string_view program) {
  auto text = autostart_entry_text(program);
  if (!text) return std::unexpected(text.error());
  const fs::path folder = entry.parent_path();
  std::error_code ec;
  // The parent folders get default permissions, but the autostart folder itself gets 0700; EEXIST
  // is accepted when another process creates it first.
  if (!fs::exists(folder, ec)) {
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(system_error(errno));
    }
  }
  std::random_device random;
  std::string temporary_name = ".";
  temporary_name += entry.filename().string();
  temporary_name += '.';
  // A hidden name with a random suffix, opened with O_EXCL and O_NOFOLLOW, so no existing file or
  // link at that name is reused.
  temporary_name += std::to_string(random());
  temporary_name += ".tmp";
  const fs::path temporary = folder / temporary_name;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error(errno));
  const bool written = write_all(fd, *text) && ::fsync(fd) == 0;
  // errno is saved here because the close that follows may change it.
  const int write_error = errno;
  ::close(fd);
  // rename replaces the entry in one step, so a reader sees either the old file or the whole new
  // one; on any failure the temporary is unlinked.
  if (!written || ::rename(temporary.c_str(), entry.c_str()) != 0) {
    const int error = written ? errno : write_error;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error(error));
  }
  sync_folder(folder);
  return {};
}

Result<void> remove_autostart_entry(const fs::path& entry) {
  // A missing entry already means autostart is off, so ENOENT is not an error.
  if (::unlink(entry.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(system_error(errno));
  }
  return {};
}

Result<std::string> own_program_path() {
  std::error_code ec;
  std::string path = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return platform_error(ErrorKind::Failed, "this program's path cannot be read: " + ec.message());
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" to the link when the executable has been removed or replaced;
  // the suffix is dropped so that the entry names the path.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

}  // namespace kelo::platform::linux_desktop
