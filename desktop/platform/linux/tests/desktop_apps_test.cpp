// Names and icons of applications from .desktop entries in private XDG data
// folders: by the Exec program, a linked program's real file, TryExec and
// the entry's id; icons from a file and from the hicolor theme.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app_icons.hpp"
#include "desktop_apps.hpp"
#include "linux_system.hpp"
#include "temp_folder.hpp"

namespace kelo::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

void write_png(const fs::path& file, int side, std::uint8_t red) {
  fs::create_directories(file.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
  gdk_pixbuf_fill(pixbuf, (static_cast<guint32>(red) << 24) | 0xff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
}

void write_program(const fs::path& file) {
  write_file(file, "#!/bin/sh\n");
  fs::permissions(file, fs::perms::owner_all);
}

// GIO reads the data folders once per process: the fixtures are made before
// its first use, for every test of this program.
class DesktopApps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new test::TempFolder();
    const fs::path home = root_->path() / "home";
    const fs::path system = root_->path() / "system";
    const fs::path bin = root_->path() / "bin";
    write_program(bin / "realpad");
    fs::create_symlink(bin / "realpad", bin / "padlink");
    write_program(bin / "Sketcher");
    write_program(bin / "picture-viewer");
    write_program(bin / "python3.11");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    // The system's own folder stays last: the picture loaders find file types
    // through its MIME database.
    setenv("XDG_DATA_DIRS", (system.string() + ":/usr/share").c_str(), 1);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    write_png(root_->path() / "icons" / "file-icon.png", 48, 0xff);
    write_png(system / "icons" / "hicolor" / "48x48" / "apps" / "sketcher-icon.png", 48, 0x10);
    write_file(home / "applications" / "pad.desktop",
               "[Desktop Entry]\nType=Application\nName=Link Pad\nExec=padlink %F\nIcon=" +
                   (root_->path() / "icons" / "file-icon.png").string() + "\n");
    write_file(system / "applications" / "pad.desktop",
               "[Desktop Entry]\nType=Application\nName=Shadowed Pad\nExec=padlink\n");
    write_file(system / "applications" / "sketch.desktop",
               "[Desktop Entry]\nType=Application\nName=Sketch Board\nExec=Sketcher --new\nIcon=sketcher-icon\n");
    write_file(system / "applications" / "org.example.Viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Picture Viewer\nExec=/usr/bin/env viewer\n"
               "TryExec=picture-viewer\n");
    write_file(system / "applications" / "interpreter.desktop",
               "[Desktop Entry]\nType=Application\nName=Interpreter\nExec=python3.11\nIcon=" +
                   (root_->path() / "icons" / "file-icon.png").string() + "\n");
    write_file(system / "applications" / "secret.desktop",
               "[Desktop Entry]\nType=Application\nName=Hidden One\nExec=hiddenapp\nHidden=true\n");
    write_file(system / "applications" / "broken.desktop", "this is not an entry\n");

    // Password managers found through their .desktop files: a Flatpak's
    // export, outside the data folders, with its icon in its own theme
    // folder; and a listed entry whose name is not its program's.
    const fs::path exports = root_->path() / "flatpak" / "exports" / "share";
    write_png(exports / "icons" / "hicolor" / "64x64" / "apps" / "org.keepassxc.KeePassXC.png", 64, 0x20);
    write_file(exports / "applications" / "org.keepassxc.KeePassXC.desktop",
               "[Desktop Entry]\nType=Application\nName=KeePassXC\n"
               "Exec=/usr/bin/flatpak run --branch=stable org.keepassxc.KeePassXC\nIcon=org.keepassxc.KeePassXC\n");
    write_png(root_->path() / "icons" / "vault.png", 48, 0x30);
    write_program(root_->path() / "opt" / "vault" / "bitwarden");
    write_file(system / "applications" / "com.example.Vault.desktop",
               "[Desktop Entry]\nType=Application\nName=Vault\nExec=" +
                   (root_->path() / "opt" / "vault" / "bitwarden").string() + " %U\nIcon=" +
                   (root_->path() / "icons" / "vault.png").string() + "\n");
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  static test::TempFolder* root_;
};

test::TempFolder* DesktopApps::root_ = nullptr;

TEST_F(DesktopApps, NamesByExecRealProgramTryExecAndIdFirstFolderWins) {
  LinuxSystem system;
  const struct {
    const char* id;
    std::optional<std::string> name;
  } cases[] = {
      {"padlink", "Link Pad"},             // Exec program; the user's entry shadows the system's
      {"realpad", "Link Pad"},             // the linked program's real file
      {"sketcher", "Sketch Board"},        // lower-cased
      {"picture-viewer", "Picture Viewer"},  // TryExec
      {"org.example.Viewer", "Picture Viewer"},  // the entry's id
      {"env", "Picture Viewer"},
      {"hiddenapp", std::nullopt},  // hidden entries are skipped
      {"nothing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(system.app_name(c.id), c.name) << c.id;
}

TEST_F(DesktopApps, IconsFromAFileAndFromTheTheme) {
  LinuxSystem system;
  const auto from_file = system.extract_icon("padlink", "/somewhere/padlink", 32);
  ASSERT_TRUE(from_file.has_value()) << (from_file ? "" : from_file.error().text);
  EXPECT_EQ(from_file->width, 32u);
  EXPECT_EQ(from_file->colour_bgra.size(), 32u * 32u * 4u);
  EXPECT_FALSE(from_file->mask_bgra.has_value());
  // B, G, R, A of an opaque red pixel.
  EXPECT_EQ(from_file->colour_bgra[2], 0xff);
  EXPECT_EQ(from_file->colour_bgra[3], 0xff);

  const auto themed = system.extract_icon("sketcher", "/usr/bin/Sketcher", 48);
  ASSERT_TRUE(themed.has_value()) << (themed ? "" : themed.error().text);
  EXPECT_EQ(themed->colour_bgra[2], 0x10);

  EXPECT_FALSE(system.extract_icon("nothing", "/usr/bin/nothing", 32).has_value());
  // A program run by an interpreter has its own icon, or none: never the
  // interpreter's, found by the executable's name.
  ASSERT_TRUE(system.extract_icon("python3.11", "/usr/bin/python3.11", 32).has_value());
  const auto interpreted = system.extract_icon("sketcher", "/usr/bin/python3.11", 32);
  ASSERT_TRUE(interpreted.has_value());
  EXPECT_EQ(interpreted->colour_bgra[2], 0x10);
  EXPECT_FALSE(system.extract_icon("a-script", "/usr/bin/python3.11", 32).has_value());
  EXPECT_FALSE(system.extract_icon("hiddenapp", "/usr/bin/hiddenapp", 32).has_value());
}

TEST_F(DesktopApps, ManagersFoundThroughADesktopFileHaveItsIcon) {
  SearchRoots roots;
  roots.desktop_file_dirs = {root_->path() / "flatpak" / "exports" / "share" / "applications",
                             root_->path() / "system" / "applications"};
  const auto found = find_apps_in(roots, {"keepassxc", "bitwarden"});
  ASSERT_EQ(found.size(), 2u);
  const struct {
    std::string id;
    std::uint8_t red;
  } cases[] = {{"bitwarden", 0x30}, {"keepassxc", 0x20}};
  LinuxSystem system;
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    EXPECT_EQ(found[i].exe, cases[i].id);
    EXPECT_TRUE(found[i].path.ends_with(".desktop")) << found[i].path;
    const auto icon = system.extract_icon(found[i].exe, found[i].path, 32);
    ASSERT_TRUE(icon.has_value()) << icon.error().text;
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->colour_bgra[2], cases[i].red);
  }
  EXPECT_FALSE(system.extract_icon("missing", (root_->path() / "missing.desktop").string(), 32).has_value());
}

TEST_F(DesktopApps, ThemeNamesThatAreNotPlainNamesAreNotLookedUp) {
  const auto dirs = xdg_data_dirs();
  EXPECT_FALSE(find_theme_icon(dirs, "sketcher-icon", 48).empty());
  for (const char* name : {"../sketcher-icon", "", "..", "a/b"}) EXPECT_TRUE(find_theme_icon(dirs, name, 48).empty());
}

}  // namespace
}  // namespace kelo::platform::linux_desktop
