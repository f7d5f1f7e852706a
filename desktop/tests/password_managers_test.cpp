// Password-manager detection on the simulated desktop.
#include "capture/password_managers.hpp"

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"

using namespace kelo::desktop;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

class Detection : public kelo::test::AppFixture {
 protected:
  // A configuration from before any detection ran.
  void SetUp() override {
    auto config = state().config.lock();
    config->capture.ignored_apps.clear();
    config->capture.offered_apps.reset();
  }
  void install(std::string exe, std::string path) { sim_.system().add_installed_app(std::move(exe), std::move(path)); }
  kelo::core::Settings capture() { return state().config.lock()->capture; }
  std::size_t config_events() { return sim_.shell().events_named("kelo://config").size(); }
  bool saved() { return fs::exists(state().config_path); }
};

}  // namespace

TEST(PasswordManagers, ListStartsWithTheTwelveKnownExecutables) {
  const Names names = password_manager_exes();
  ASSERT_GE(names.size(), 12u);
  EXPECT_EQ(names[0], "1password.exe");
  EXPECT_EQ(names[7], "robotaskbaricon.exe");
  EXPECT_EQ(names[11], "pwsafe.exe");
}

TEST(PasswordManagers, OfferingAppendsOnlyWhatWasNeverOffered) {
  using kelo::platform::InstalledApp;
  kelo::core::Settings settings;
  settings.ignored_apps = {"keepass.exe", "notepad.exe"};
  settings.offered_apps = std::nullopt;
  const std::vector<InstalledApp> found = {{"bitwarden.exe", "b"}, {"keepass.exe", "k"}, {"nordpass.exe", "n"}};
  EXPECT_TRUE(offer_found_apps(settings, found));
  EXPECT_EQ(settings.offered_apps, (Names{"bitwarden.exe", "keepass.exe", "nordpass.exe"}));
  EXPECT_EQ(settings.ignored_apps, (Names{"keepass.exe", "notepad.exe", "bitwarden.exe", "nordpass.exe"}));

  // A user who took one off the ignored list keeps it off.
  settings.ignored_apps = {};
  EXPECT_FALSE(offer_found_apps(settings, found));
  EXPECT_TRUE(settings.ignored_apps.empty());

  kelo::core::Settings none;
  none.offered_apps = std::nullopt;
  EXPECT_FALSE(offer_found_apps(none, {}));
  EXPECT_EQ(none.offered_apps, Names{});
}

TEST_F(Detection, NewManagersAreIgnoredSavedAndAnnouncedOnce) {
  install("KeePassXC.exe", "C:\\Program Files\\KeePassXC\\KeePassXC.exe");
  install("keepassxc.exe", "C:\\Users\\me\\AppData\\Local\\Programs\\KeePassXC\\keepassxc.exe");
  install("Bitwarden.exe", "C:\\Users\\me\\AppData\\Local\\Programs\\Bitwarden\\Bitwarden.exe");
  install("notepad.exe", "C:\\Windows\\notepad.exe");

  detect_password_managers(state(), platform_);
  EXPECT_EQ(capture().offered_apps, (Names{"bitwarden.exe", "keepassxc.exe"}));
  EXPECT_EQ(capture().ignored_apps, (Names{"bitwarden.exe", "keepassxc.exe"}));
  EXPECT_EQ(state().history.lock()->settings.ignored_apps, (Names{"bitwarden.exe", "keepassxc.exe"}));
  ASSERT_TRUE(saved());
  EXPECT_EQ(load_config(state().config_path).capture.offered_apps, capture().offered_apps);
  ASSERT_EQ(config_events(), 1u);
  EXPECT_NE(sim_.shell().events_named("kelo://config")[0].payload.find("keepassxc.exe"), std::string::npos);

  // The next start finds the same managers: nothing is written or sent.
  fs::remove(state().config_path);
  detect_password_managers(state(), platform_);
  EXPECT_FALSE(saved());
  EXPECT_EQ(config_events(), 1u);
  EXPECT_EQ(capture().offered_apps, (Names{"bitwarden.exe", "keepassxc.exe"}));
}

TEST_F(Detection, ManagersOfferedByDefaultAreNotOfferedAgainButGetTheirIcon) {
  state().config.lock()->capture = kelo::core::default_settings();
  const std::string path = "C:\\Program Files\\KeePassXC\\KeePassXC.exe";
  install("KeePassXC.exe", path);
  sim_.system().set_icon(path, {2, 1, {1, 2, 3, 255, 4, 5, 6, 255}, std::nullopt});
  detect_password_managers(state(), platform_);
  EXPECT_FALSE(saved());
  EXPECT_EQ(config_events(), 0u);
  EXPECT_EQ(capture(), kelo::core::default_settings());
  EXPECT_TRUE(regular_file_exists(state().icons_dir / icon_file_name(state().vault, "keepassxc.exe")));
  EXPECT_TRUE(state().icon_cache.lock()->contains("keepassxc.exe"));
}

TEST_F(Detection, NothingFoundWritesAndSendsNothing) {
  install("notepad.exe", "C:\\Windows\\notepad.exe");
  detect_password_managers(state(), platform_);
  EXPECT_FALSE(saved());
  EXPECT_EQ(config_events(), 0u);
  EXPECT_EQ(capture().offered_apps, Names{});
  EXPECT_TRUE(capture().ignored_apps.empty());
}

TEST_F(Detection, ManagerTheUserIgnoredIsOnlyRecordedAsOffered) {
  state().config.lock()->capture.ignored_apps = {"enpass.exe"};
  install("enpass.exe", "C:\\Program Files\\Enpass\\enpass.exe");
  detect_password_managers(state(), platform_);
  EXPECT_EQ(capture().offered_apps, Names{"enpass.exe"});
  EXPECT_EQ(capture().ignored_apps, Names{"enpass.exe"});
  EXPECT_TRUE(saved());
}

TEST_F(Detection, FailedSaveStillAppliesAndAnnounces) {
  fs::create_directories(state().config_path);  // a folder where the file belongs
  install("1Password.exe", "C:\\Program Files\\1Password\\app\\8\\1Password.exe");
  detect_password_managers(state(), platform_);
  EXPECT_EQ(capture().ignored_apps, Names{"1password.exe"});
  EXPECT_EQ(state().history.lock()->settings.ignored_apps, Names{"1password.exe"});
  EXPECT_EQ(config_events(), 1u);
  EXPECT_TRUE(fs::is_directory(state().config_path));
}
