#pragma once
// One-time sealing of pictures, thumbnails and application icons that an
// earlier version stored as plain PNG files under unkeyed names.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kelo/core/model.hpp"
#include "kelo/core/vault.hpp"

namespace kelo::desktop {

// The earlier, unkeyed name of an app's icon: the first 32 hex digits of the
// plain BLAKE3 hash of the icon-name prefix and the app id, then ".png".
std::string plain_icon_file_name(std::string_view app_id);

// Seals every plain picture and thumbnail of `images_dir` under its keyed
// name, and the plain icons of the apps the clips came from. Gives the number
// of files converted. Never fails: a file that cannot be converted stays as it
// is and is tried again at the next start.
std::uint64_t seal_plain_files(const std::filesystem::path& images_dir, const std::filesystem::path& icons_dir,
                               const core::Vault& vault, std::span<const core::Clip> clips);

}  // namespace kelo::desktop
