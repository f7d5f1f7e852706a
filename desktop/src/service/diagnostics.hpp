#pragma once
// The diagnostics a user pastes into a message: program, system, capture
// state, time and the last 200 log lines, each cut before its first
// quotation character and cleaned again; and showing the log in the file
// manager.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/platform/system.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::size_t kDiagnosticsLogLines = 200;
// The log rotates at 512 KiB; a file that grew past this anyway is read from
// its last 2 MiB only.
inline constexpr std::size_t kMaxLogReadBytes = std::size_t{2} << 20;

// At most the last 2 MiB of `folder`/`name`, invalid UTF-8 replaced by
// U+FFFD; a read that starts inside the file drops the cut first line. The
// empty text when the file cannot be read (missing, a folder, no permission).
std::string read_log_file(const std::filesystem::path& folder, std::string_view name);

// "kelo.old.log" followed directly by "kelo.log", each read as above.
std::string read_log_texts(const std::filesystem::path& folder);

// The last 200 lines of the log text (split at line feeds; a carriage return
// before one belongs to the break), each cut at its first quotation
// character and cleaned for the log.
std::vector<std::string> diagnostics_log_lines(std::string_view log_text);

struct DiagnosticsInputs {
  std::string product_name{};
  std::string version{};
  platform::OsVersionParts os{};
  bool paused = false;
  bool fast_append = false;
  std::int64_t now_ms = 0;
  std::string log_text{};  // "kelo.old.log" followed directly by "kelo.log"
};

// The whole text, lines joined by line feeds, the last one ending in one.
std::string diagnostics_text(const DiagnosticsInputs& inputs);

// What the program's diagnostics read now; no log lines without a log folder.
DiagnosticsInputs gather_diagnostics_inputs(App& app, const std::optional<std::filesystem::path>& log_folder);

// Puts the diagnostics on the clipboard as the program's own write (so the
// watcher does not record it); a failed write changes nothing.
void copy_diagnostics(App& app, const std::optional<std::filesystem::path>& log_folder);

// Reveals "kelo.log" in the file manager, or the log folder itself when the
// file is gone; nothing without a log folder. Failures are not reported.
void open_log_folder(platform::System& system, const std::optional<std::filesystem::path>& log_folder);

}  // namespace kelo::desktop
