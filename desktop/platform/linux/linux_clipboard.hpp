#pragma once
// The platform Clipboard on X11: formats map onto selection targets
// (UTF8_STRING, text/uri-list and the GNOME and MATE file lists, image/png,
// image/bmp, text/html, text/rtf and x-kde-passwordManagerHint = "secret" as
// the mark that monitors must ignore).
// The CLIPBOARD selection carries the PRIMARY one beside it, with the same
// mapping. A session's puts are offered when it closes, by taking the
// selection; its close() tells whether the server let the program take it.

#include <atomic>
#include <chrono>
#include <memory>

#include "kelo/platform/clipboard.hpp"
#include "x11_clipboard.hpp"

namespace kelo::platform::linux_desktop {

// How long the clipboard's owner may take to answer one request (and to send
// each chunk of a large transfer). Slow owners (a busy application, a
// remote one) take more than a second now and then.
inline constexpr std::chrono::milliseconds kRequestLimit{3000};

class LinuxClipboard final : public Clipboard {
 public:
  // `primary`: the PRIMARY selection this clipboard offers (none for PRIMARY itself).
  explicit LinuxClipboard(std::unique_ptr<x11::X11Clipboard> x11, std::unique_ptr<LinuxClipboard> primary = nullptr);
  std::uint64_t sequence_number() override;
  // No bitmap: X11 programs take pictures as "image/png".
  bool takes(ClipFormat format) const override;
  // One session at a time in this process (per selection), like a system clipboard.
  Result<std::unique_ptr<ClipboardSession>> open() override;
  std::optional<WindowId> owner_window() override;
  std::uint64_t reads_answered() override { return x11_->served(); }
  Clipboard* primary_selection() override { return primary_.get(); }

  x11::X11Clipboard& x11() { return *x11_; }

 private:
  friend class LinuxClipboardSession;
  std::unique_ptr<x11::X11Clipboard> x11_;
  std::unique_ptr<LinuxClipboard> primary_;
  std::atomic<bool> session_open_{false};
};

// File lists as file managers offer them: "file://" URIs, one per line (LF
// or CRLF, spaces around trimmed), percent-encoded; "copy"/"cut" and other
// lines that are no file URI are passed over, "#" lines are comments, and
// the list ends at a NUL. Only local files count (no host, or "localhost").
std::vector<std::string> parse_uri_list(std::string_view text);
// A text whose first line is "x-special/nautilus-clipboard": a file list
// that older file managers offer only as text.
bool is_file_list_text(std::string_view text);

}  // namespace kelo::platform::linux_desktop
