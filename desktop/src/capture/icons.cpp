/*
 * Makes sure an application's icon exists as a sealed PNG file and in the icon cache by extracting
 * it from the executable, repairing its alpha, encoding it, saving it, then caching it.
 */
#include "capture/icons.hpp"

#include "base/log.hpp"
#include "clipboard/app_icons.hpp"
#include "capture/icon_pixels.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"

namespace kelo::desktop {

void ensure_app_icon(AppState& state, platform::System& system, const SourceApp& app) {
  if (app.exe.empty()) return;
  const std::filesystem::path icons = state.icons_dir();
  if (regular_file_exists(icons / icon_file_name(state.vault, app.exe))) return;
  if (app.path.empty()) return;
  auto icon = system.extract_icon(app.exe, app.path, kIconSide);
  if (!icon || icon->colour_bgra.empty()) return;  // a monochrome icon gives no picture
  // A pixel count that disagrees with width × height × 4 is refused before any conversion; a 64 by
  // 64 icon must bring exactly 16,384 bytes.
  if (icon->colour_bgra.size() != std::uint64_t{icon->width} * icon->height * 4) return;
  std::optional<std::span<const std::uint8_t>> mask;
  if (icon->mask_bgra) mask = *icon->mask_bgra;
  const auto rgba = fix_icon_alpha(icon->colour_bgra, mask);
  auto png = encode_png_rgba(icon->width, icon->height, rgba);
  if (!png) return;
  if (auto saved = save_app_icon(icons, state.vault, app.exe, *png); !saved) {
    log_message("could not save an app icon: " + saved.error().message());
  }
  // Cached even after a failed save, so the pages still get the icon.
  state.icon_cache.lock()->insert_or_assign(app.exe, std::move(*png));
}

}  // namespace kelo::desktop
