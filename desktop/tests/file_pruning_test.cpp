// Removal of icons, pictures and opened pictures nothing needs, on real folders.
#include "state/file_pruning.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app_fixture.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"

using namespace kelo::desktop;
using kelo::test::write_file;
namespace fs = std::filesystem;

namespace {

// A fixed "now" in milliseconds, passed to prune_old_files in place of the real clock, so the ages
// set below do not depend on when the test runs.
constexpr std::int64_t kNow = 1'735'689'600'000;
// One hour in milliseconds. Files exactly this old are expected to go, and files one millisecond
// younger to stay.
constexpr std::int64_t kHour = 3'600'000;

// Sets both the access and modification times. For example, 1500 ms becomes {1 s, 500'000'000 ns}.
// AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target, which the listing test needs. A
// failing ASSERT returns only from this helper, so the test goes on with the old time.
void set_modified_ms(const fs::path& path, std::int64_t ms) {
  const timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each test gets a fresh temporary folder. Files are made in its subfolder folder_, which make()
// creates.
class Pruning : public ::testing::Test {
 protected:
  // Creates the files (names ending in "/" are folders) in `folder_`.
  void make(std::initializer_list<std::string> names) {
    // Created even for an empty list, so left() always has a folder to read.
    fs::create_directories(folder_);
    for (const std::string& name : names) {
      if (name.ends_with('/')) {
        fs::create_directories(folder_ / name);
      } else {
        write_file(folder_ / name, "x");
      }
    }
  }

  // Names still present, sorted so that comparisons do not depend on directory order. Folders
  // appear without their trailing "/".
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // temp_ is declared before folder_ so it is built first, because folder_ is computed from it.
  kelo::test::TempFolder temp_;
  fs::path folder_ = temp_ / "folder";
};

// A hash with every byte set to `fill`, so each fill gives distinct, repeatable file names.
kelo::core::Hash32 hash_of(std::uint8_t fill) {
  kelo::core::Hash32 hash{};
  hash.fill(fill);
  return hash;
}

}  // namespace

TEST_F(Pruning, ImagesKeepPicturesAndThumbnailsOfLiveClipsOnly) {
  const auto live = hash_of(0xAA);
  const auto gone = hash_of(0xBB);
  std::string upper = picture_file_name(live);
  // Upper-cases everything but the last four characters, so this name differs from the kept
  // picture only in letter case. It is expected to be removed, which shows that names are matched
  // by exact case.
  std::transform(upper.begin(), upper.end() - 4, upper.begin(), ::toupper);
  make({picture_file_name(live), thumbnail_file_name(live), thumbnail_file_name(gone),
        std::string(64, 'a') + ".1234.partial", upper, std::string(64, 'a') + ".jpg", "sub/"});

  // Only the picture is named as kept. Its thumbnail survives with it, while the other thumbnail,
  // the ".partial" file, the ".jpg" and the upper-case copy all go. The folder "sub" is left.
  prune_images(folder_, {picture_file_name(live)});
  EXPECT_EQ(left(), (std::vector<std::string>{picture_file_name(live), thumbnail_file_name(live), "sub"}));

  // With nothing to keep, the live picture and its thumbnail go as well. Folders still stay.
  prune_images(folder_, {});
  EXPECT_EQ(left(), std::vector<std::string>{"sub"});
}

TEST_F(Pruning, FolderExceptKeepsOnlyNamedFiles) {
  make({"a.png", "b.png", "dir/"});
  // "dir" is named here, but the next call shows that folders stay even when they are not named.
  prune_folder_except(folder_, {"a.png", "dir"});
  EXPECT_EQ(left(), (std::vector<std::string>{"a.png", "dir"}));
  prune_folder_except(folder_, {});
  EXPECT_EQ(left(), std::vector<std::string>{"dir"});
  // Must return without error or exception. There is nothing to check afterwards.
  prune_folder_except(temp_ / "missing", {});  // a missing folder is skipped
}

TEST_F(Pruning, OpenedPicturesKeepTheirPictureKeyWord) {
  // The kept set holds picture file names, and the opened copies carry a short key word before
  // ".png".
  const std::string picture = std::string(64, 'c') + ".png";
  make({"Picture cccccccccccccccc.png", "Picture cccc.png", "Picture dddddddddddddddd.png",
        "Picture cccccccccccccccc.PNG", "Picture cccccccccccccccc.png.txt", "ends with space .png", "kept-folder/"});

  // The expectations: the names whose last word is the 16-character key stay, and so do the
  // shorter "cccc" and the empty word in "ends with space .png". A key of no kept picture, ".PNG"
  // and ".png.txt" go.
  prune_opened_pictures(folder_, {picture});
  EXPECT_EQ(left(), (std::vector<std::string>{"Picture cccc.png", "Picture cccccccccccccccc.png",
                                              "ends with space .png", "kept-folder"}));

  // With no pictures kept, every opened file goes, including those kept above. Only the folder
  // remains.
  prune_opened_pictures(folder_, {});
  EXPECT_EQ(left(), std::vector<std::string>{"kept-folder"});
}

TEST_F(Pruning, OldFilesGoAfterAnHourFutureOnesStay) {
  make({"hour", "almost", "future", "old-folder/"});
  // Exactly one hour old, so it goes. "almost" is one millisecond younger and stays.
  set_modified_ms(folder_ / "hour", kNow - kHour);
  set_modified_ms(folder_ / "almost", kNow - kHour + 1);
  // A time a day ahead must not count as old.
  set_modified_ms(folder_ / "future", kNow + kHour * 24);
  // The folder is stamped at time 0 but survives, so only files are removed by age.
  set_modified_ms(folder_ / "old-folder", 0);

  // prune_old_files works from this listing's names and times, not from a fresh read of the
  // folder.
  const auto listing = list_folder(folder_);
  ASSERT_TRUE(listing);
  prune_old_files(kNow, *listing);
  EXPECT_EQ(left(), (std::vector<std::string>{"almost", "future", "old-folder"}));
}

TEST_F(Pruning, ListingReadsNamesLossilyAndLinksThemselves) {
  make({"target"});
  set_modified_ms(folder_ / "target", kNow);
  // The link is stamped after being made. Because of AT_SYMLINK_NOFOLLOW, only the link's own time
  // becomes two hours old, and the target keeps kNow.
  fs::create_symlink(folder_ / "target", folder_ / "link");
  set_modified_ms(folder_ / "link", kNow - 2 * kHour);
  // The byte 0xFF is not valid UTF-8. The listing reports it as U+FFFD, while the file keeps its
  // raw name on disk.
  write_file(folder_ / std::string("bad\xff.png"), "x");

  auto listing = list_folder(folder_);
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  for (const auto& entry : *listing) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bad\uFFFD.png", "link", "target"}));

  // The link is old, its target is not: only the link goes.
  prune_old_files(kNow, *listing);
  // The file with the raw byte in its name stays under that name, and "link" is gone.
  EXPECT_EQ(left(), (std::vector<std::string>{"bad\xff.png", "target"}));
  // A missing folder gives no listing rather than an empty one.
  EXPECT_FALSE(list_folder(temp_ / "missing"));
}

namespace {

// Runs on a full application state, so prune_files sees the config, history, icon cache and real
// folders together.
class PruneFiles : public kelo::test::AppFixture {
 protected:
  std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Icon file names depend on the vault as well as the app id, so expectations are computed rather
  // than written out.
  std::string icon(std::string_view app_id) { return icon_file_name(state().vault, app_id); }
  void make_icon(std::string_view app_id) {
    ASSERT_TRUE(save_app_icon(state().icons_dir(), state().vault, app_id, kelo::core::Bytes{1, 2, 3}));
  }
};

// Sorts expectations so they compare with names_in's sorted output.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Expected to be kept: icons for code.exe (source of a stored clip), vault.exe (source of a
// memory-only secret) and keepass.exe (ignored). bitwarden.exe is only offered, so its icon goes.
TEST_F(PruneFiles, KeepsWhatClipsAndIgnoredAppsNeedAndNothingElse) {
  {
    auto config = state().config.lock();
    config->capture.ignored_apps = {"keepass.exe"};
    config->capture.offered_apps = std::vector<std::string>{"keepass.exe", "bitwarden.exe"};
  }
  const auto live = hash_of(0x11);
  const auto gone = hash_of(0x22);
  {
    auto history = state().history.lock();
    kelo::core::Clip from_code = kelo::test::text_clip("text", 1);
    from_code.source_bundle = "code.exe";
    kelo::test::add_stored(*history, from_code);
    kelo::core::Clip secret = kelo::test::text_clip("pw", 1);
    secret.source_bundle = "vault.exe";
    kelo::test::add_secret(*history, secret);
    kelo::core::Clip picture = kelo::test::picture_clip(0x11, 2);
    kelo::test::add_stored(*history, picture);
  }
  for (const char* app_id : {"code.exe", "vault.exe", "keepass.exe", "bitwarden.exe"}) make_icon(app_id);
  write_file(state().icons_dir() / "stray.png", "x");
  fs::create_directories(state().icons_dir() / "sub");
  {
    // Only code.exe is expected to stay cached. bitwarden.exe and the IconMiss entry for
    // unknown.exe are dropped.
    auto cache = state().icon_cache.lock();
    (*cache)["code.exe"] = kelo::core::Bytes{1};
    (*cache)["bitwarden.exe"] = kelo::core::Bytes{2};
    (*cache)["unknown.exe"] = IconMiss{5};
  }
  fs::create_directories(state().images_dir());
  for (const auto& name : {picture_file_name(live), thumbnail_file_name(live), thumbnail_file_name(gone)}) {
    write_file(state().images_dir() / name, "x");
  }
  const fs::path opened = state().opened_pictures_dir;
  fs::create_directories(opened);
  // The key word for the live picture, used in the opened-picture names below.
  const std::string key = kelo::core::short_hash_id(live);
  const std::int64_t now = clock().now_ms();
  // Four cases. "Picture" with the live key, just under an hour old, stays. "Older" with the same
  // key, exactly an hour old, goes by age. The gone key goes, and ".PNG" goes.
  for (const auto& [name, written] : std::vector<std::pair<std::string, std::int64_t>>{
           {"Picture " + key + ".png", now - kHour + 1},
           {"Older " + key + ".png", now - kHour},
           {"Picture " + kelo::core::short_hash_id(gone) + ".png", now},
           {"Picture " + key + ".PNG", now}}) {
    write_file(opened / name, "x");
    set_modified_ms(opened / name, written);
  }

  prune_files(state(), clock());

  // The stray file goes and the folder "sub" stays.
  EXPECT_EQ(names_in(state().icons_dir()), sorted({icon("code.exe"), icon("vault.exe"), icon("keepass.exe"), "sub"}));
  std::vector<std::string> cached;
  for (const auto& [app_id, entry] : *state().icon_cache.lock()) cached.push_back(app_id);
  EXPECT_EQ(cached, std::vector<std::string>{"code.exe"});
  EXPECT_EQ(names_in(state().images_dir()), sorted({picture_file_name(live), thumbnail_file_name(live)}));
  EXPECT_EQ(names_in(opened), std::vector<std::string>{"Picture " + key + ".png"});

  // Nothing left that needs anything: every file goes, folders stay.
  state().history.lock()->clips.clear();
  state().config.lock()->capture.ignored_apps.clear();
  prune_files(state(), clock());
  EXPECT_EQ(names_in(state().icons_dir()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::is_empty(state().images_dir()));
  EXPECT_TRUE(fs::is_empty(opened));
  // The cache is emptied along with the icon files.
  EXPECT_TRUE(state().icon_cache.lock()->empty());
}
