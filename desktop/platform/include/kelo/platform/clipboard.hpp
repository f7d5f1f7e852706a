#pragma once
// The system clipboard in normalised forms: UTF-8 text, path lists, PNG and
// bitmap bytes, HTML and RTF bytes, and the privacy marks. The Windows byte
// forms (UTF-16 blocks, DROPFILES) are the program's codecs; a bitmap is the
// device-independent form (header and pixels, as a BMP file without its
// 14-byte file header), which the program converts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/platform/clock.hpp"
#include "kelo/platform/error.hpp"
#include "kelo/platform/types.hpp"

namespace kelo::platform {

enum class ClipFormat {
  Text,                // Unicode text
  Files,               // a list of paths
  Png,                 // "PNG"
  Bitmap,              // device-independent bitmap
  Html,                // "HTML Format", bytes as offered
  Rtf,                 // "Rich Text Format", bytes as offered
  ExcludeFromMonitor,  // "ExcludeClipboardContentFromMonitorProcessing": the holder asks monitors to ignore it
  ViewerIgnore,        // "Clipboard Viewer Ignore"
  HistoryAllowed,      // "CanIncludeInClipboardHistory": 32-bit little-endian, 0 = keep out of history
  CloudAllowed,        // "CanUploadToCloudClipboard": 32-bit little-endian, 0 = keep out of the cloud
};

// The name under which Windows knows the format.
constexpr std::string_view clip_format_name(ClipFormat format) {
  switch (format) {
    case ClipFormat::Text: return "CF_UNICODETEXT";
    case ClipFormat::Files: return "CF_HDROP";
    case ClipFormat::Png: return "PNG";
    case ClipFormat::Bitmap: return "CF_DIB";
    case ClipFormat::Html: return "HTML Format";
    case ClipFormat::Rtf: return "Rich Text Format";
    case ClipFormat::ExcludeFromMonitor: return "ExcludeClipboardContentFromMonitorProcessing";
    case ClipFormat::ViewerIgnore: return "Clipboard Viewer Ignore";
    case ClipFormat::HistoryAllowed: return "CanIncludeInClipboardHistory";
    case ClipFormat::CloudAllowed: return "CanUploadToCloudClipboard";
  }
  return "";
}

// The clipboard held open by this process. Closed when destroyed; while it
// is open no other holder can change the clipboard.
class ClipboardSession {
 public:
  virtual ~ClipboardSession() = default;

  virtual bool has(ClipFormat format) = 0;
  // The formats on the clipboard, in the order they were put there.
  virtual std::vector<ClipFormat> formats() = 0;
  // The text up to its first NUL; unpaired surrogates become U+FFFD. None
  // when there is no text or it cannot be read.
  virtual std::optional<std::string> text() = 0;
  // The same text, read no further than `max_bytes` bytes: a longer text
  // gives none and sets `too_long`. Where the system hands the text over
  // whole, it is measured after reading.
  virtual std::optional<std::string> text_within(std::size_t max_bytes, bool& too_long) {
    auto whole = text();
    if (whole && whole->size() > max_bytes) {
      too_long = true;
      return std::nullopt;
    }
    return whole;
  }
  // Whether the holder of the clipboard let a request of this session go
  // unanswered (what it offered is then lost).
  virtual bool holder_silent() const { return false; }
  // The paths of a file list in clipboard order; none without a file list.
  virtual std::optional<std::vector<std::string>> files() = 0;
  // The bytes of a format (any format but Text and Files); none when absent,
  // unreadable or longer than `max_bytes`.
  virtual std::optional<Bytes> bytes(ClipFormat format, std::size_t max_bytes) = 0;

  // Empties the clipboard and gives up any owner window. False on failure.
  virtual bool empty() = 0;
  // Empties the clipboard only while it holds the content that the
  // clipboard's sequence number `seq` counted (this process's write or
  // another holder's). The system judges what is there, so what another
  // holder put there since stays, however late this process learns of it.
  // False when it holds anything else or could not be emptied (where the
  // emptying acts at the close, close() tells).
  virtual bool give_up(std::uint64_t seq) = 0;
  // Each put adds one format; false when the system refused it.
  virtual bool put_text(std::string_view utf8) = 0;
  virtual bool put_files(const std::vector<std::string>& paths) = 0;
  virtual bool put_bytes(ClipFormat format, std::span<const std::uint8_t> data) = 0;

  // Closes the clipboard now (destruction closes it too). Where what was put
  // or emptied reaches the clipboard only at the close (on X11 the program
  // takes the selection then), false means the system refused it and the
  // clipboard kept what it held. A session whose changes acted at once, or
  // that only read, answers true. A second call answers as the first.
  virtual bool close() { return true; }
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Whether a put of this format can reach the clipboard here: a writer
  // need not build a form (a bitmap from a large picture) that is dropped.
  virtual bool takes(ClipFormat format) const {
    static_cast<void>(format);
    return true;
  }
  // The number of the clipboard's current content: it changes with every
  // change of the clipboard, by any process.
  virtual std::uint64_t sequence_number() = 0;
  // One attempt to open the clipboard without an owner window; Busy while
  // another holder has it open.
  virtual Result<std::unique_ptr<ClipboardSession>> open() = 0;
  // The window of the application that put the content; none without one.
  virtual std::optional<WindowId> owner_window() { return std::nullopt; }
  // How many times other applications have been handed content this
  // process put here (a list of the forms alone does not count); a count
  // that only grows. Always 0 where the system does not tell (it hands the
  // content over itself).
  virtual std::uint64_t reads_answered() { return 0; }
  // The X11 PRIMARY selection (the text last selected, which most X11
  // terminals paste on Shift+Insert and every X11 client on a middle click)
  // as a clipboard of its own with the same formats. Writing it takes the
  // selection over; reading it may wait for its owner's answer. None where
  // the desktop has no such selection.
  virtual Clipboard* primary_selection() { return nullptr; }
};

// The program's opening rule: up to `attempts` tries, sleeping `pause_ms`
// after each failed one (the last one included).
inline Result<std::unique_ptr<ClipboardSession>> open_clipboard(Clipboard& clipboard, Clock& clock,
                                                                int attempts = 10,
                                                                std::int64_t pause_ms = 10) {
  PlatformError last{ErrorKind::Busy, "the clipboard is busy"};
  for (int i = 0; i < attempts; ++i) {
    auto session = clipboard.open();
    if (session) return session;
    last = std::move(session.error());
    clock.sleep_ms(pause_ms);
  }
  return std::unexpected(std::move(last));
}

}  // namespace kelo::platform
