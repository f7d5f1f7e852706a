// Pictures, thumbnails and icons an earlier version left as plain PNG files
// are sealed once under their keyed names; a second run finds nothing.
#include <gtest/gtest.h>

#include "clipboard/plain_files.hpp"
#include "clipboard/app_icons.hpp"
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

TEST(AppIcons, NamesHideTheAppAndDependOnTheKey) {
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

TEST(AppIcons, SaveMakesTheFolderAndLeavesNoTemporaryFile) {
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
