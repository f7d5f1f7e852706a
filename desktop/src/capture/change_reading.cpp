#include "capture/change_reading.hpp"

#include <limits>

#include "capture/clipboard_access.hpp"
#include "capture/dib.hpp"
#include "capture/picture_file.hpp"
#include "capture/png_codec.hpp"

namespace kelo::desktop {

namespace {

using platform::ClipFormat;

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

bool is_transient(platform::ClipboardSession& session) {
  const auto value = session.bytes(ClipFormat::HistoryAllowed, kNoLimit);
  return value && value->size() >= 4 && (*value)[0] == 0 && (*value)[1] == 0 && (*value)[2] == 0 &&
         (*value)[3] == 0;
}

std::optional<core::Bytes> picture_of(platform::ClipboardSession& session) {
  if (auto png = session.bytes(ClipFormat::Png, kMaxPngFormatBytes)) return png;
  const auto bitmap = session.bytes(ClipFormat::Bitmap, kMaxBitmapFormatBytes);
  if (!bitmap) return std::nullopt;
  const auto pixels = convert_dib(*bitmap);
  if (!pixels) return std::nullopt;
  return encode_png_rgba(pixels->width, pixels->height, pixels->rgba);
}

}  // namespace

std::optional<ClipboardSnapshot> read_clipboard_change(platform::Clipboard& clipboard, platform::Clock& clock,
                                                       bool images_allowed) {
  auto opened = open_clipboard_session(clipboard, clock);
  if (!opened) return std::nullopt;
  platform::ClipboardSession& session = **opened;

  ClipboardSnapshot snap;
  snap.concealed = session.has(ClipFormat::ExcludeFromMonitor) || session.has(ClipFormat::ViewerIgnore);
  snap.transient = is_transient(session);
  snap.text = session.text();
  if (auto files = session.files(); files && !files->empty()) {
    snap.files = std::move(*files);
    snap.text.reset();  // a file copy
  }
  if (!snap.text && !snap.concealed && images_allowed) snap.png = picture_of(session);
  if (snap.text && !snap.concealed) {
    snap.formatting_read = true;
    snap.html = session.bytes(ClipFormat::Html, kMaxRichFormatBytes);
    snap.rtf = session.bytes(ClipFormat::Rtf, kMaxRichFormatBytes);
  }
  opened->reset();  // closed before any file is read: a slow disk never holds the clipboard

  if (images_allowed && !snap.concealed && !snap.png && snap.files.size() == 1) {
    snap.png = read_single_picture_file(snap.files.front());
  }
  if (snap.png) snap.files.clear();
  return snap;
}

}  // namespace kelo::desktop
