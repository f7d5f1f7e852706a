// Application icons: extracted once, sealed into the icons folder, cached.
#include "capture/icons.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "app_fixture.hpp"

namespace kelo::desktop {
namespace {

constexpr const char* kExe = "C:\\Tools\\Editor.exe";

class AppIcons : public kelo::test::AppFixture {
 protected:
  SourceApp editor() { return {"editor", "editor.exe", kExe, 42}; }
  std::filesystem::path icon_path() { return state_->icons_dir() / icon_file_name(state_->vault, "editor.exe"); }
  std::optional<core::Bytes> stored_rgba() {
    auto png = read_sealed_file(icon_path(), state_->vault, core::FieldKind::AppIcon);
    if (!png) return std::nullopt;
    // Reads the sealed PNG back with the vault and the AppIcon kind and returns its decoded RGBA
    // pixels, or nullopt when no file could be read.
    return decode_png_rgba(*png)->rgba;
  }

};

}  // namespace

TEST_F(AppIcons, TransparencyComesFromAlphaElseFromTheMask) {
  struct Case {
    const char* name;
    platform::IconImage icon;
    core::Bytes want;
  };
  // Colour bytes come in as B,G,R,x and are stored as R,G,B,A, so 1,2,3 becomes 3,2,1. When any
  // alpha is nonzero (200 here), alpha is kept and the mask ignored. With all alpha zero, a pixel
  // whose mask bytes are set (255) becomes transparent (0) and the others opaque (255). With no
  // mask either, every pixel is opaque.
  const Case cases[] = {
      {"real alpha", {2, 1, {1, 2, 3, 0, 4, 5, 6, 200}, core::Bytes{255, 0, 0, 0, 0, 0, 0, 0}}, {3, 2, 1, 0, 6, 5, 4, 200}},
      {"mask", {2, 1, {1, 2, 3, 0, 4, 5, 6, 0}, core::Bytes{0, 0, 0, 0, 255, 255, 255, 0}}, {3, 2, 1, 255, 6, 5, 4, 0}},
      {"neither", {2, 1, {1, 2, 3, 0, 4, 5, 6, 0}, std::nullopt}, {3, 2, 1, 255, 6, 5, 4, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder each round keeps the previous case's file from stopping the extraction.
    std::filesystem::remove_all(state_->icons_dir());
    sim_.system().set_icon(kExe, c.icon);
    ensure_app_icon(*state_, sim_.system(), editor());
    EXPECT_EQ(stored_rgba(), c.want);
    // The cache is keyed by executable name and holds PNG bytes, which must decode to the same
    // pixels as the sealed file.
    auto cached = state_->icon_cache.copy().at("editor.exe");
    EXPECT_EQ(decode_png_rgba(std::get<core::Bytes>(cached))->rgba, c.want);
  }
}

TEST_F(AppIcons, ExtractedOnceAndNeverWithoutAPathOrIcon) {
  sim_.system().set_icon(kExe, {1, 1, {1, 2, 3, 255}, std::nullopt});
  ensure_app_icon(*state_, sim_.system(), editor());
  ASSERT_TRUE(stored_rgba());
  EXPECT_EQ(sim_.faults().calls("system.extract_icon"), 1u);
  // The file exists: nothing is extracted and the cache is not touched.
  state_->icon_cache.lock()->clear();
  ensure_app_icon(*state_, sim_.system(), editor());
  EXPECT_EQ(sim_.faults().calls("system.extract_icon"), 1u);
  EXPECT_TRUE(state_->icon_cache.lock()->empty());

  // With the folder gone, nothing here can be extracted: an empty path, a path with no icon, and
  // an icon without colour pixels. So neither the folder nor a cache entry may appear.
  std::filesystem::remove_all(state_->icons_dir());
  SourceApp no_path = editor();
  no_path.path.clear();
  ensure_app_icon(*state_, sim_.system(), no_path);
  ensure_app_icon(*state_, sim_.system(), {"other", "other.exe", "C:\\Other\\other.exe", 7});  // no icon there
  sim_.system().set_icon(kExe, {1, 1, {}, std::nullopt});  // monochrome: no colour bitmap
  ensure_app_icon(*state_, sim_.system(), editor());
  EXPECT_FALSE(std::filesystem::exists(state_->icons_dir()));
  EXPECT_TRUE(state_->icon_cache.lock()->empty());
}

TEST_F(AppIcons, ASaveFailureIsLoggedAndTheIconStillServed) {
  const kelo::test::TempFolder logs;
  set_log_folder(logs.path());
  // A regular file at the folder's path makes the save fail; the icon must still reach the cache,
  // and the failure must be logged.
  std::ofstream(state_->icons_dir()) << "a file where the folder belongs";
  sim_.system().set_icon(kExe, {1, 1, {1, 2, 3, 255}, std::nullopt});
  ensure_app_icon(*state_, sim_.system(), editor());
  EXPECT_TRUE(state_->icon_cache.copy().contains("editor.exe"));
  EXPECT_NE(kelo::test::read_file(logs / "kelo.log").find("could not save an app icon: "), std::string::npos);
}

}  // namespace kelo::desktop
