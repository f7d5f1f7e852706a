#include "clipboard/plain_files.hpp"

#include <blake3.h>

#include <optional>
#include <vector>

#include "base/private_files.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "kelo/core/recording.hpp"

namespace kelo::desktop {

namespace {

constexpr std::string_view kThumbFileSuffix = ".thumb.png";
constexpr std::string_view kPngFileSuffix = ".png";

// An old file, read the way sealed files are (never through a link, only a
// regular file, never beyond the largest the program keeps of its kind).
// With `png_only`, a file that does not begin with the PNG signature (a
// sealed one) is left after its first 8 bytes: that is all a start reads of
// every picture that is sealed already.
std::optional<core::Bytes> read_old_file(const std::filesystem::path& path, std::size_t max_bytes, bool png_only) {
  const std::string_view signature(reinterpret_cast<const char*>(kPngSignature.data()), kPngSignature.size());
  auto read = read_whole_file(path, max_bytes, LastLink::Refuse, png_only ? signature : std::string_view{});
  if (!read) return std::nullopt;
  return core::Bytes(read->begin(), read->end());
}

// Converts one entry of the images folder; true when it was converted.
bool seal_picture_file(const std::filesystem::path& images_dir, const std::string& name, const core::Vault& vault) {
  core::FieldKind kind;
  std::string_view suffix;
  if (name.ends_with(kThumbFileSuffix)) {
    kind = core::FieldKind::Thumbnail;
    suffix = kThumbFileSuffix;
  } else if (name.ends_with(kPngFileSuffix)) {
    kind = core::FieldKind::Picture;
    suffix = kPngFileSuffix;
  } else {
    return false;
  }
  const auto digest = core::hash_from_hex(std::string_view(name).substr(0, name.size() - suffix.size()));
  if (!digest) return false;
  const std::filesystem::path old_path = images_dir / name;
  const std::size_t largest = kind == core::FieldKind::Thumbnail ? kMaxSmallPictureBytes : kMaxPictureBytes;
  const auto plain = read_old_file(old_path, largest, true);
  if (!plain) return false;  // sealed already, not a picture, or none the program would keep
  const core::Hash32 keyed = core::keyed_hash(vault, *digest);
  const std::string new_name = kind == core::FieldKind::Thumbnail ? thumbnail_file_name(keyed) : picture_file_name(keyed);
  if (!write_sealed_file(images_dir, new_name, vault, kind, *plain)) return false;
  std::error_code ec;
  return std::filesystem::remove(old_path, ec);
}

}  // namespace

std::string plain_icon_file_name(std::string_view app_id) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, kIconNamePrefix.data(), kIconNamePrefix.size());
  blake3_hasher_update(&hasher, app_id.data(), app_id.size());
  core::Hash32 hash{};
  blake3_hasher_finalize(&hasher, hash.data(), hash.size());
  return core::to_hex(hash.data(), 16) + std::string(kPngFileSuffix);
}

std::uint64_t seal_plain_files(const std::filesystem::path& images_dir, const std::filesystem::path& icons_dir,
                               const core::Vault& vault, std::span<const core::Clip> clips) {
  std::uint64_t converted = 0;

  // The listing is taken first: the files written meanwhile are not part of it.
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(images_dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  for (const std::string& name : names) converted += seal_picture_file(images_dir, name, vault) ? 1 : 0;

  for (const std::string_view app_id : core::collect_source_bundles(clips)) {
    const std::filesystem::path old_path = icons_dir / plain_icon_file_name(app_id);
    const auto plain = read_old_file(old_path, kMaxSmallPictureBytes, false);
    if (!plain) continue;
    if (!save_app_icon(icons_dir, vault, app_id, *plain)) continue;
    ++converted;
    std::filesystem::remove(old_path, ec);
  }
  return converted;
}

}  // namespace kelo::desktop
