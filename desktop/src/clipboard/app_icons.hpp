#pragma once
// The sealed application icons of the "icons" folder, named so that the
// folder does not reveal which applications were used.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "kelo/core/vault.hpp"

namespace kelo::desktop {

// Put before the app id when an icon's name is hashed. Fixed forever: the
// names of stored icons depend on it.
inline constexpr std::string_view kIconNamePrefix = "kelo app icon";
static_assert(kIconNamePrefix.size() == 13);

// The first 32 hex digits of the keyed hash of the prefix and the app id, then ".png".
std::string icon_file_name(const core::Vault& vault, std::string_view app_id);

// Seals the PNG bytes and replaces the app's icon file with them through a
// temporary file of a name of its own, creating the folder when needed.
std::expected<void, std::error_code> save_app_icon(const std::filesystem::path& icons_dir, const core::Vault& vault,
                                                   std::string_view app_id, std::span<const std::uint8_t> png);

}  // namespace kelo::desktop
