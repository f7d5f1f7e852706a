// The program's per-user folders on the simulated desktop.
#include <gtest/gtest.h>

#include "base/app_folders.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "temp_folder.hpp"

using namespace kelo;
using kelo::platform::sim::SimDesktop;

namespace {

constexpr std::string_view kAppId = "com.example.kelo";

// On this simulated desktop, data goes under AppData/Roaming and local data under AppData/Local of
// the home folder, each with the identifier appended.
TEST(AppFolders, EachKnownFolderJoinedWithTheIdentifierAndPrivate) {
  test::TempFolder home;
  SimDesktop sim({.home = home.path()});
  const auto folders = desktop::find_app_folders(sim.system(), kAppId);
  ASSERT_TRUE(folders) << folders.error();
  EXPECT_EQ(folders->data, home / "AppData" / "Roaming" / "com.example.kelo");
  EXPECT_EQ(folders->config, folders->data);  // the same folder on this desktop
  EXPECT_EQ(folders->local, home / "AppData" / "Local" / "com.example.kelo");
  // The config folder is left out of the loop because it equals the data folder. Both folders must
  // exist and have mode 0700, so only the owner can reach them.
  for (const auto& folder : {folders->data, folders->local}) {
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(test::mode_of(folder), 0700u) << folder;
  }
  // A second start finds the same folders.
  EXPECT_EQ(desktop::find_app_folders(sim.system(), kAppId)->local, folders->local);
}

// Without a home folder, the known folder can't be resolved, and the error names the data folder
// first.
TEST(AppFolders, FailuresNameTheFolder) {
  SimDesktop homeless;
  auto folders = desktop::find_app_folders(homeless.system(), kAppId);
  ASSERT_FALSE(folders);
  EXPECT_EQ(folders.error(), "the data folder cannot be found: the known folder cannot be determined");

  test::TempFolder home;
  SimDesktop sim({.home = home.path()});
  std::filesystem::create_directories(home / "AppData" / "Local");
  // A regular file at the local folder's path makes creating that folder fail, and the error then
  // quotes that exact path.
  test::write_file(home / "AppData" / "Local" / "com.example.kelo", "a file in the way");
  folders = desktop::find_app_folders(sim.system(), kAppId);
  ASSERT_FALSE(folders);
  EXPECT_TRUE(folders.error().starts_with("the local data folder " + (home / "AppData" / "Local" / "com.example.kelo").string() +
                                          " cannot be created: "))
      << folders.error();
}

}  // namespace
