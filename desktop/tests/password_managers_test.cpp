// Password-manager detection on the simulated desktop.
#include "capture/password_managers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.hpp"
#include "clipboard/app_icons.hpp"
#include "clipboard/picture_store.hpp"

using namespace kelo::desktop;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

// The helpers work on the fixture's state. install adds an entry to the simulated installed-app
// list. capture copies the settings under the config lock. config_events counts the shell's config
// events. saved reports whether the config file exists, which is how the tests see a write.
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

// The Windows list is fixed at twelve names, checked at the first, eighth and last positions.
TEST(PasswordManagers, TheWindowsTwelveOrTheLinuxNames) {
  const Names windows = password_manager_exes(kelo::core::AppRows::Windows);
  ASSERT_EQ(windows.size(), 12u);
  EXPECT_EQ(windows[0], "1password.exe");
  EXPECT_EQ(windows[7], "robotaskbaricon.exe");
  EXPECT_EQ(windows[11], "pwsafe.exe");
  // A Linux build searches only for names that run there.
  const Names linux_names = password_manager_exes(kelo::core::AppRows::Linux);
  EXPECT_EQ(linux_names.front(), "keepassxc");
  EXPECT_TRUE(std::ranges::none_of(linux_names, [](const std::string& name) { return name.ends_with(".exe"); }));
  // The call with no argument is checked to equal the Linux list.
  EXPECT_EQ(password_manager_exes(), linux_names);
}

// The first call records every found name as offered. It appends to ignored_apps only those not
// already there, so keepass.exe appears once, and it returns true.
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
  // Every found name is already offered, so nothing returns to the emptied ignored list and the
  // call reports false.
  EXPECT_FALSE(offer_found_apps(settings, found));
  EXPECT_TRUE(settings.ignored_apps.empty());

  kelo::core::Settings none;
  none.offered_apps = std::nullopt;
  // An empty find turns an unset offered list into an empty one, yet the call still reports false.
  EXPECT_FALSE(offer_found_apps(none, {}));
  EXPECT_EQ(none.offered_apps, Names{});
}

// Both spellings of keepassxc end up as one entry, while the Windows name and gedit are not
// matched; both lists come out in name order.
TEST_F(Detection, NewManagersAreIgnoredSavedAndAnnouncedOnce) {
  install("keepassxc", "/usr/bin/keepassxc");
  install("KeePassXC", "/opt/KeePassXC/KeePassXC");
  install("bitwarden", "/opt/Bitwarden/bitwarden");
  install("keepass.exe", "/home/me/.wine/drive_c/KeePass/keepass.exe");  // a Windows name: not searched
  install("gedit", "/usr/bin/gedit");

  detect_password_managers(state(), platform_);
  EXPECT_EQ(capture().offered_apps, (Names{"bitwarden", "keepassxc"}));
  EXPECT_EQ(capture().ignored_apps, (Names{"bitwarden", "keepassxc"}));
  // The history's copy of the settings is updated too, so capture honours the new entries without
  // a reload.
  EXPECT_EQ(state().history.lock()->settings.ignored_apps, (Names{"bitwarden", "keepassxc"}));
  ASSERT_TRUE(saved());
  EXPECT_EQ(load_config(state().config_path).capture.offered_apps, capture().offered_apps);
  ASSERT_EQ(config_events(), 1u);
  EXPECT_NE(sim_.shell().events_named("kelo://config")[0].payload.find("keepassxc"), std::string::npos);

  // The next start finds the same managers: nothing is written or sent.
  fs::remove(state().config_path);
  detect_password_managers(state(), platform_);
  EXPECT_FALSE(saved());
  EXPECT_EQ(config_events(), 1u);
  EXPECT_EQ(capture().offered_apps, (Names{"bitwarden", "keepassxc"}));
}

// The default settings already list this manager as offered, so nothing is saved or announced. Its
// icon is still written to the icons folder and the cache.
TEST_F(Detection, ManagersOfferedByDefaultAreNotOfferedAgainButGetTheirIcon) {
  state().config.lock()->capture = kelo::core::default_settings();
  const std::string path = "/usr/bin/keepassxc";
  install("keepassxc", path);
  sim_.system().set_icon(path, {2, 1, {1, 2, 3, 255, 4, 5, 6, 255}, std::nullopt});
  detect_password_managers(state(), platform_);
  EXPECT_FALSE(saved());
  EXPECT_EQ(config_events(), 0u);
  EXPECT_EQ(capture(), kelo::core::default_settings());
  EXPECT_TRUE(regular_file_exists(state().icons_dir() / icon_file_name(state().vault, "keepassxc")));
  EXPECT_TRUE(state().icon_cache.lock()->contains("keepassxc"));
}

TEST_F(Detection, NothingFoundWritesAndSendsNothing) {
  install("gedit", "/usr/bin/gedit");
  detect_password_managers(state(), platform_);
  EXPECT_FALSE(saved());
  EXPECT_EQ(config_events(), 0u);
  EXPECT_EQ(capture().offered_apps, Names{});
  EXPECT_TRUE(capture().ignored_apps.empty());
}

// A name the user had already ignored is not added twice, but recording it as offered still
// changes the config, which is saved.
TEST_F(Detection, ManagerTheUserIgnoredIsOnlyRecordedAsOffered) {
  state().config.lock()->capture.ignored_apps = {"enpass"};
  install("enpass", "/opt/Enpass/enpass");
  detect_password_managers(state(), platform_);
  EXPECT_EQ(capture().offered_apps, Names{"enpass"});
  EXPECT_EQ(capture().ignored_apps, Names{"enpass"});
  EXPECT_TRUE(saved());
}

TEST_F(Detection, FailedSaveStillAppliesAndAnnounces) {
  // With a directory in place of the config file, the save fails. The in-memory config, the
  // history's settings and the event still change, and the directory is left as it was.
  fs::create_directories(state().config_path);  // a folder where the file belongs
  install("1password", "/opt/1Password/1password");
  detect_password_managers(state(), platform_);
  EXPECT_EQ(capture().ignored_apps, Names{"1password"});
  EXPECT_EQ(state().history.lock()->settings.ignored_apps, Names{"1password"});
  EXPECT_EQ(config_events(), 1u);
  EXPECT_TRUE(fs::is_directory(state().config_path));
}
