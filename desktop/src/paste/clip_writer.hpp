#pragma once
// Putting history content on the clipboard and counting its use. The
// clipboard is written first; only a written clipboard uses (or burns) the
// clips, adds usage and updates LastCapture, so a failed write loses nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "clipboard/clipboard_access.hpp"
#include "kelo/core/model.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kClipboardNotWritten = "the clipboard cannot be written";

// How one use of clips is counted.
struct ClipUse {
  std::optional<std::string> target{};  // the paste target's id; none for a copy
  bool pasted = false;
};

// Whether HTML and rich text go with a clip: `opposite` inverts the
// strip_formatting setting for this one use.
bool use_rich_formats(App& app, bool opposite);

// Puts one clip (text, picture or files) on the clipboard; with
// `also_primary` on the primary selection too (where the desktop has one),
// recorded in OwnPrimary with the text's rating, and as fleeting for a
// secret or a paste-once clip.
std::expected<void, std::string> copy_clip_to_clipboard(App& app, std::int64_t id, const ClipUse& use, bool rich,
                                                        bool also_primary = false);

// Puts the texts of several clips, joined, on the clipboard (and the primary
// selection, likewise; fleeting when the joined text is a secret or a clip
// taken is paste-once).
std::expected<void, std::string> copy_joined_clips(App& app, std::span<const std::int64_t> ids, const ClipUse& use,
                                                   bool also_primary = false);

// A picture as "PNG" and, where the clipboard takes bitmaps and the picture
// decodes into one that fits, as a device-independent bitmap; written when
// the PNG reached the clipboard.
ClipboardWrite write_picture_clipboard(platform::Clipboard& clipboard, platform::Clock& clock,
                                       std::span<const std::uint8_t> png);

}  // namespace kelo::desktop
