/*
 * Names, seals and stores picture files. Pictures are named by core::hash_hex of the hash, and
 * thumbnails by the hash's hex plus ".thumb.png". picture_name_of_file maps a thumbnail name to
 * one ending ".png". write_sealed_file seals the bytes with the vault, writes and syncs a fresh
 * partial file, renames it to the final name and syncs the folder. read_sealed_file reads at most
 * the largest sealed size for the kind and opens it with the vault.
 */
#include "clipboard/picture_store.hpp"

#include "base/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace kelo::desktop {

namespace {

constexpr std::string_view kPictureSuffix = ".png";
constexpr std::string_view kThumbnailSuffix = ".thumb.png";

std::error_code store_error() { return {errno, std::system_category()}; }

// "<stem>.<16 hex digits>.partial": a name of its own for every write.
std::string unique_partial_name(std::string_view name) {
  // Each thread seeds its own generator once from two random_device draws combined into 64 bits,
  // so drawing takes no lock.
  thread_local std::mt19937_64 random{(std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}()};
  const std::uint64_t tag = random();
  std::string_view stem = name;
  // "abc.png" becomes "abc.<16 hex digits>.partial".
  if (stem.ends_with(kPictureSuffix)) stem.remove_suffix(kPictureSuffix.size());
  std::string out(stem);
  out += '.';
  static constexpr char kHex[] = "0123456789abcdef";
  // Sixteen 4-bit digits, highest first.
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(tag >> shift) & 0xF];
  out += ".partial";
  return out;
}

std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  // O_EXCL fails when the name already exists, so two writes never share a partial file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return std::unexpected(store_error());
  std::error_code written = write_all(fd, std::as_bytes(bytes));
  // fsync runs only after a full write, and the first error is the one kept.
  if (!written && ::fsync(fd) != 0) written = store_error();
  // A close error is reported only when nothing failed before it.
  if (::close(fd) != 0 && !written) return std::unexpected(store_error());
  if (written) return std::unexpected(written);
  return {};
}

}  // namespace

std::string picture_file_name(const core::Hash32& hash) { return core::hash_hex(hash); }

std::string thumbnail_file_name(const core::Hash32& hash) {
  std::string name = core::to_hex(hash.data(), hash.size());
  name += kThumbnailSuffix;
  return name;
}

std::string picture_name_of_file(std::string_view file_name) {
  if (file_name.size() >= kThumbnailSuffix.size() && file_name.ends_with(kThumbnailSuffix)) {
    std::string name(file_name.substr(0, file_name.size() - kThumbnailSuffix.size()));
    name += kPictureSuffix;
    return name;
  }
  return std::string(file_name);
}

bool regular_file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::expected<void, std::error_code> write_sealed_file(const std::filesystem::path& dir, std::string_view name,
                                                       const core::Vault& vault, core::FieldKind kind,
                                                       std::span<const std::uint8_t> plain) {
  if (const std::error_code made = create_private_folders(dir)) return std::unexpected(made);
  const core::Bytes sealed = core::seal_field(vault, kind, plain);
  const std::filesystem::path temporary = dir / unique_partial_name(name);
  auto written = write_new_file(temporary, sealed);
  // The rename replaces any file of the final name in one step, so a reader sees either the old
  // content or the new content whole.
  if (written && ::rename(temporary.c_str(), (dir / name).c_str()) != 0) written = std::unexpected(store_error());
  if (!written) {
    ::unlink(temporary.c_str());  // a full disk keeps no partial file
    return written;
  }
  // The folder sync makes the new name durable. Its error is returned even though the file is
  // already in place.
  if (const std::error_code synced = sync_folder(dir)) return std::unexpected(synced);
  return {};
}

std::size_t max_sealed_file_bytes(core::FieldKind kind) {
  // Picture uses kMaxPictureBytes and every other kind uses kMaxSmallPictureBytes, each plus the
  // seal overhead.
  const std::size_t plain = kind == core::FieldKind::Picture ? kMaxPictureBytes : kMaxSmallPictureBytes;
  return plain + core::kSealOverhead;
}

std::optional<core::Bytes> read_sealed_file(const std::filesystem::path& path, const core::Vault& vault,
                                            core::FieldKind kind) {
  // Never through a link, never from a FIFO or device, never more than the
  // program ever writes for the kind.
  const auto blob = read_whole_file(path, max_sealed_file_bytes(kind), LastLink::Refuse);
  if (!blob) return std::nullopt;
  auto plain = core::open_field(vault, kind, {reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size()});
  // Content that the vault cannot open gives none.
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

std::optional<core::Bytes> read_image_blob(const std::filesystem::path& images_dir, const core::Vault& vault,
                                           const core::Hash32& hash) {
  // Reads full pictures only, under the picture name and the Picture kind.
  return read_sealed_file(images_dir / picture_file_name(hash), vault, core::FieldKind::Picture);
}

}  // namespace kelo::desktop
