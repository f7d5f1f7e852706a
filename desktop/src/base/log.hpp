#pragma once
// The program's one diagnostic channel: no levels, every line cleaned,
// echoed to standard error and appended to "kelo.log" in the log folder.
// Never log a clip's text, a title, a token or a key.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::desktop {

inline constexpr std::string_view kLogFileName = "kelo.log";
inline constexpr std::string_view kOldLogFileName = "kelo.old.log";
inline constexpr std::string_view kCrashMarkerName = "crashed";
inline constexpr std::uintmax_t kLogRotateBytes = 524288;
inline constexpr std::size_t kLogMaxChars = 500;

// Control characters become spaces, e-mail-like words become "[email]", and the
// result is cut to 500 characters followed by "…" when longer. Invalid UTF-8
// bytes become U+FFFD.
std::string sanitize_log_text(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" in UTC for milliseconds since the Unix epoch.
std::string format_utc_timestamp(std::int64_t ms);

// The part before the first '"', '\'' or '`', without trailing white space.
std::string_view cut_at_first_quote(std::string_view text);

// Appends "{timestamp} {cleaned message}\n" to `folder`/kelo.log, creating the
// folder and moving a log of 524 288 bytes or more to kelo.old.log first.
// Every failure is swallowed: the line is lost.
void write_log(const std::filesystem::path& folder, std::string_view message);

// Sets the process-wide log folder once; later calls change nothing and
// return false.
bool set_log_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> log_folder();

// The standard way to log: "kelo: " + cleaned text on standard error, and a
// line in kelo.log once the log folder is set.
void log_message(std::string_view message);

// Routes core::fatal and std::terminate into the fatal path: the line
// "panic at {file}:{line}:{col}: {message}" (or "panic: {message}" without a
// location) goes to kelo.log in `data_folder`, the empty "crashed" marker is
// written, and the process ends. The fatal path never waits for the log lock.
// Installed once per process; later calls change nothing and return false.
bool install_fatal_handler(std::filesystem::path data_folder);

// Holds the log lock, so that tests can show the fatal path does not wait.
std::unique_lock<std::mutex> lock_log_for_testing();

}  // namespace kelo::desktop
