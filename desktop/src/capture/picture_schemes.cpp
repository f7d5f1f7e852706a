/*
 * Answers the pages' clipimage and appicon requests. A clip picture request parses the id, finds
 * the live clip under the history lock, checks the query against the picture's short hash, then
 * reads the sealed picture or thumbnail through the shared picture cache. An icon request decodes
 * the app id and consults the icon cache, which holds a PNG, a fresh miss, or nothing. It then
 * falls back to the sealed icon file and the program's own icon, and records a miss when both
 * fail. Misses are bounded in number and age.
 */
#include "capture/picture_schemes.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "state/app_state.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/text.hpp"

namespace kelo::desktop {

namespace {

// Appended after the key part to ask for the thumbnail instead of the full picture.
constexpr std::string_view kThumbSuffix = "&thumb=1";

std::string_view without_leading_slashes(std::string_view path) {
  // Strips every leading slash, so "//42" gives "42" and a path of only slashes gives an empty
  // view.
  const std::size_t first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view{} : path.substr(first);
}

std::optional<core::ImageInfo> live_clip_picture(AppState& state, platform::Clock& clock, std::int64_t id) {
  auto history = state.history.lock();
  const std::int64_t now_ms = clock.now_ms();
  const core::Clip* clip = history->find_clip(id);
  // Unknown ids and clips that are no longer live at this moment both count as absent.
  if (clip == nullptr || !core::is_live(*clip, now_ms)) return std::nullopt;
  return clip->image;
}

// A missing or unreadable thumbnail is made from the picture and stored;
// it is served even when it cannot be stored.
std::optional<core::Bytes> clip_thumbnail(AppState& state, const core::Hash32& hash) {
  const std::filesystem::path images = state.images_dir();
  // A stored thumbnail is used first; if reading it fails, a new thumbnail is made from the full
  // picture.
  if (auto stored = read_sealed_file(images / thumbnail_file_name(hash), state.vault, core::FieldKind::Thumbnail)) {
    return stored;
  }
  const auto picture = read_image_blob(images, state.vault, hash);
  if (!picture) return std::nullopt;
  auto thumbnail = make_thumbnail(*picture);
  if (!thumbnail) return std::nullopt;
  (void)write_sealed_file(images, thumbnail_file_name(hash), state.vault, core::FieldKind::Thumbnail, *thumbnail);
  return thumbnail;
}

// Unknown means look further, at the file or the own icon; Miss means answer 404 at once.
enum class CachedIcon { Unknown, Miss };

std::variant<core::Bytes, CachedIcon> cached_icon(AppState& state, const std::string& app_id,
                                                  std::int64_t now_ms) {
  auto cache = state.icon_cache.lock();
  const auto found = cache->find(app_id);
  if (found == cache->end()) return CachedIcon::Unknown;
  if (const auto* png = std::get_if<core::Bytes>(&found->second)) return *png;
  const std::int64_t at_ms = std::get<IconMiss>(found->second).at_ms;
  // An age that cannot be measured (a miss from the future) still counts.
  if (now_ms < at_ms || now_ms - at_ms < kIconMissLifetimeMs) return CachedIcon::Miss;
  // An outdated miss is treated as unknown, so the file is looked up again.
  return CachedIcon::Unknown;
}

}  // namespace

std::optional<std::int64_t> parse_clip_image_id(std::string_view path) {
  std::string_view text = without_leading_slashes(path);
  const bool negative = text.starts_with('-');
  // Only one sign is stripped; the digit check then rejects a second sign, as in "+-5".
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // std::from_chars does not accept a leading "+", so the digits are rebuilt with only a "-" sign.
  std::string digits = negative ? "-" : "";
  digits += text;
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // A number outside the int64 range, such as 9223372036854775808, gives result_out_of_range and
  // so no id.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

std::optional<PictureVariant> picture_variant_of(const std::optional<std::string>& query,
                                                 const core::Hash32& hash) {
  if (!query) return std::nullopt;
  const std::string picture = "key=" + core::short_hash_id(hash);
  if (*query == picture) return PictureVariant::Picture;
  // Matching the exact length, prefix and suffix means the query is precisely the key followed by
  // "&thumb=1", with nothing between.
  if (query->size() == picture.size() + kThumbSuffix.size() && query->starts_with(picture) &&
      query->ends_with(kThumbSuffix)) {
    return PictureVariant::Thumbnail;
  }
  return std::nullopt;
}

std::optional<std::string> parse_app_icon_id(std::string_view path) {
  const std::string_view text = without_leading_slashes(path);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two following hex digits, otherwise it is kept literally: "a%2" stays "a%2",
    // while "a%2F" decodes to "a/" and is then refused.
    if (text[i] == '%' && i + 2 < text.size() && core::hex_digit_value(text[i + 1]) >= 0 &&
        core::hex_digit_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(core::hex_digit_value(text[i + 1]) * 16 + core::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Decoding runs before the check, so an encoded slash or NUL is still caught below.
  std::string app_id = core::to_valid_utf8(bytes);
  if (app_id.empty() || app_id == "." || app_id == ".." ||
      app_id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return app_id;
}

void remember_icon_miss(IconCache& cache, const std::string& app_id, std::int64_t now_ms) {
  const auto is_miss = [](const IconCache::value_type& entry) {
    return std::holds_alternative<IconMiss>(entry.second);
  };
  // Only misses count toward the limit; cached PNGs never do.
  auto misses = static_cast<std::size_t>(std::ranges::count_if(cache, is_miss));
  // Overwriting an app id already in the cache never needs room.
  if (!cache.contains(app_id) && misses >= kMaxIconMisses) {
    misses -= std::erase_if(cache, [&](const IconCache::value_type& entry) {
      if (!is_miss(entry)) return false;
      const std::int64_t at_ms = std::get<IconMiss>(entry.second).at_ms;
      // Drops misses whose age is known and has reached the lifetime; misses stamped in the future
      // are kept.
      return at_ms <= now_ms && now_ms - at_ms >= kIconMissLifetimeMs;
    });
    // When every held miss is still fresh, the one with the smallest time is evicted, and on a tie
    // the first one met goes.
    if (misses >= kMaxIconMisses) {
      auto oldest = cache.end();
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (is_miss(*it) && (oldest == cache.end() || std::get<IconMiss>(it->second).at_ms <
                                                          std::get<IconMiss>(oldest->second).at_ms)) {
          oldest = it;
        }
      }
      cache.erase(oldest);
    }
  }
  // The miss replaces any entry for this id, including a cached PNG.
  cache.insert_or_assign(app_id, IconMiss{now_ms});
}

platform::SchemeResponse png_response(platform::SharedBytes png) {
  platform::SchemeResponse response;
  response.status = 200;
  // no-store tells the page engine to keep no copy, so every request comes back to these handlers.
  response.headers = {{"cache-control", "no-store"}, {"content-type", "image/png"}};
  response.body = std::move(png);
  return response;
}

platform::SchemeResponse serve_clip_image(AppState& state, platform::Clock& clock,
                                          const platform::SchemeRequest& request) {
  const auto id = parse_clip_image_id(request.path);
  if (!id) return platform::SchemeResponse::not_found();
  const auto image = live_clip_picture(state, clock, *id);
  if (!image) return platform::SchemeResponse::not_found();
  const auto variant = picture_variant_of(request.query, image->hash);
  if (!variant) return platform::SchemeResponse::not_found();

  // Requests for one picture share one opened copy.
  const bool thumbnail = *variant == PictureVariant::Thumbnail;
  // Keyed by hash and variant, so a clip's picture and its thumbnail are separate entries.
  auto png = state.picture_cache.get({image->hash, thumbnail}, clock.monotonic_ms(), [&] {
    return thumbnail ? clip_thumbnail(state, image->hash) : read_image_blob(state.images_dir(), state.vault, image->hash);
  });
  if (!png) return platform::SchemeResponse::not_found();
  return png_response(std::move(*png));
}

platform::SchemeResponse serve_app_icon(AppState& state, platform::Clock& clock, const OwnAppIcon& own,
                                        const platform::SchemeRequest& request) {
  const auto app_id = parse_app_icon_id(request.path);
  if (!app_id) return platform::SchemeResponse::not_found();

  // Miss ages use monotonic time, the same clock that stamps the misses.
  auto cached = cached_icon(state, *app_id, clock.monotonic_ms());
  if (auto* png = std::get_if<core::Bytes>(&cached)) return png_response(platform::share_bytes(std::move(*png)));
  if (std::get<CachedIcon>(cached) == CachedIcon::Miss) return platform::SchemeResponse::not_found();

  // No lock is held here: the file read falls between two short icon cache lock scopes.
  auto icon = read_sealed_file(state.icons_dir() / icon_file_name(state.vault, *app_id), state.vault,
                               core::FieldKind::AppIcon);
  // The program's own icon is only a fallback when the sealed icon file is missing or unreadable.
  if (!icon && *app_id == own.app_id && own.icon) {
    icon = encode_png_rgba(own.icon->width, own.icon->height, own.icon->rgba);
  }

  const std::int64_t now_ms = clock.monotonic_ms();
  if (!icon) {
    remember_icon_miss(*state.icon_cache.lock(), *app_id, now_ms);
    return platform::SchemeResponse::not_found();
  }
  // A found icon replaces any miss, so later requests skip the disk.
  state.icon_cache.lock()->insert_or_assign(*app_id, *icon);
  return png_response(platform::share_bytes(std::move(*icon)));
}

}  // namespace kelo::desktop
