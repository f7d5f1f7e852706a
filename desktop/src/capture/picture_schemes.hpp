#pragma once
// The two picture address schemes of the pages: "clipimage" serves a clip's
// picture or thumbnail, "appicon" an application's icon, as plain PNG bytes
// that must not be cached, or an empty 404. Files are only ever found by the
// names the program derives itself (a stored picture hash, a keyed icon
// name), never by text taken from the request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/capture_state.hpp"
#include "clipboard/pixels.hpp"
#include "kelo/core/model.hpp"
#include "kelo/platform/clock.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

class AppState;

inline constexpr std::string_view kClipImageScheme = "clipimage";
inline constexpr std::string_view kAppIconScheme = "appicon";

// A remembered icon miss answers 404 without a disk read for this long.
inline constexpr std::int64_t kIconMissLifetimeMs = 60'000;
// At most this many misses are remembered, so that pages asking for unknown
// app ids cannot grow the cache without limit.
inline constexpr std::size_t kMaxIconMisses = 512;

// The program's own icon: served for its application identifier when no
// icon file exists for it.
struct OwnAppIcon {
  std::string app_id;
  std::optional<PixelPicture> icon;
};

// The clip id of a picture address path: leading "/" removed, then a signed
// 64-bit decimal number in full ("+" allowed), nothing else.
std::optional<std::int64_t> parse_clip_image_id(std::string_view path);

enum class PictureVariant { Picture, Thumbnail };
// Which picture the query asks for: exactly "key=<16 hex>" or that followed
// by "&thumb=1", compared byte for byte with the picture's key.
std::optional<PictureVariant> picture_variant_of(const std::optional<std::string>& query,
                                                 const core::Hash32& hash);

// The app id of an icon address path: leading "/" removed, "%XX" decoded,
// invalid UTF-8 replaced. None for a text that cannot be an executable's
// file name (empty, ".", "..", or holding "/", "\" or NUL).
std::optional<std::string> parse_app_icon_id(std::string_view path);

// Records a miss for the app id at monotonic time `now_ms`, making room by
// dropping outdated misses, then the oldest, when kMaxIconMisses are held.
void remember_icon_miss(IconCache& cache, const std::string& app_id, std::int64_t now_ms);

platform::SchemeResponse png_response(platform::SharedBytes png);

// The "clipimage" handler: takes only the history lock, for the clip lookup.
platform::SchemeResponse serve_clip_image(AppState& state, platform::Clock& clock,
                                          const platform::SchemeRequest& request);

// The "appicon" handler: takes only the icon cache lock, never across file
// access, and never the history lock.
platform::SchemeResponse serve_app_icon(AppState& state, platform::Clock& clock, const OwnAppIcon& own,
                                        const platform::SchemeRequest& request);

}  // namespace kelo::desktop
