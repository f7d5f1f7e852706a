/*
 * Assembles the diagnostics text and shows the log file. `read_log_texts` reads the bounded tails
 * of the old and the current log. `diagnostics_log_lines` keeps the last lines and cleans each
 * one, and `diagnostics_text` puts program, system, capture and time lines before them.
 * `gather_diagnostics_inputs` reads those values from `App`. `copy_diagnostics` chains the two and
 * writes the result through `write_clipboard` with the app's own-write sequence.
 */
#include "service/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "state/app.hpp"
#include "base/log.hpp"
#include "base/private_files.hpp"
#include "clipboard/clipboard_access.hpp"
#include "kelo/core/text.hpp"
#include "service/api_client.hpp"

namespace kelo::desktop {

namespace fs = std::filesystem;

namespace {

// The one architecture this program is built for.
constexpr std::string_view kArchitecture = "x86_64";

// The last `max_bytes` of a regular file; none when it cannot be read.
std::optional<std::string> read_tail(const fs::path& file, std::size_t max_bytes, bool& cut) {
  // Non-blocking: a FIFO in the log's place must not hang the main thread.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // A file that cannot be opened gives no text.
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Any non-regular file (FIFO, folder, device) is refused after opening, so its size is never
  // trusted.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  // Example: a 3 MiB file with a 2 MiB cap starts at 1 MiB and sets `cut`. A 100-byte file starts
  // at 0 and reads all 100 bytes.
  const off_t start = size > max_bytes ? static_cast<off_t>(size - max_bytes) : 0;
  cut = start > 0;
  std::string bytes(static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_bytes)), '\0');
  std::size_t filled = 0;
  // Never more than max_bytes, even when the file grows meanwhile.
  while (filled < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + filled, bytes.size() - filled,
                              start + static_cast<off_t>(filled));
    // A read interrupted by a signal is retried at the same offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A zero-byte read means the file shrank after fstat; the resize below keeps only what was
    // read.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

// The trailing space lets the architecture follow directly. Build "123" with display "22.04" gives
// "System: linux 22.04, build 123 x86_64"; without a build it gives "System: linux x86_64".
std::string version_part(const platform::OsVersionParts& os) {
  if (!os.build) return {};
  if (!os.display_version) return fmt::format("build {} ", *os.build);
  return fmt::format("{}, build {} ", *os.display_version, *os.build);
}

}  // namespace

std::string read_log_file(const fs::path& folder, std::string_view name) {
  bool cut = false;
  auto bytes = read_tail(folder / name, kMaxLogReadBytes, cut);
  if (!bytes) return {};
  if (cut) {
    // The first line is only its end: it may have lost its opening quote.
    const std::size_t line_feed = bytes->find('\n');
    // A tail with no line feed at all is dropped entirely, leaving the empty text.
    bytes->erase(0, line_feed == std::string::npos ? bytes->size() : line_feed + 1);
  }
  // Valid text, the usual case, is handed on without another copy.
  if (core::is_valid_utf8(*bytes)) return std::move(*bytes);
  return core::to_valid_utf8(*bytes);
}

std::string read_log_texts(const fs::path& folder) {
  // The older file comes first so lines stay in time order; the two texts are joined with no
  // separator.
  std::string text = read_log_file(folder, kOldLogFileName);
  text += read_log_file(folder, kLogFileName);
  return text;
}

std::vector<std::string> diagnostics_log_lines(std::string_view log_text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < log_text.size()) {
    // Empty text gives no lines, and a final line feed does not add an empty line after it.
    std::size_t end = log_text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? log_text.size() : end + 1;
    if (end == std::string_view::npos) end = log_text.size();
    std::string_view line = log_text.substr(start, end - start);
    // `next != end` only when a line feed was found, so a last line without one keeps its carriage
    // return. For example, "a\r\nb\r" gives "a" and "b\r".
    if (next != end && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  // Example: 250 lines start at index 50, keeping the last 200.
  const std::size_t first = lines.size() > kDiagnosticsLogLines ? lines.size() - kDiagnosticsLogLines : 0;
  std::vector<std::string> out;
  out.reserve(lines.size() - first);
  // Each line is cut at its first quote before cleaning, so whatever followed a quote is never
  // cleaned or kept.
  for (std::size_t i = first; i < lines.size(); ++i) out.push_back(sanitize_log_text(cut_at_first_quote(lines[i])));
  return out;
}

std::string diagnostics_text(const DiagnosticsInputs& inputs) {
  std::string text = fmt::format("{} {}\n", inputs.product_name, inputs.version);
  text += fmt::format("System: {} {}{}\n", kPlatformName, version_part(inputs.os), kArchitecture);
  text += fmt::format("Capture: {}, fast append {}\n", inputs.paused ? "paused" : "running",
                      inputs.fast_append ? "on" : "off");
  text += fmt::format("Created: {} UTC\n", format_utc_timestamp(inputs.now_ms));
  text += fmt::format("\nLog (last {} lines):\n", kDiagnosticsLogLines);
  for (const std::string& line : diagnostics_log_lines(inputs.log_text)) {
    text += line;
    text += '\n';
  }
  return text;
}

DiagnosticsInputs gather_diagnostics_inputs(App& app, const std::optional<fs::path>& log_folder) {
  DiagnosticsInputs inputs;
  if (log_folder) inputs.log_text = read_log_texts(*log_folder);
  inputs.product_name = app.context.product_name;
  inputs.version = app.context.version;
  inputs.os = app.platform.system.os_version_parts();
  inputs.paused = app.state.paused.load();
  inputs.fast_append = app.state.copy_hook_enabled->load();
  inputs.now_ms = app.platform.clock.now_ms();
  return inputs;
}

void copy_diagnostics(App& app, const std::optional<fs::path>& log_folder) {
  const std::string text = diagnostics_text(gather_diagnostics_inputs(app, log_folder));
  static_cast<void>(write_clipboard(app.platform.clipboard, app.platform.clock, app.state.own_write_seq, text,
                                    std::nullopt, /*is_private=*/false));
}

void open_log_folder(platform::System& system, const std::optional<fs::path>& log_folder) {
  if (!log_folder) return;
  const fs::path file = *log_folder / kLogFileName;
  struct stat st {};
  // stat only tests that the path exists, not that it can be read.
  const bool readable = ::stat(file.c_str(), &st) == 0;
  static_cast<void>(system.reveal_path(readable ? file.string() : log_folder->string()));
}

}  // namespace kelo::desktop
