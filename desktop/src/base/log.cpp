/*
 * Cleans diagnostic text and appends it, with a UTC timestamp, to the log file. A process-wide
 * mutex covers both rotation and appending. The log folder and the fatal folder are each set once
 * by compare-exchange into heap cells that are never freed, so any thread may read them at any
 * time. core::fatal and std::terminate both go through enter_fatal and then record_fatal, which
 * logs without waiting for the lock, leaves the crash marker and aborts.
 */
#include "base/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "base/private_files.hpp"
#include "kelo/core/fatal.hpp"
#include "kelo/core/text.hpp"
#include "kelo/core/time_math.hpp"

namespace kelo::desktop {

namespace {

using core::append_utf8;
using core::next_char;

// ---- cleaning ----

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    const auto b = static_cast<char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           std::string_view("._%+-@'").find(b) != std::string_view::npos;
  }
  const auto u = static_cast<UChar32>(c);
  if (u_isUAlphabetic(u)) return true;
  const auto type = u_charType(u);
  // Invisible format characters (a zero-width space) would split an address
  // into harmless-looking halves; they count as part of the word.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER ||
         type == U_FORMAT_CHAR;
}

// The length of a domain literal ("[192.168.0.1]", "[IPv6:2001:db8::1]") at
// the start of `text`, or 0.
std::size_t domain_literal_length(std::string_view text) {
  if (text.empty() || text.front() != '[') return 0;
  for (std::size_t i = 1; i < text.size() && i < 64; ++i) {
    const char b = text[i];
    if (b == ']') return i > 1 ? i + 1 : 0;
    const bool allowed = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '.' ||
                         b == ':';
    if (!allowed) return 0;
  }
  return 0;
}

// Where a quoted local part ("john doe") that ends `out` starts, or npos.
std::size_t quoted_local_part_start(std::string_view out) {
  if (out.size() < 2 || out.back() != '"') return std::string_view::npos;
  const std::size_t open = out.rfind('"', out.size() - 2);
  // out.size() - open counts from the opening quote through the closing one. The cap of 66
  // therefore allows at most 64 bytes between the quotes.
  if (open == std::string_view::npos || out.size() - open > 66) return std::string_view::npos;
  return open;
}

bool is_email_like(std::string_view word) {
  std::string working;
  for (std::size_t i = 0; i < word.size();) {
    if (word.substr(i, 3) == "%40") {
      working.push_back('@');
      i += 3;
    } else {
      working.push_back(word[i++]);
    }
  }
  const std::size_t at = working.find('@');
  return at != std::string::npos && at != 0 && working.find('.', at + 1) != std::string::npos;
}

// ---- files ----

std::int64_t wall_clock_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A clock set before the epoch is clamped to 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string log_line(std::string_view cleaned) {
  std::string line = format_utc_timestamp(wall_clock_ms());
  line.push_back(' ');
  line.append(cleaned);
  line.push_back('\n');
  return line;
}

// Steps 3 to 7 of appending; the caller holds the lock when `rotate` is set.
void append_line(const std::filesystem::path& folder, std::string_view line, bool rotate) {
  // If the folder cannot be created, the line is silently lost.
  if (create_private_folders(folder)) return;
  const std::filesystem::path log = folder / kLogFileName;
  if (rotate) {
    struct stat st {};
    // A log of 524288 bytes or more is renamed to kelo.old.log, replacing any earlier one. If the
    // rename fails, the line is dropped so the oversized log does not keep growing.
    if (::stat(log.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= kLogRotateBytes) {
      const std::filesystem::path old = folder / kOldLogFileName;
      if (::rename(log.c_str(), old.c_str()) != 0) return;
    }
  }
  // O_APPEND makes each write land at the current end, even when several writers append without
  // the lock.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return;
  (void)write_all(fd, std::as_bytes(std::span(line.data(), line.size())));
  ::close(fd);
}

// One process-wide lock around rotation and append. The thread-local flag lets
// the fatal path see that its own thread already holds it.
std::mutex g_log_lock;
thread_local bool t_holds_log_lock = false;

class LogLockHolder {
 public:
  explicit LogLockHolder(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {
    // The flag follows actual ownership. A failed try_lock leaves it false, and the destructor
    // resets it only when this holder owned the lock.
    t_holds_log_lock = lock_.owns_lock();
  }
  ~LogLockHolder() {
    if (lock_.owns_lock()) t_holds_log_lock = false;
  }
  LogLockHolder(const LogLockHolder&) = delete;
  LogLockHolder& operator=(const LogLockHolder&) = delete;
  bool owns() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

void append_cleaned(const std::filesystem::path& folder, std::string_view cleaned) {
  const std::string line = log_line(cleaned);
  LogLockHolder hold{std::unique_lock(g_log_lock)};
  append_line(folder, line, true);
}

// The fatal path: takes the lock only when it is free at once; otherwise the
// line is appended without rotation (one O_APPEND write never interleaves).
void append_cleaned_without_waiting(const std::filesystem::path& folder, std::string_view cleaned) {
  const std::string line = log_line(cleaned);
  // A fatal error raised on a thread that is already appending must not lock again, because that
  // would deadlock. The line is written without rotation.
  if (t_holds_log_lock) {
    append_line(folder, line, false);
    return;
  }
  LogLockHolder hold{std::unique_lock(g_log_lock, std::try_to_lock)};
  // Rotation happens only if the lock was free. Otherwise another thread may be renaming the log
  // at this moment.
  append_line(folder, line, hold.owns());
}

// ---- process-wide cells, set once and kept for the life of the process ----

std::atomic<const std::filesystem::path*> g_log_folder{nullptr};
// Set once by install_fatal_handler. It stays null before that, so record_fatal does nothing.
std::atomic<const std::filesystem::path*> g_fatal_folder{nullptr};
std::terminate_handler g_previous_terminate = nullptr;
// Set by the first fatal entry and never cleared.
std::atomic<bool> g_in_fatal{false};

// The log line is attempted first, and its exceptions are swallowed so the empty marker is still
// created or truncated afterward.
void record_fatal(std::string_view line) noexcept {
  const std::filesystem::path* folder = g_fatal_folder.load();
  if (folder == nullptr) return;
  try {
    append_cleaned_without_waiting(*folder, sanitize_log_text(line));
  } catch (...) {
  }
  const std::filesystem::path marker = *folder / kCrashMarkerName;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd >= 0) ::close(fd);
}

// A second fatal failure while the first is being recorded ends at once.
void enter_fatal() {
  // exchange returns the earlier value. A fatal error raised while the first is being recorded,
  // such as inside its formatting, aborts at once instead of recursing.
  if (g_in_fatal.exchange(true)) std::abort();
}

void on_fatal(std::string_view message, const std::source_location& where) {
  enter_fatal();
  try {
    // The message is cut at its first quote, so quoted text never reaches the log file. Standard
    // error below gets the full, uncleaned message.
    record_fatal(fmt::format("panic at {}:{}:{}: {}", where.file_name(), where.line(), where.column(),
                             cut_at_first_quote(message)));
  } catch (...) {
  }
  std::fprintf(stderr, "panic at %s:%u:%u: %.*s\n", where.file_name(), where.line(), where.column(),
               static_cast<int>(message.size()), message.data());
  std::abort();
}

void on_terminate() {
  enter_fatal();
  try {
    std::string message;
    // A thrown std::exception, std::string or const char* supplies the message. Any other type, or
    // no active exception, leaves it empty and produces "panic: ".
    if (std::exception_ptr current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (const std::string& s) {
        message = s;
      } catch (const char* s) {
        message = s;
      } catch (...) {
      }
    }
    record_fatal(fmt::format("panic: {}", cut_at_first_quote(message)));
  } catch (...) {
  }
  // The earlier handler is chained, and abort follows in case it returns.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string sanitize_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string word;
  // A finished word becomes "[email]" when e-mail-like. A word like "@example.com" that follows a
  // quoted local part also replaces that quoted part already in out. Any other word is kept as it
  // is.
  auto flush_word = [&] {
    if (is_email_like(word)) {
      out.append("[email]");
    } else if (word.starts_with('@') && is_email_like("x" + word) &&
               quoted_local_part_start(out) != std::string::npos) {
      out.resize(quoted_local_part_start(out));  // "john doe"@example.com
      out.append("[email]");
    } else {
      out.append(word);
    }
    word.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_char(text, pos);
    // Control characters become spaces, which then also end the current word.
    if (is_control(c)) c = U' ';
    if (is_word_char(c)) {
      append_utf8(word, c);
      continue;
    }
    // user@[192.168.0.1]
    if (c == U'[' && word.size() > 1 && word.back() == '@' && word.find('@') == word.size() - 1) {
      if (const std::size_t length = domain_literal_length(text.substr(pos - 1))) {
        out.append("[email]");
        word.clear();
        pos += length - 1;
        continue;
      }
    }
    flush_word();
    append_utf8(out, c);
  }
  flush_word();
  // keep is where the first kLogMaxChars characters end. Text beyond that is cut, and "…" marks
  // the cut.
  const std::size_t keep = core::prefix_bytes(out, kLogMaxChars);
  if (keep < out.size()) {
    out.resize(keep);
    out.append("\u2026");
  }
  return out;
}

std::string format_utc_timestamp(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  // Division truncates toward zero, so negative times are floored by hand. For ms = -1, secs
  // becomes -1, and then day -1 and second 86399 give 23:59:59 on the day before the epoch.
  if (ms % 1000 < 0) --secs;
  std::int64_t days = secs / 86400;
  std::int64_t second_of_day = secs % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  const core::CivilDate date = core::civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", date.year, date.month, date.day, second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60);
}

std::string_view cut_at_first_quote(std::string_view text) {
  // With no quote, find_first_of gives npos and the whole text is kept before trimming.
  return core::trim_white_space_end(text.substr(0, text.find_first_of("\"'`")));
}

void write_log(const std::filesystem::path& folder, std::string_view message) {
  try {
    append_cleaned(folder, sanitize_log_text(message));
  } catch (...) {
  }
}

bool set_log_folder(std::filesystem::path folder) {
  auto* cell = new std::filesystem::path(std::move(folder));
  const std::filesystem::path* expected = nullptr;
  // Only the first caller installs its cell. A later caller deletes its own, and the first folder
  // stays.
  if (g_log_folder.compare_exchange_strong(expected, cell)) return true;
  delete cell;
  return false;
}

std::optional<std::filesystem::path> log_folder() {
  const std::filesystem::path* folder = g_log_folder.load();
  if (folder == nullptr) return std::nullopt;
  return *folder;
}

void log_message(std::string_view message) {
  try {
    const std::string cleaned = sanitize_log_text(message);
    const std::string line = "kelo: " + cleaned + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Until set_log_folder has run, lines reach standard error only.
    if (const std::filesystem::path* folder = g_log_folder.load()) append_cleaned(*folder, cleaned);
  } catch (...) {
  }
}

std::unique_lock<std::mutex> lock_log_for_testing() { return std::unique_lock(g_log_lock); }

bool install_fatal_handler(std::filesystem::path data_folder) {
  // Kept for the life of the process: the handler may run on any thread at any time.
  auto* cell = new std::filesystem::path(std::move(data_folder));
  const std::filesystem::path* expected = nullptr;
  if (!g_fatal_folder.compare_exchange_strong(expected, cell)) {
    delete cell;
    return false;
  }
  // Both hooks are installed only after the folder cell is published, so a handler never sees a
  // null folder because of ordering.
  core::set_fatal_handler(&on_fatal);
  g_previous_terminate = std::set_terminate(&on_terminate);
  return true;
}

}  // namespace kelo::desktop
