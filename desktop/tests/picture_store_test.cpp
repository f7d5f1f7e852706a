// The sealed picture files and the names every user of the folder shares.
#include "clipboard/picture_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/private_files.hpp"
#include "capture/icon_pixels.hpp"
#include "capture/watcher.hpp"
#include "temp_folder.hpp"

using namespace kelo::desktop;
using namespace kelo::core;
namespace fs = std::filesystem;

namespace {

Vault test_vault(std::uint8_t seed) {
  // A 32-byte key of one repeated value. Different seeds give different vaults, which the
  // wrong-key check below relies on.
  std::array<std::uint8_t, 32> key{};
  key.fill(seed);
  return derive_vault_keys(Key32(key));
}

class PictureStore : public testing::Test {
 protected:
  // Every fixture test uses a hash of 0xAB bytes, so its file names begin with "ab".
  void SetUp() override { hash_.fill(0xAB); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // Sorted so comparisons do not depend on directory order.
    for (const auto& entry : fs::directory_iterator(images_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  kelo::test::TempFolder temp_;
  fs::path root_ = temp_.path();
  // Not created here; write_sealed_file or create_private_folders makes it.
  fs::path images_ = root_ / "data" / "images";
  Hash32 hash_{};
  Vault vault_ = test_vault(7);
};

}  // namespace

TEST_F(PictureStore, NamesEndInPngExactlyOnce) {
  // A hash of 0xAA bytes gives 64 'a' hex digits.
  const std::string hex(64, 'a');
  Hash32 hash{};
  hash.fill(0xAA);
  EXPECT_EQ(picture_file_name(hash), hex + ".png");
  EXPECT_EQ(thumbnail_file_name(hash), hex + ".thumb.png");
  // picture_name_of_file maps a thumbnail name to its picture's name. A picture name and any other
  // name come back unchanged.
  EXPECT_EQ(picture_name_of_file(thumbnail_file_name(hash)), picture_file_name(hash));
  EXPECT_EQ(picture_name_of_file(picture_file_name(hash)), picture_file_name(hash));
  EXPECT_EQ(picture_name_of_file(hex + ".partial"), hex + ".partial");
}

TEST_F(PictureStore, WrittenPictureOpensThroughReadImageBlob) {
  const Bytes png = {0x89, 'P', 'N', 'G', 1, 2, 3};
  const Bytes thumb = {0x89, 'P', 'N', 'G', 9};
  ASSERT_TRUE(write_sealed_file(images_, picture_file_name(hash_), vault_, FieldKind::Picture, png));
  ASSERT_TRUE(write_sealed_file(images_, thumbnail_file_name(hash_), vault_, FieldKind::Thumbnail, thumb));
  EXPECT_EQ(names(), (std::vector<std::string>{picture_file_name(hash_), thumbnail_file_name(hash_)}));
  EXPECT_EQ(read_image_blob(images_, vault_, hash_), png);
  EXPECT_EQ(read_sealed_file(images_ / thumbnail_file_name(hash_), vault_, FieldKind::Thumbnail), thumb);
  // Sealed on disk, private, and bound to its kind and key.
  EXPECT_EQ(fs::file_size(images_ / picture_file_name(hash_)), png.size() + kSealOverhead);
  // Files are owner read/write only (0600), and the created folder is 0700.
  EXPECT_EQ(fs::status(images_ / picture_file_name(hash_)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(images_).permissions() & fs::perms::all, fs::perms::owner_all);
  // Opening under another kind or another vault fails, and a zero hash names no file.
  EXPECT_FALSE(read_sealed_file(images_ / picture_file_name(hash_), vault_, FieldKind::Thumbnail));
  EXPECT_FALSE(read_image_blob(images_, test_vault(8), hash_));
  Hash32 other{};
  EXPECT_FALSE(read_image_blob(images_, vault_, other));
}

TEST_F(PictureStore, OnlyRegularFilesUpToTheKindsLargestAreRead) {
  // Each case puts something at the file's place; a sealed good file of the
  // same kind waits elsewhere, for the link to point at.
  const fs::path elsewhere = root_ / "elsewhere";
  const Bytes good(1000, 0x5A);
  ASSERT_TRUE(write_sealed_file(elsewhere, "good.png", vault_, FieldKind::Picture, good));
  const auto seal = [&](std::string_view name, FieldKind kind, std::size_t size) {
    ASSERT_TRUE(write_sealed_file(images_, name, vault_, kind, Bytes(size, 0x11)));
  };
  const struct {
    const char* name;
    FieldKind kind;
    std::function<void(const fs::path&)> place;
    bool opens;
  } cases[] = {
      {"good", FieldKind::Picture, [&](const fs::path& at) { fs::copy_file(elsewhere / "good.png", at); }, true},
      {"link to a good file", FieldKind::Picture,
       [&](const fs::path& at) { fs::create_symlink(elsewhere / "good.png", at); }, false},
      {"FIFO", FieldKind::Picture, [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
      {"folder", FieldKind::Picture, [](const fs::path& at) { fs::create_directory(at); }, false},
      {"largest picture", FieldKind::Picture,
       [&](const fs::path& at) { seal(at.filename().string(), FieldKind::Picture, kMaxPictureBytes); }, true},
      {"picture one byte larger", FieldKind::Picture,
       [&](const fs::path& at) { seal(at.filename().string(), FieldKind::Picture, kMaxPictureBytes + 1); }, false},
      {"largest thumbnail", FieldKind::Thumbnail,
       [&](const fs::path& at) { seal(at.filename().string(), FieldKind::Thumbnail, kMaxSmallPictureBytes); }, true},
      {"icon one byte larger", FieldKind::AppIcon,
       [&](const fs::path& at) { seal(at.filename().string(), FieldKind::AppIcon, kMaxSmallPictureBytes + 1); }, false},
  };
  // create_private_folders returns an error, so ASSERT_FALSE means the folders were made.
  ASSERT_FALSE(create_private_folders(images_));
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own name, case0, case1, …, in the same folder.
    const fs::path at = images_ / ("case" + std::to_string(n++));
    c.place(at);
    // Links are refused even when they point to a good file, as are FIFOs and folders. Size limits
    // depend on the kind: kMaxPictureBytes for pictures and kMaxSmallPictureBytes for thumbnails
    // and icons, each accepted exactly and refused one byte over.
    EXPECT_EQ(read_sealed_file(at, vault_, c.kind).has_value(), c.opens) << c.name;
  }
}

TEST_F(PictureStore, TemporaryNamesAreUniqueSoWritersNeverMix) {
  // A leftover temporary file under the old fixed name does not get in the way.
  ASSERT_FALSE(create_private_folders(images_));
  // A stale file under 64 'a' + ".partial" must not stop a later write.
  std::ofstream(images_ / (std::string(64, 'a') + ".partial")) << "stale";
  ASSERT_TRUE(write_sealed_file(images_, picture_file_name(hash_), vault_, FieldKind::Picture, Bytes{1}));

  // Two writers of the same file at once: the result opens as one of them.
  const Bytes a(100000, 0xA1), b(100000, 0xB2);
  auto writer = [&](const Bytes& bytes) {
    // Two threads rewrite the same name 20 times each with their own 100000 bytes. Afterwards the
    // file must open as entirely a or entirely b.
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(write_sealed_file(images_, picture_file_name(hash_), vault_, FieldKind::Picture, bytes));
    }
  };
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  first.join();
  second.join();
  const auto result = read_image_blob(images_, vault_, hash_);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result == a || *result == b);
  // No temporary file of this hash ("ab…") is left; the stale "aaa…" one may remain.
  for (const std::string& name : names()) EXPECT_FALSE(name.ends_with(".partial") && name.starts_with("ab")) << name;
}

TEST_F(PictureStore, FailedWritesReportTheSystemError) {
  ASSERT_FALSE(create_private_folders(root_));
  std::ofstream(root_ / "file") << "x";
  // A path through a regular file cannot become a folder, so the write fails with a non-empty
  // system message.
  auto result = write_sealed_file(root_ / "file" / "images", "x.png", vault_, FieldKind::Picture, Bytes{1});
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message().empty());
}

TEST(IconAlpha, KeepsRealAlphaElseUsesTheMask) {
  using Pixels = std::vector<std::uint8_t>;
  // Colour pixels are B, G, R, A; the result is R, G, B, A.
  const Pixels with_alpha = {1, 2, 3, 0, 4, 5, 6, 128};
  const Pixels no_alpha = {1, 2, 3, 0, 4, 5, 6, 0};
  const Pixels mask = {0, 0, 0, 0, 255, 255, 255, 0};
  // Bytes 0 and 2 of each pixel are swapped to turn BGRA into RGBA.
  EXPECT_EQ(fix_icon_alpha(with_alpha, mask), (Pixels{3, 2, 1, 0, 6, 5, 4, 128}));
  // With no real alpha and a mask of matching length, a set mask pixel becomes transparent and a
  // clear one opaque.
  EXPECT_EQ(fix_icon_alpha(no_alpha, mask), (Pixels{3, 2, 1, 255, 6, 5, 4, 0}));
  EXPECT_EQ(fix_icon_alpha(no_alpha, std::nullopt), (Pixels{3, 2, 1, 255, 6, 5, 4, 255}));
  // A mask of another length is ignored, as if absent, and every pixel becomes opaque.
  EXPECT_EQ(fix_icon_alpha(no_alpha, Pixels{255, 0, 0, 0}), (Pixels{3, 2, 1, 255, 6, 5, 4, 255}));
}
