#pragma once
// The sealed picture files of the "images" folder. Every reader and writer
// of the folder takes its names from here, so they always agree.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "kelo/core/model.hpp"
#include "kelo/core/vault.hpp"

namespace kelo::desktop {

// "<64 hex digits>.png": the picture's file name.
std::string picture_file_name(const core::Hash32& hash);
// "<64 hex digits>.thumb.png": its thumbnail's file name.
std::string thumbnail_file_name(const core::Hash32& hash);
// The picture file name a file of the folder belongs to: a thumbnail's
// name maps to its picture's name, every other name to itself.
std::string picture_name_of_file(std::string_view file_name);

// A regular file exists at the path (a folder there does not count).
bool regular_file_exists(const std::filesystem::path& path);

// Seals `plain` under `kind` and replaces dir/name with it through a
// temporary sibling of a name of its own ("….partial"), so two writers
// never mix their bytes. The temporary file stays when the rename fails.
std::expected<void, std::error_code> write_sealed_file(const std::filesystem::path& dir, std::string_view name,
                                                       const core::Vault& vault, core::FieldKind kind,
                                                       std::span<const std::uint8_t> plain);

// Thumbnails and icons are 64 pixels on a side: their PNG form stays far
// below this.
inline constexpr std::size_t kMaxSmallPictureBytes = 65'536;
// The largest picture a capture keeps.
inline constexpr std::size_t kMaxPictureBytes = 20'971'520;

// The largest sealed file of a picture kind the program writes.
std::size_t max_sealed_file_bytes(core::FieldKind kind);

// Reads and opens a sealed file; nothing when it is missing, is not a
// regular file (a link, a FIFO), is larger than the kind's largest, or does
// not open.
std::optional<core::Bytes> read_sealed_file(const std::filesystem::path& path, const core::Vault& vault,
                                            core::FieldKind kind);

// The stored picture of a hash as plain PNG bytes.
std::optional<core::Bytes> read_image_blob(const std::filesystem::path& images_dir, const core::Vault& vault,
                                           const core::Hash32& hash);

}  // namespace kelo::desktop
