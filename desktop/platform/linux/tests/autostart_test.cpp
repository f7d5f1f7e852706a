// Start at login through an XDG autostart entry, read back by GIO as the
// desktop's session manager reads it.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "autostart.hpp"
#include "linux_system.hpp"
#include "temp_folder.hpp"

namespace kelo::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into one string through its stream buffer; the tests compare entries and
// reports byte for byte with it.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A program at `path` that writes the path it was started as into `out`.
void make_reporting_program(const fs::path& path, const fs::path& out) {
  // Creates the program's folder first, since test names such as "My Apps/kelo" put it in a
  // subfolder of the temp folder.
  fs::create_directories(path.parent_path());
  // Written beside and renamed, so the report appears whole or not at all.
  std::ofstream(path) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << out.string() << ".part' && mv '" << out.string()
                      << ".part' '" << out.string() << "'\n";
  // Sets owner read, write and execute, so the launcher can run the script.
  fs::permissions(path, fs::perms::owner_all);
}

std::string program_the_launcher_reads(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  // Stays "(unreadable)" unless the file loads, has an Exec key and that value parses to at least
  // one argument.
  std::string program = "(unreadable)";
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    int argc = 0;
    char** argv = nullptr;
    // g_shell_parse_argv undoes the shell quoting and backslash escapes, so argv[0] is the path as
    // the launcher would see it, before field codes.
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr) && argc >= 1) {
      program.clear();
      for (const char* c = argv[0]; *c; ++c) {
        program += *c;
        // Appends one "%" for each "%%" and skips the second: "100%% $sure" becomes "100% $sure".
        // A "%" followed by any other character is kept unchanged.
        if (c[0] == '%' && c[1] == '%') ++c;
      }
    }
    // argv and exec may still be null here; g_strfreev and g_free both accept null.
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(file);
  return program;
}

// Starts the entry as the session does, through GIO; the program it ran.
std::string program_gio_starts(const fs::path& entry, const fs::path& out) {
  // Removes the last report so that the wait below cannot see the previous name's output, since
  // both names share one report file.
  fs::remove(out);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (!info) return "(no entry)";
  GError* error = nullptr;
  // The launch returns before the program has run; the report appears later.
  const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!launched) {
    std::string text = error ? error->message : "(not launched)";
    g_clear_error(&error);
    return text;
  }
  // Polls every 10 ms, up to 1000 times (about ten seconds), for the report that the program
  // renames into place.
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) g_usleep(10'000);
  return read_text(out);
}

class LinuxAutostart : public ::testing::Test {
 protected:
  // Points the XDG config folder at the temp folder, so LinuxSystem writes its autostart entries
  // there and not in the real user's configuration.
  void SetUp() override { setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1); }
  test::TempFolder temp_;
  LinuxSystem system_;
};

TEST_F(LinuxAutostart, EntryRunsOurPathEvenWithQuotesDollarsAndPercents) {
  const fs::path out = temp_.path() / "started-as";
  // These names hold spaces, a dollar sign, a double quote, a backtick and a backslash, all of
  // which the Exec value must escape.
  for (const char* name : {"My Apps/kelo", "a b$c d\"e`f\\g/kelo"}) {
    const std::string program = (temp_.path() / name).string();
    make_reporting_program(program, out);
    const fs::path entry = temp_.path() / "autostart" / "test.desktop";
    ASSERT_TRUE(write_autostart_entry(entry, program).has_value());
    EXPECT_EQ(program_gio_starts(entry, out), program);
    EXPECT_EQ(autostart_entry_enabled(entry), true);
  }
  // GIO refuses an entry whose program path holds "%" (it looks the program
  // up before field codes are expanded), so that case is read back the way
  // its launcher reads it: the string value, the argument, then "%%" -> "%".
  const std::string with_percent = (temp_.path() / "100% $sure/kelo").string();
  const fs::path entry = temp_.path() / "autostart" / "percent.desktop";
  ASSERT_TRUE(write_autostart_entry(entry, with_percent).has_value());
  EXPECT_EQ(program_the_launcher_reads(entry), with_percent);
  EXPECT_EQ(exec_value_for("/usr/bin/kelo"), "\"/usr/bin/kelo\"");
  // "$" is written as two backslashes and "$", which the key file reads as "\$" and the shell as
  // "$". "%" is doubled to "%%".
  EXPECT_EQ(exec_value_for("/a$b%c"), "\"/a\\\\$b%%c\"");
  // A newline cannot be carried by a one-line key, so the path is refused with the message checked
  // below.
  const auto refused = exec_value_for("/tmp/new\nline");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "the program path cannot be written into a start-up entry");
}

TEST_F(LinuxAutostart, SwitchingWritesTheWholeEntryAndRemovesIt) {
  const fs::path entry = temp_.path() / "autostart" / "app.kelo.Kelo.desktop";
  EXPECT_EQ(system_.autostart_enabled("app.kelo.Kelo"), false);
  ASSERT_TRUE(system_.set_autostart("app.kelo.Kelo", true).has_value());
  // The autostart folder is created with owner-only rights (0700).
  EXPECT_EQ(fs::status(entry.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto program = own_program_path();
  ASSERT_TRUE(program.has_value());
  EXPECT_EQ(read_text(entry), "[Desktop Entry]\nType=Application\nName=Kelo\nExec=\"" + *program +
                                  "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(system_.autostart_enabled("app.kelo.Kelo"), true);
  ASSERT_TRUE(system_.set_autostart("app.kelo.Kelo", false).has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(system_.autostart_enabled("app.kelo.Kelo"), false);
  // Switching off an entry that is already gone still succeeds.
  EXPECT_TRUE(system_.set_autostart("app.kelo.Kelo", false).has_value());  // already gone
}

TEST_F(LinuxAutostart, EntriesSwitchedOffByTheUserCountAsDisabled) {
  const fs::path entry = temp_.path() / "autostart" / "x.desktop";
  fs::create_directories(entry.parent_path());
  // An entry counts as off through Hidden=true (spaces around "=" allowed) or
  // X-GNOME-Autostart-enabled=false. The same keys in another group change nothing.
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=kelo\n", true},
      {"[Desktop Entry]\nExec=kelo\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=kelo\nHidden = true\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Other Group]\nHidden=true\n[Desktop Entry]\nExec=kelo\n", true},
  };
  for (const auto& c : cases) {
    std::ofstream(entry) << c.text;
    EXPECT_EQ(autostart_entry_enabled(entry), c.enabled) << c.text;
  }
}

TEST_F(LinuxAutostart, FailedWriteAnswersTheSystemTextAndKeepsTheOldEntry) {
  // A file where the autostart folder should be: nothing can be written there.
  std::ofstream(temp_.path() / "autostart") << "not a folder";
  // A plain file named "autostart" blocks the folder, so the write fails. The error carries the
  // system's text for that failure.
  const auto failed = system_.set_autostart("app.kelo.Kelo", true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "Not a directory");

  // Removing the blocking file lets the next write succeed; its entry is the "before" text.
  fs::remove(temp_.path() / "autostart");
  const fs::path entry = temp_.path() / "autostart" / "app.kelo.Kelo.desktop";
  ASSERT_TRUE(system_.set_autostart("app.kelo.Kelo", true).has_value());
  const std::string before = read_text(entry);
  // A path with a control byte is refused, and the entry already there stays unchanged.
  EXPECT_FALSE(write_autostart_entry(entry, "/bad\x01path").has_value());
  EXPECT_EQ(read_text(entry), before);
}

}  // namespace
}  // namespace kelo::platform::linux_desktop
