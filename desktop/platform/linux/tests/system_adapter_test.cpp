// The platform System on Linux: folders, key protection, installed applications.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "linux_system.hpp"

using namespace kelo::platform;
using namespace kelo::platform::linux_desktop;
namespace fs = std::filesystem;

namespace {

// Tests LinuxSystem's search for installed applications, its os-release and version cleaning, its
// XDG folder lookup and its keyring protection. Each file-based test builds its fixture files
// under a fresh temporary folder, which is removed when the test ends. The application tests pass
// explicit search roots (desktop-file folders, program folders, opt folders) and a list of names.
// Results come back sorted by name, and names that are not found are left out.
struct TempDir {
  fs::path path;
  TempDir() {
    // The name must be a writable array because mkdtemp fills in the Xs itself.
    char name[] = "/tmp/kelo-sys-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
};

void write_file(const fs::path& path, const std::string& content, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
  // Files are written with default permissions, and only executable ones get 0755.
  if (executable) chmod(path.c_str(), 0755);
}

}  // namespace

TEST(LinuxSystem, FindsApplicationsByDesktopFilesProgramAndOptFolders) {
  TempDir dir;
  write_file(dir.path / "apps/org.keepassxc.KeePassXC.desktop",
             "[Desktop Entry]\nName=KeePassXC\nExec=keepassxc %f\n");
  write_file(dir.path / "apps/quoted.desktop", "[Desktop Entry]\nExec=\"/opt/My App/Bitwarden\" --x\n");
  // This file has no .desktop suffix, so its Exec line does not count; 1password is found in bin
  // instead, as the path check below shows.
  write_file(dir.path / "apps/notes.txt", "Exec=1password\n");
  write_file(dir.path / "bin/1password", "#!/bin/sh\n", true);
  // This enpass in bin is not executable, so the one under opt/Enpass/bin is expected instead.
  write_file(dir.path / "bin/enpass", "not executable\n");
  write_file(dir.path / "opt/Enpass/bin/enpass", "#!/bin/sh\n", true);
  // The missing desktop folder must not make the search fail.
  const SearchRoots roots{{dir.path / "apps", dir.path / "missing"}, {dir.path / "bin"}, {dir.path / "opt"}};

  const auto apps = find_apps_in(roots, {"keepassxc", "bitwarden", "1password", "enpass", "dashlane"});
  // Five names are asked for, dashlane is found nowhere, so four come back in alphabetical order.
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].exe, "1password");
  EXPECT_EQ(apps[0].path, (dir.path / "bin/1password").string());
  EXPECT_EQ(apps[1].exe, "bitwarden");
  EXPECT_EQ(apps[2].exe, "enpass");
  EXPECT_EQ(apps[2].path, (dir.path / "opt/Enpass/bin/enpass").string());
  EXPECT_EQ(apps[3].exe, "keepassxc");
}

TEST(LinuxSystem, FindsFlatpaksByTheirApplicationId) {
  TempDir dir;
  // A flatpak Exec line with options before the application id still yields bitwarden, and its
  // path is the desktop file itself.
  write_file(dir.path / "apps/com.bitwarden.desktop.desktop",
             "[Desktop Entry]\nExec=/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=bitwarden "
             "com.bitwarden.desktop @@u %U @@\n");
  write_file(dir.path / "apps/org.keepassxc.KeePassXC.desktop",
             "[Desktop Entry]\nExec=flatpak run org.keepassxc.KeePassXC\n");
  // The test expects "editor" to be found from the id org.other.Editor.
  write_file(dir.path / "apps/org.other.Editor.desktop", "[Desktop Entry]\nExec=flatpak run org.other.Editor\n");
  write_file(dir.path / "home-bin/enpass", "#!/bin/sh\n", true);
  const SearchRoots roots{{dir.path / "apps"}, {dir.path / "home-bin"}, {}};

  const auto apps = find_apps_in(roots, {"keepassxc", "bitwarden", "enpass", "editor"});
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].exe, "bitwarden");
  EXPECT_EQ(apps[0].path, (dir.path / "apps/com.bitwarden.desktop.desktop").string());
  EXPECT_EQ(apps[1].exe, "editor");
  EXPECT_EQ(apps[2].exe, "enpass");
  EXPECT_EQ(apps[3].exe, "keepassxc");
}

TEST(LinuxSystem, ReadsThePrettyNameOfOsRelease) {
  TempDir dir;
  // Quotes of either kind are stripped, and a missing or empty PRETTY_NAME gives nothing. The tab
  // and the escape byte each become a space, so "a\tb\x1b[31mc" becomes "a b [31mc". A
  // 150-character value is cut to 100.
  const struct {
    std::string content;
    std::optional<std::string> expected;
  } cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=Plain\n", "Plain"},
      {"NAME=x\n", std::nullopt},
      {"PRETTY_NAME=\"\"\n", std::nullopt},
      {"PRETTY_NAME=\"a\tb\x1b[31mc\"\n", "a b [31mc"},
      {"PRETTY_NAME=" + std::string(150, 'x') + "\n", std::string(100, 'x')},
  };
  for (const auto& c : cases) {
    write_file(dir.path / "os-release", c.content);
    EXPECT_EQ(read_os_release(dir.path / "os-release"), c.expected) << c.content;
  }
  EXPECT_EQ(read_os_release(dir.path / "missing"), std::nullopt);
}

TEST(LinuxSystem, VersionPartsNameTheDistributionAndTheKernel) {
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  const OsVersionParts parts = LinuxSystem().os_version_parts();
  EXPECT_EQ(parts.build, std::string(names.release));
  // The distribution part equals whatever the host's own /etc/os-release gives, which may be
  // nothing.
  EXPECT_EQ(parts.display_version, read_os_release("/etc/os-release"));
  // Cut by characters, never inside one; C1 controls count as controls.
  EXPECT_EQ(clean_os_version_part(std::string(99, 'x') + "\u00e9\u00e9"), std::string(99, 'x') + "\u00e9");
  // U+0085 becomes a space, and the invalid byte 0xff becomes U+FFFD.
  EXPECT_EQ(clean_os_version_part("a\u0085b\xff"), "a b\uFFFD");
  EXPECT_EQ(clean_os_version_part(" \n "), std::nullopt);
}

TEST(LinuxSystem, FoldersFollowTheXdgVariables) {
  LinuxSystem system;
  // The variables are changed after `system` was built, so `known_folder` must read them on each
  // call.
  setenv("XDG_DATA_HOME", "/data/home", 1);
  setenv("XDG_STATE_HOME", "relative/is/ignored", 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/kelo", 1);
  EXPECT_EQ(system.known_folder(KnownFolder::RoamingData).value(), fs::path("/data/home"));
  // A relative XDG_STATE_HOME is ignored, so the folder falls back to HOME/.local/state.
  EXPECT_EQ(system.known_folder(KnownFolder::LocalData).value(), fs::path("/home/kelo/.local/state"));
  EXPECT_EQ(system.known_folder(KnownFolder::Config).value(), fs::path("/home/kelo/.config"));
  setenv("XDG_CONFIG_HOME", "/etc/kelo-user", 1);
  EXPECT_EQ(system.known_folder(KnownFolder::Config).value(), fs::path("/etc/kelo-user"));
}

TEST(LinuxSystem, ProtectsThroughTheKeyringAndRefusesForeignBlobs) {
  LinuxSystem system;
  const Bytes key(32, 0x42);
  auto blob = system.protect(key);
  ASSERT_TRUE(blob) << blob.error().text;
  EXPECT_NE(*blob, key);
  EXPECT_EQ(system.unprotect(*blob).value(), key);
  // The raw key bytes were never produced by `protect`, so unprotecting them must fail as
  // InvalidData.
  auto foreign = system.unprotect(key);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, ErrorKind::InvalidData);
}
