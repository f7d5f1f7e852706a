#pragma once
// The program's own clipboard writes, its text reader and clearing. Every
// write reports whether it happened, and the sequence number after it so
// the watcher can tell the program's own changes from the user's.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/model.hpp"
#include "kelo/platform/clipboard.hpp"
#include "kelo/platform/clock.hpp"

namespace kelo::desktop {

// What one write or clear did.
struct ClipboardWrite {
  bool opened = false;     // the clipboard could be opened
  bool written = false;    // the content is on the clipboard as asked (cleared, for a clear)
  std::uint64_t seq = 0;   // the clipboard's sequence number afterwards
  bool operator==(const ClipboardWrite&) const = default;
};

// Opens the clipboard: 10 attempts, 10 ms apart.
platform::Result<std::unique_ptr<platform::ClipboardSession>> open_clipboard_session(platform::Clipboard& clipboard,
                                                                                     platform::Clock& clock);

// Puts the text (with its HTML and rich-text forms when given) on the
// clipboard. A private text carries the three privacy marks or the
// clipboard is left empty. `own_write_seq` receives the sequence number
// afterwards, also when the clipboard could not be opened.
ClipboardWrite write_clipboard(platform::Clipboard& clipboard, platform::Clock& clock,
                               std::atomic<std::uint64_t>& own_write_seq, std::string_view text,
                               const std::optional<core::Formatting>& formatting, bool is_private);

// The same on any clipboard (the primary selection too), leaving
// `own_write_seq` alone.
ClipboardWrite write_text(platform::Clipboard& clipboard, platform::Clock& clock, std::string_view text,
                          const std::optional<core::Formatting>& formatting, bool is_private);

// The clipboard's text; none when there is none or it cannot be opened.
std::optional<std::string> read_clipboard_text(platform::Clipboard& clipboard, platform::Clock& clock);

// Empties the clipboard; with `held_seq`, only while it holds the content
// that sequence number counted (`ClipboardSession::give_up`). The caller
// stores `seq` as its own write.
ClipboardWrite clear_clipboard(platform::Clipboard& clipboard, platform::Clock& clock,
                               std::optional<std::uint64_t> held_seq = std::nullopt);

// Puts a file list on the clipboard. The caller stores `seq` as its own write.
ClipboardWrite write_file_list_clipboard(platform::Clipboard& clipboard, platform::Clock& clock,
                                         const std::vector<std::string>& paths);

}  // namespace kelo::desktop
