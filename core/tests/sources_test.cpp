/*
 * Checks the built-in app tables and the matchers built on them. is_watched_source matches an app
 * id against the watched rows and the user's added and removed ids, and a removal overrides
 * everything else. is_command_target has one id that is compared exactly. A Linux supplement adds
 * bare executable names, terminals with what each paste key pastes, run-dialog launchers and
 * password managers, and it takes effect only where kUseLinuxSupplement is set. The file also
 * covers app_id_in_list and parse_exe_path, which cleans registry-style executable paths.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <string>

#include "kelo/core/sources.hpp"

using namespace kelo::core;

namespace {

TEST(SourceTables, ShapeOfTheBuiltInTables) {
  const auto rows = watched_source_table();
  // The row and column counts are fixed, so adding, dropping or moving a row in the data means
  // updating these numbers.
  ASSERT_EQ(rows.size(), 99u);
  std::array<int, 4> per_kind{};
  int exe_rows = 0;
  for (const auto& row : rows) {
    // The array is indexed by each kind's underlying value, so every kind must fall within 0..3.
    ++per_kind[static_cast<std::size_t>(row.kind)];
    exe_rows += row.id.ends_with(".exe");
  }
  // The four counts sum to the 99 rows.
  EXPECT_EQ(per_kind, (std::array<int, 4>{51, 19, 26, 3}));
  EXPECT_EQ(exe_rows, 33);
  EXPECT_EQ(rows.front().id, "com.apple.safari");
  // A row at a fixed position also checks that a non-ASCII name is stored as intended.
  EXPECT_EQ(rows[34].name, "C\u1ed1c C\u1ed1c");
  EXPECT_EQ(rows.back().id, "notepad.exe");
  EXPECT_EQ(command_target_table().size(), 29u);
  // The run-dialog id must remain the last command target.
  EXPECT_EQ(command_target_table().back(), kRunDialogId);
}

// Typos in the data show up as upper case, stray spaces or repeated ids.
TEST(SourceTables, IdsAreLowerCaseAndUnique) {
  // This flags repeated ids and any id holding ASCII upper case or a space. The table name is
  // included in the failure message.
  auto check = [](std::string_view table, auto ids) {
    std::set<std::string_view> seen;
    for (std::string_view id : ids) {
      EXPECT_TRUE(seen.insert(id).second) << table << ": repeated " << id;
      for (char c : id) EXPECT_FALSE((c >= 'A' && c <= 'Z') || c == ' ') << table << ": " << id;
    }
  };
  std::vector<std::string_view> ids;
  // The main rows and the Linux rows are checked together, so a Linux row may not repeat a main
  // id.
  for (const auto& row : watched_source_table()) ids.push_back(row.id);
  for (const auto& row : linux_watched_sources()) ids.push_back(row.id);
  check("watched", ids);
  // Command targets, Linux terminals and Linux code editors form one set of ids that must all be
  // unique together.
  ids.assign(command_target_table().begin(), command_target_table().end());
  for (const auto& terminal : linux_terminals()) ids.push_back(terminal.id);
  ids.insert(ids.end(), linux_code_editors().begin(), linux_code_editors().end());
  check("targets", ids);
  ids.clear();
  // Password managers are checked on their own, so they may share an id with the other tables.
  for (const auto& app : linux_password_managers()) ids.push_back(app.id);
  check("password managers", ids);
}

TEST(SourceTables, KindNamesRoundTrip) {
  for (SourceKind kind : {SourceKind::Browser, SourceKind::Mail, SourceKind::Chat, SourceKind::Document}) {
    EXPECT_EQ(source_kind_from_name(source_kind_name(kind)), kind);
  }
  EXPECT_EQ(source_kind_name(SourceKind::Document), "document");
  // Kind names are lower case and the lookup is case-sensitive, so "Browser" is not found.
  EXPECT_EQ(source_kind_from_name("Browser"), std::nullopt);
}

TEST(WatchedSource, MatchingAndUserChoices) {
  const SourceChoices none;
  // The first list holds added ids and the second holds removed ids, so here chrome is both added
  // and removed.
  const SourceChoices removed_and_added{{"com.google.chrome"}, {"com.google.chrome"}};
  const SourceChoices added{{"myapp", "ab"}, {}};
  struct Case {
    std::string id;
    // The cases keep references to the three SourceChoices above, which outlive the vector.
    const SourceChoices& choices;
    bool watched;
  };
  // An entry matches the id itself or the id followed by a dot after ASCII lowering. A trailing
  // .exe is matched without the extension, and a shorter prefix never matches. An empty id is
  // never watched.
  const std::vector<Case> cases{
      {"com.google.chrome", none, true},
      {"COM.Google.Chrome", none, true},               // ASCII lower-casing
      {"com.google.chrome.canary", none, true},        // entry followed by a dot
      {"com.google.chromex", none, false},
      {"com.google", none, false},
      {"Chrome.EXE", none, true},
      {"COM.GOOGLE.CHROME", removed_and_added, false},  // removal wins over addition
      {"myapp.exe", added, true},                      // the name without its extension
      {"abc.exe", added, false},                       // only the first letters
      {"", none, false},
      {"", added, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_watched_source(c.id, c.choices), c.watched) << c.id;
}

TEST(CommandTarget, MatchingAndTheExactAddressBarId) {
  // The run-dialog id ignores ASCII case, but the Explorer address-bar id must match exactly, with
  // no case change and no dotted suffix.
  const std::vector<std::pair<std::string, bool>> cases{
      {"WindowsTerminal.exe", true},
      {"com.jetbrains.intellij.ce", true},
      {"com.jetbrainsx", false},
      {"windows-run-dialog", true},
      {"Windows-Run-Dialog", true},
      {"windows-explorer-address-bar", true},
      {"WINDOWS-EXPLORER-ADDRESS-BAR", false},  // compared exactly
      {"windows-explorer-address-bar.x", false},
      {"notepad.exe", false},
      {"", false},
  };
  for (const auto& [id, target] : cases) EXPECT_EQ(is_command_target(id), target) << id;
}

TEST(LinuxSupplement, UsedByTheLinuxBuildBesideTheExactRows) {
  const SourceChoices none;
  // These expectations equal kUseLinuxSupplement, so the ids match only through the supplement and
  // are false in a build without it.
  EXPECT_EQ(is_watched_source("firefox-esr", none), kUseLinuxSupplement);
  EXPECT_EQ(is_watched_source("l3afpad", none), kUseLinuxSupplement);  // leafpad as Debian names it
  EXPECT_EQ(is_command_target("gnome-terminal-server"), kUseLinuxSupplement);
  EXPECT_EQ(is_command_target("Konsole"), kUseLinuxSupplement);
  EXPECT_EQ(is_command_target("codium"), kUseLinuxSupplement);
  // The user's removal still wins.
  EXPECT_FALSE(is_watched_source("firefox-esr", SourceChoices{{}, {"firefox-esr"}}));
  // Linux rows are bare executable names and carry no Windows extension.
  for (const auto& row : linux_watched_sources()) EXPECT_FALSE(row.id.ends_with(".exe")) << row.id;
}

TEST(LinuxSupplement, TerminalsWithWhatEachPasteKeyPastesThere) {
  if (!kUseLinuxSupplement) GTEST_SKIP() << "no Linux supplement in this build";
  using enum KeyPaste;
  // Ctrl+V, Ctrl+Shift+V, Shift+Insert.
  const TerminalKind primary{Nothing, Clipboard, Primary}, clipboard{Nothing, Clipboard, Clipboard},
      selection_only{Nothing, Nothing, Primary}, unknown{Unknown, Unknown, Unknown};
  // Each TerminalKind lists, in order, what Ctrl+V, Ctrl+Shift+V and Shift+Insert paste. Lookup
  // ignores case, as "Konsole" shows, but needs the whole name, so "xterm2" is not found.
  // Non-terminals give nullopt.
  const std::pair<std::string_view, std::optional<TerminalKind>> cases[] = {
      {"lxterminal", primary}, {"gnome-terminal-server", primary}, {"qterminal", primary}, {"zutty", primary},
      {"st", primary}, {"terminator", primary}, {"guake", primary}, {"Konsole", clipboard}, {"yakuake", clipboard},
      // Ctrl+Shift+V is ^V there.
      {"xterm", selection_only}, {"urxvt", selection_only}, {"mlterm", selection_only}, {"eterm", selection_only},
      {"deepin-terminal", TerminalKind{Unknown, Clipboard, Clipboard}},
      {"io.elementary.terminal", TerminalKind{Unknown, Clipboard, Primary}},  // may paste on Ctrl+V
      {"tabby", unknown},
      // Shift+Insert reaches its shell; it pastes with Ctrl+Shift+V.
      {"cool-retro-term", TerminalKind{Nothing, Clipboard, Nothing}},
      {"termit", std::nullopt},  // known by its VTE library, not its name
      {"code", std::nullopt},  // an editor: a command target, no terminal
      {"mousepad", std::nullopt}, {"windowsterminal.exe", std::nullopt}, {"xterm2", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [id, kind] : cases) {
    const std::optional<LinuxTerminal> terminal = find_linux_terminal(id);
    // Only the kind is compared, so a found terminal is reduced to its kind before the comparison.
    EXPECT_EQ(terminal ? std::optional(terminal->kind) : std::nullopt, kind) << id;
  }
  // Each listed terminal is also a command target, but termit is not, since it is recognised only
  // through its library.
  for (const auto& terminal : linux_terminals()) EXPECT_TRUE(is_command_target(terminal.id)) << terminal.id;
  EXPECT_FALSE(is_command_target("termit"));
}

TEST(LinuxSupplement, RunDialogLaunchersByExactExecutableName) {
  // Run-dialog launchers match by exact, case-sensitive executable name. A capital letter, a .exe
  // suffix or a longer name is rejected.
  const std::pair<std::string_view, bool> cases[] = {
      {"krunner", true},   {"xfce4-appfinder", true}, {"gmrun", true},      {"rofi", true},
      {"dmenu", true},     {"lxqt-runner", true},     {"Krunner", false},   {"krunner.exe", false},
      {"dmenu_run", false}, {"", false},              {"explorer.exe", false},
  };
  for (const auto& [exe, run_dialog] : cases) EXPECT_EQ(is_linux_run_dialog(exe), run_dialog) << exe;
}

TEST(AppIdInList, EqualOrFollowedByADot) {
  // The queried id is matched after case folding, either equal to an entry or followed by a dot.
  // "Code.exe" therefore matches "code", but "codex.exe" and "cod" do not.
  const std::vector<std::string> list{"code", "com.example"};
  EXPECT_TRUE(app_id_in_list(list, "Code.exe"));
  EXPECT_TRUE(app_id_in_list(list, "com.example.app"));
  EXPECT_FALSE(app_id_in_list(list, "codex.exe"));
  EXPECT_FALSE(app_id_in_list(list, "cod"));
  // An empty entry matches nothing, not even an id that starts with a dot.
  EXPECT_FALSE(app_id_in_list(std::vector<std::string>{""}, "x"));
  EXPECT_FALSE(app_id_in_list(std::vector<std::string>{""}, ".x"));
}

TEST(ParseExePath, CleansQuotesAndIconIndexes) {
  struct Case {
    std::string text;
    std::optional<ExePath> result;
  };
  // On success, name holds the lower-cased file name and path holds the unquoted path as written.
  // A trailing icon index with an optional sign is stripped when it fits a signed 32-bit value, so
  // -2147483648 is accepted and 2147483648 is rejected. A bad index stays part of the name, which
  // then does not end in .exe. The name's non-ASCII letters are lowered too, and İ becomes two
  // code points. An empty stem, another extension or a blank text gives nullopt.
  const std::vector<Case> cases{
      {R"("C:\Program Files\KeePassXC\KeePassXC.exe",0)",
       ExePath{"keepassxc.exe", R"(C:\Program Files\KeePassXC\KeePassXC.exe)"}},
      {R"(  ""C:\Apps\Tool.EXE""  )", ExePath{"tool.exe", R"(C:\Apps\Tool.EXE)"}},
      {R"(C:\Apps\tool.exe, -12 )", ExePath{"tool.exe", R"(C:\Apps\tool.exe)"}},
      {R"(C:\Apps\tool.exe,+7)", ExePath{"tool.exe", R"(C:\Apps\tool.exe)"}},
      {R"(C:\Apps\tool.exe,-2147483648)", ExePath{"tool.exe", R"(C:\Apps\tool.exe)"}},
      {"/opt/app/\u0130X.exe", ExePath{"i\u0307x.exe", "/opt/app/\u0130X.exe"}},
      {"tool.exe", ExePath{"tool.exe", "tool.exe"}},
      {R"(C:\Apps\tool.exe,abc)", std::nullopt},         // not an index: the comma part stays
      {R"(C:\Apps\tool.exe,2147483648)", std::nullopt},  // does not fit 32 bits
      {R"(C:\Apps\tool.exe,+)", std::nullopt},
      {R"(C:\Apps\tool.exe,+-1)", std::nullopt},
      {R"(C:\Apps\tool.exe,)", std::nullopt},
      {".exe", std::nullopt},
      {R"(C:\Apps\.exe)", std::nullopt},
      {R"(C:\Apps\tool.dll,0)", std::nullopt},
      {"", std::nullopt},
      {"  \"\"  ", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_exe_path(c.text);
    // Stopping here on a presence mismatch means c.result is only read when it holds a value.
    ASSERT_EQ(got.has_value(), c.result.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->name, c.result->name) << c.text;
      EXPECT_EQ(got->path, c.result->path) << c.text;
    }
  }
}

}  // namespace
