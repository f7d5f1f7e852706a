/*
 * Writes, reads and clears the clipboard through sessions opened with retries. Each writer empties
 * the clipboard first, puts its content, and reports opened, written and the sequence number read
 * after the close. write_clipboard also stores that number in own_write_seq so the watcher can
 * skip the program's own change.
 */
#include "clipboard/clipboard_access.hpp"

#include <array>

namespace kelo::desktop {

namespace {

using platform::ClipFormat;

// Up to 10 open attempts with 10 ms pauses between them, so a clipboard held by another program
// delays a write briefly instead of failing at once.
constexpr int kOpenAttempts = 10;
constexpr std::int64_t kOpenPauseMs = 10;

// The three marks in the order they are put: a private text is either on
// the clipboard with all of them or not at all.
bool put_privacy_marks(platform::ClipboardSession& session) {
  const std::array<std::uint8_t, 1> exclude = {0};
  const std::array<std::uint8_t, 4> zero = {0, 0, 0, 0};
  // Short-circuits: the first mark that fails stops the rest, and write_text then empties the
  // clipboard.
  return session.put_bytes(ClipFormat::ExcludeFromMonitor, exclude) &&
         session.put_bytes(ClipFormat::HistoryAllowed, zero) && session.put_bytes(ClipFormat::CloudAllowed, zero);
}

}  // namespace

platform::Result<std::unique_ptr<platform::ClipboardSession>> open_clipboard_session(platform::Clipboard& clipboard,
                                                                                     platform::Clock& clock) {
  return platform::open_clipboard(clipboard, clock, kOpenAttempts, kOpenPauseMs);
}

ClipboardWrite write_clipboard(platform::Clipboard& clipboard, platform::Clock& clock,
                               std::atomic<std::uint64_t>& own_write_seq, std::string_view text,
                               const std::optional<core::Formatting>& formatting, bool is_private) {
  const ClipboardWrite result = write_text(clipboard, clock, text, formatting, is_private);
  // Stored even when opening failed; the number is then simply the current one.
  own_write_seq.exchange(result.seq);
  return result;
}

ClipboardWrite write_text(platform::Clipboard& clipboard, platform::Clock& clock, std::string_view text,
                          const std::optional<core::Formatting>& formatting, bool is_private) {
  ClipboardWrite result;
  if (auto session = open_clipboard_session(clipboard, clock)) {
    result.opened = true;
    platform::ClipboardSession& s = **session;
    // Emptied first so no form from the previous owner stays beside the new text.
    s.empty();
    const bool text_set = s.put_text(text);
    if (formatting) {
      // A rich form that cannot be put only loses that form.
      if (formatting->html) s.put_bytes(ClipFormat::Html, *formatting->html);
      if (formatting->rtf) s.put_bytes(ClipFormat::Rtf, *formatting->rtf);
    }
    result.written = text_set;
    // A private text missing its text or any mark leaves the clipboard empty and reports not
    // written.
    if (is_private && (!text_set || !put_privacy_marks(s))) {
      s.empty();
      result.written = false;
    }
    // Closed before the number is read; where the content is offered at the
    // close, the system may still refuse it.
    const bool published = s.close();
    result.written = result.written && published;
    // The session is released only after close, whose result written depends on.
    session->reset();
  }
  result.seq = clipboard.sequence_number();
  return result;
}

std::optional<std::string> read_clipboard_text(platform::Clipboard& clipboard, platform::Clock& clock) {
  auto session = open_clipboard_session(clipboard, clock);
  if (!session) return std::nullopt;
  return (*session)->text();
}

ClipboardWrite clear_clipboard(platform::Clipboard& clipboard, platform::Clock& clock,
                               std::optional<std::uint64_t> held_seq) {
  ClipboardWrite result;
  if (auto session = open_clipboard_session(clipboard, clock)) {
    result.opened = true;
    // With a held number, give_up empties only while that content is still there; otherwise the
    // clipboard is emptied unconditionally.
    result.written = held_seq ? (*session)->give_up(*held_seq) : (*session)->empty();
    result.written = (*session)->close() && result.written;
    session->reset();
  }
  result.seq = clipboard.sequence_number();
  return result;
}

ClipboardWrite write_file_list_clipboard(platform::Clipboard& clipboard, platform::Clock& clock,
                                         const std::vector<std::string>& paths) {
  ClipboardWrite result;
  if (auto session = open_clipboard_session(clipboard, clock)) {
    result.opened = true;
    (*session)->empty();
    // The empty() result is ignored; written reflects put_files and the close.
    result.written = (*session)->put_files(paths);
    result.written = (*session)->close() && result.written;
    session->reset();
  }
  result.seq = clipboard.sequence_number();
  return result;
}

}  // namespace kelo::desktop
