#pragma once
// One read of a clipboard change: every format the history cares about, in
// a fixed order and within fixed size limits, while the clipboard is held
// open; then, after it is closed, the conversion of a bitmap to PNG or the
// single copied picture file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/model.hpp"
#include "kelo/platform/clipboard.hpp"
#include "kelo/platform/clock.hpp"

namespace kelo::desktop {

inline constexpr std::size_t kMaxPngFormatBytes = 20'971'520;
inline constexpr std::size_t kMaxBitmapFormatBytes = 161'048'576;
inline constexpr std::size_t kMaxRichFormatBytes = 1'048'576;

// Why a file list that came with a change was not taken.
enum class FileListRefusal {
  NoLocalFile,  // it names no local file (only remote addresses, or nothing)
  UnsafePath,   // a path holds a NUL: the system would name another file than it reads
};

// The reason as the log states it (never a path).
std::string_view file_list_refusal_text(FileListRefusal refusal);

struct ClipboardSnapshot {
  std::optional<std::string> text;  // present (maybe empty) unless there is none or a file list
  std::vector<std::string> files;   // a file list in clipboard order; empty with a picture
  std::optional<core::Bytes> png;   // "PNG", a converted bitmap, or a single copied PNG file
  bool formatting_read = false;     // the rich forms were looked for
  std::optional<core::Bytes> html;
  std::optional<core::Bytes> rtf;
  bool concealed = false;  // the source asked monitors to ignore it
  bool transient = false;  // the source asked to keep it out of the clipboard history
  bool text_too_long = false;  // a text was offered, longer than could be read
  bool text_offered = false;   // the owner offers a text (beside a file list: its text form)
  bool holder_silent = false;  // the clipboard's holder let a request go unanswered
  std::optional<FileListRefusal> files_refused;  // a file list came and was not taken

  bool operator==(const ClipboardSnapshot&) const = default;
};

// Nothing when the clipboard cannot be opened (10 attempts, 10 ms apart).
// A text longer than `max_text_bytes` is not read on (`text_too_long`). A
// file list with an unsafe path is refused (no files, no text); one that
// names no local file leaves the text; a single picture file that the
// picture checks refuse stays a file list.
std::optional<ClipboardSnapshot> read_clipboard_change(platform::Clipboard& clipboard, platform::Clock& clock,
                                                       bool images_allowed,
                                                       std::size_t max_text_bytes = SIZE_MAX);

}  // namespace kelo::desktop
