/*
 * Names an app's icon file by a keyed hash of a fixed prefix and the app id, so the name reveals
 * no app, and writes the icon sealed under that name.
 */
#include "clipboard/app_icons.hpp"

#include "clipboard/picture_store.hpp"

namespace kelo::desktop {

std::string icon_file_name(const core::Vault& vault, std::string_view app_id) {
  std::string named(kIconNamePrefix);
  named += app_id;
  const core::Hash32 hash = core::keyed_hash(vault, core::as_bytes(named));
  // Takes the first 16 hash bytes, which become 32 hex digits.
  return core::to_hex(hash.data(), 16) + ".png";
}

std::expected<void, std::error_code> save_app_icon(const std::filesystem::path& icons_dir, const core::Vault& vault,
                                                   std::string_view app_id, std::span<const std::uint8_t> png) {
  return write_sealed_file(icons_dir, icon_file_name(vault, app_id), vault, core::FieldKind::AppIcon, png);
}

}  // namespace kelo::desktop
