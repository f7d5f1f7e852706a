// Pictures, thumbnails and icons an earlier version left as plain PNG files
// are sealed once under their keyed names; a second run finds nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "clipboard/plain_files.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"
#include "temp_folder.hpp"

namespace kelo::desktop {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

core::Vault test_vault() {
  std::array<std::uint8_t, 32> key{};
  key.fill(9);
  return core::derive_vault_keys(core::Key32(key));
}

std::string hex_of(std::uint8_t fill) { return core::to_hex(std::vector<std::uint8_t>(32, fill).data(), 32); }

// The keyed name the current version gives the picture whose plain digest is all `fill`.
std::string keyed_name(const core::Vault& vault, std::uint8_t fill, std::string_view suffix) {
  const core::Hash32 keyed = core::keyed_hash(vault, std::vector<std::uint8_t>(32, fill));
  return core::to_hex(keyed.data(), keyed.size()) + std::string(suffix);
}

core::Clip clip_from(std::string app_id) {
  core::Clip clip;
  clip.source_bundle = std::move(app_id);
  return clip;
}

TEST(PlainFiles, PicturesAndThumbnailsAreSealedOnce) {
  test::TempFolder temp;
  const auto images = temp / "images";
  std::filesystem::create_directories(images);
  const core::Vault vault = test_vault();
  std::string upper = hex_of(0xAB);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct File {
    std::string name;
    std::string content;
    std::optional<std::string> sealed_as;  // none: left alone
    core::FieldKind kind = core::FieldKind::Picture;
  };
  const std::vector<File> files = {
      {hex_of(0x11) + ".png", kPng, keyed_name(vault, 0x11, ".png")},
      {hex_of(0x11) + ".thumb.png", kPng, keyed_name(vault, 0x11, ".thumb.png"), core::FieldKind::Thumbnail},
      {upper + ".png", kPng, keyed_name(vault, 0xAB, ".png")},
      {hex_of(0x22).substr(1) + ".png", kPng, std::nullopt},                     // 63 digits
      {std::string("x").append(hex_of(0x22).substr(1)).append(".png"), kPng, std::nullopt},  // not hex
      {hex_of(0x33) + ".jpg", kPng, std::nullopt},                               // another extension
      {hex_of(0x44) + ".png", "sealed bytes, not a PNG", std::nullopt},          // sealed already
      {hex_of(0x55) + ".png", std::string("\x89PNG", 4), std::nullopt},          // shorter than the signature
  };
  for (const File& f : files) test::write_file(images / f.name, f.content);

  EXPECT_EQ(seal_plain_files(images, temp / "icons", vault, {}), 3u);
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    if (!f.sealed_as) {
      EXPECT_EQ(test::read_file(images / f.name), f.content);
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(images / f.name));
    const std::string sealed = test::read_file(images / *f.sealed_as);
    auto plain = core::open_field(vault, f.kind, core::as_bytes(sealed));
    ASSERT_TRUE(plain);
    EXPECT_EQ(core::as_text(*plain), f.content);
  }
  EXPECT_EQ(seal_plain_files(images, temp / "icons", vault, {}), 0u);
}

// The bytes this process has read through read(2) and its kin so far.
std::uint64_t bytes_read_so_far() {
  std::istringstream io(test::read_file("/proc/self/io"));
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A file of `size` bytes that begins with `head` and holds no blocks beyond it.
void write_sparse(const std::filesystem::path& path, const std::string& head, std::uintmax_t size) {
  test::write_file(path, head);
  std::filesystem::resize_file(path, size);
}

// Every start looks at every picture: through a link, at a file larger than
// any the program keeps, or at more than the first bytes of a sealed one it
// must not read.
TEST(PlainFiles, OnlyTheFirstBytesOfOwnRegularFilesAreRead) {
  test::TempFolder temp;
  const auto images = temp / "images";
  const auto icons = temp / "icons";
  std::filesystem::create_directories(images);
  std::filesystem::create_directories(icons);
  const core::Vault vault = test_vault();
  test::write_file(temp / "elsewhere.png", kPng);
  std::filesystem::create_symlink(temp / "elsewhere.png", images / (hex_of(0x61) + ".png"));
  std::filesystem::create_symlink(temp / "elsewhere.png", icons / plain_icon_file_name("linked.exe"));
  ASSERT_EQ(::mkfifo((images / (hex_of(0x62) + ".png")).c_str(), 0600), 0);
  write_sparse(images / (hex_of(0x63) + ".png"), kPng, kMaxPictureBytes + 1);
  write_sparse(images / (hex_of(0x64) + ".thumb.png"), kPng, kMaxSmallPictureBytes + 1);
  write_sparse(icons / plain_icon_file_name("large.exe"), kPng, kMaxSmallPictureBytes + 1);
  // The largest thumbnail the program keeps is still sealed.
  write_sparse(images / (hex_of(0x65) + ".thumb.png"), kPng, kMaxSmallPictureBytes);
  // Sealed pictures (they never begin with the signature), 16 MiB in all.
  for (std::uint8_t fill = 0x70; fill < 0x74; ++fill) {
    write_sparse(images / (hex_of(fill) + ".png"), "sealed", 4 << 20);
  }

  const std::vector<core::Clip> clips = {clip_from("linked.exe"), clip_from("large.exe")};
  const std::uint64_t before = bytes_read_so_far();
  EXPECT_EQ(seal_plain_files(images, icons, vault, clips), 1u);
  EXPECT_LT(bytes_read_so_far() - before, 1u << 20) << "more than the first bytes were read";

  EXPECT_TRUE(std::filesystem::exists(images / keyed_name(vault, 0x65, ".thumb.png")));
  EXPECT_EQ(test::read_file(temp / "elsewhere.png"), kPng);
  for (const std::filesystem::path& left : {images / (hex_of(0x61) + ".png"), images / (hex_of(0x62) + ".png"),
                                            images / (hex_of(0x63) + ".png"), images / (hex_of(0x64) + ".thumb.png"),
                                            icons / plain_icon_file_name("linked.exe"),
                                            icons / plain_icon_file_name("large.exe")}) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(left))) << left;
  }
  for (const char* app : {"linked.exe", "large.exe"}) {
    EXPECT_FALSE(std::filesystem::exists(icons / icon_file_name(vault, app))) << app;
  }
  EXPECT_FALSE(std::filesystem::exists(images / keyed_name(vault, 0x61, ".png")));
  EXPECT_FALSE(std::filesystem::exists(images / keyed_name(vault, 0x63, ".png")));
  EXPECT_FALSE(std::filesystem::exists(images / keyed_name(vault, 0x64, ".thumb.png")));
}

TEST(PlainFiles, IconsOfTheHistorysAppsAreSealed) {
  test::TempFolder temp;
  const auto icons = temp / "icons";
  std::filesystem::create_directories(icons);
  const core::Vault vault = test_vault();
  test::write_file(icons / plain_icon_file_name("chrome.exe"), kPng);
  test::write_file(icons / plain_icon_file_name("gone.exe"), kPng);  // no clip comes from it any more
  const std::vector<core::Clip> clips = {clip_from("chrome.exe"), clip_from("chrome.exe"), core::Clip{}};

  // No images folder: the icons are converted all the same.
  EXPECT_EQ(seal_plain_files(temp / "images", icons, vault, clips), 1u);
  EXPECT_FALSE(std::filesystem::exists(icons / plain_icon_file_name("chrome.exe")));
  EXPECT_TRUE(std::filesystem::exists(icons / plain_icon_file_name("gone.exe")));
  const std::string sealed = test::read_file(icons / icon_file_name(vault, "chrome.exe"));
  EXPECT_EQ(core::as_text(*core::open_field(vault, core::FieldKind::AppIcon, core::as_bytes(sealed))), kPng);
  EXPECT_EQ(seal_plain_files(temp / "images", icons, vault, clips), 0u);
}

TEST(AppIconFiles, NamesHideTheAppAndDependOnTheKey) {
  const core::Vault vault = test_vault();
  const std::string name = icon_file_name(vault, "keepassxc.exe");
  EXPECT_EQ(name.size(), 36u);
  EXPECT_TRUE(name.ends_with(".png"));
  EXPECT_EQ(name, icon_file_name(vault, "keepassxc.exe"));
  EXPECT_NE(name, icon_file_name(vault, "keepass.exe"));
  std::array<std::uint8_t, 32> other{};
  EXPECT_NE(name, icon_file_name(core::derive_vault_keys(core::Key32(other)), "keepassxc.exe"));
  EXPECT_NE(name, plain_icon_file_name("keepassxc.exe"));
}

TEST(AppIconFiles, SaveMakesTheFolderAndLeavesNoTemporaryFile) {
  test::TempFolder temp;
  const core::Vault vault = test_vault();
  const auto icons = temp / "a" / "icons";
  ASSERT_TRUE(save_app_icon(icons, vault, "code.exe", core::as_bytes(kPng)));
  ASSERT_TRUE(save_app_icon(icons, vault, "code.exe", core::as_bytes(kPng)));  // replaced whole
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(icons)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{icon_file_name(vault, "code.exe")});
  EXPECT_EQ(test::mode_of(icons / names[0]), 0600u);

  test::write_file(temp / "file", "x");  // a file where the folder must be
  EXPECT_FALSE(save_app_icon(temp / "file" / "icons", vault, "code.exe", core::as_bytes(kPng)));
}

}  // namespace
}  // namespace kelo::desktop
