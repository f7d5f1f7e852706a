#include "capture/change_reading.hpp"

#include <algorithm>
#include <limits>

#include "clipboard/clipboard_access.hpp"
#include "clipboard/dib.hpp"
#include "clipboard/pasted_form.hpp"
#include "clipboard/picture_file.hpp"
#include "clipboard/png_codec.hpp"
#include "capture/watcher.hpp"

namespace kelo::desktop {

namespace {

using platform::ClipFormat;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// A NUL ends the path early for the system ("%00" in an address): the
// list would show one file and name another. Other characters, line breaks
// included, are allowed in file names and are kept.
bool is_unsafe_path(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool is_transient(platform::ClipboardSession& session) {
  const auto value = session.bytes(ClipFormat::HistoryAllowed, kNoLimit);
  return value && value->size() >= 4 && (*value)[0] == 0 && (*value)[1] == 0 && (*value)[2] == 0 &&
         (*value)[3] == 0;
}

std::optional<core::Bytes> png_of_bitmap(const core::Bytes& bitmap) {
  const auto pixels = convert_dib(bitmap);
  if (!pixels) return std::nullopt;
  return encode_png_rgba(pixels->width, pixels->height, pixels->rgba);
}

}  // namespace

std::string_view file_list_refusal_text(FileListRefusal refusal) {
  switch (refusal) {
    case FileListRefusal::NoLocalFile: return "it names no local file";
    case FileListRefusal::UnsafePath: return "a path in it holds a NUL character";
  }
  return "";
}

std::optional<ClipboardSnapshot> read_clipboard_change(platform::Clipboard& clipboard, platform::Clock& clock,
                                                       bool images_allowed, std::size_t max_text_bytes) {
  auto opened = open_clipboard_session(clipboard, clock);
  if (!opened) return std::nullopt;
  platform::ClipboardSession& session = **opened;

  ClipboardSnapshot snap;
  PastedForm form = read_pasted_form(session, max_text_bytes);
  snap.concealed = form.concealed;
  snap.transient = is_transient(session);
  snap.text = std::move(form.text);  // none beside a file list
  snap.text_too_long = form.text_too_long;
  snap.text_offered = form.text_offered;
  if (form.files && form.files->empty()) {
    snap.files_refused = FileListRefusal::NoLocalFile;  // the text, if any, is the copy
  } else if (form.files) {
    if (std::ranges::any_of(*form.files, is_unsafe_path)) {
      snap.files_refused = FileListRefusal::UnsafePath;
    } else {
      snap.files = std::move(*form.files);
    }
  }
  // A bitmap is only read here: encoding a large one takes seconds, which
  // would keep every other application from the clipboard.
  std::optional<core::Bytes> bitmap;
  if (!snap.text && !snap.concealed && images_allowed) {
    snap.png = session.bytes(ClipFormat::Png, kMaxPngFormatBytes);
    if (!snap.png) bitmap = session.bytes(ClipFormat::Bitmap, kMaxBitmapFormatBytes);
  }
  if (snap.text && !snap.concealed) {
    snap.formatting_read = true;
    snap.html = session.bytes(ClipFormat::Html, kMaxRichFormatBytes);
    snap.rtf = session.bytes(ClipFormat::Rtf, kMaxRichFormatBytes);
  }
  const bool session_silent = session.holder_silent();
  opened->reset();  // closed before any file is read: a slow disk never holds the clipboard

  if (bitmap) {
    snap.png = png_of_bitmap(*bitmap);
    bitmap.reset();
  }

  if (images_allowed && !snap.concealed && !snap.png && snap.files.size() == 1) {
    snap.png = read_single_picture_file(snap.files.front());
  }
  // A single picture file the picture checks refuse stays a file copy.
  if (snap.png && snap.files.size() == 1 && !accepted_png_size(*snap.png)) snap.png.reset();
  if (snap.png) snap.files.clear();
  snap.holder_silent = session_silent;
  return snap;
}

}  // namespace kelo::desktop
