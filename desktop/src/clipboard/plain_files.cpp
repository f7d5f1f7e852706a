#include "clipboard/plain_files.hpp"

#include <blake3.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "kelo/core/recording.hpp"

namespace kelo::desktop {

namespace {

constexpr std::string_view kThumbFileSuffix = ".thumb.png";
constexpr std::string_view kPngFileSuffix = ".png";

std::optional<core::Bytes> read_whole(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  core::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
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
  const auto plain = read_whole(old_path);
  if (!plain || !starts_with_png_signature(*plain)) return false;  // sealed already, or not a picture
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
    const auto plain = read_whole(old_path);
    if (!plain) continue;
    if (!save_app_icon(icons_dir, vault, app_id, *plain)) continue;
    ++converted;
    std::filesystem::remove(old_path, ec);
  }
  return converted;
}

}  // namespace kelo::desktop
