/*
 * Checks the settings defaults and what normalize_settings changes. The default ignored and
 * offered app lists both come from the password-manager rows picked by kBuildAppRows. Normalising
 * cuts each separator to its first 64 characters and clamps the replace window to 0..3600 seconds.
 * Only the paste-source lists pass through normalize_app_ids: each id is trimmed and has A-Z
 * lowered, blanks are dropped, duplicates are removed and at most 200 ids are kept. Every other
 * field comes back as it was given.
 */
#include "kelo/core/settings.hpp"
#include "kelo/core/sources.hpp"

#include <gtest/gtest.h>

#include "kelo/core/text.hpp"

using namespace kelo::core;

TEST(Settings, Defaults) {
  const Settings s = default_settings();
  EXPECT_EQ(s.max_chars, 256000u);
  EXPECT_EQ(s.retention_days, 90);
  EXPECT_EQ(s.concealed_ttl_secs, 20);
  EXPECT_EQ(s.secret_ttl_secs, 300);
  EXPECT_EQ(s.combine_separator, "\n");
  EXPECT_EQ(s.merge_separator, "");
  EXPECT_EQ(s.replace_window_secs, 30);
  EXPECT_EQ(s.ignored_apps, default_password_manager_ids(kBuildAppRows));
  EXPECT_EQ(s.offered_apps, default_password_manager_ids(kBuildAppRows));
  EXPECT_TRUE(s.paste_sources.added.empty() && s.paste_sources.removed.empty());
}

TEST(Settings, DefaultPasswordManagersAreTheRowsOfTheBuild) {
  using Ids = std::vector<std::string>;
  EXPECT_EQ(default_password_manager_ids(AppRows::Windows), (Ids{"1password.exe", "bitwarden.exe", "keepass.exe", "keepassxc.exe"}));
  // Linux app ids are bare executable names, each manager once: no Windows id beside it, no KeePass.
  EXPECT_EQ(default_password_manager_ids(AppRows::Linux), (Ids{"1password", "bitwarden", "keepassxc"}));
#if defined(__linux__)
  EXPECT_EQ(kBuildAppRows, AppRows::Linux);
#endif
}

TEST(Settings, SeparatorsKeepTheirFirst64Characters) {
  std::string long_separator;
  // 70 two-byte characters make 140 bytes. Keeping 64 characters leaves 128 bytes, so the cut
  // counts characters, not bytes, and never splits one.
  for (int i = 0; i < 70; ++i) long_separator += "\u00e9";  // two bytes each
  Settings s = default_settings();
  s.merge_separator = long_separator;
  // The emoji takes four bytes but is one character, so six characters stay whole under the limit.
  s.combine_separator = "\U0001F600short";
  const Settings n = normalize_settings(s);
  EXPECT_EQ(count_chars(n.merge_separator), 64u);
  EXPECT_EQ(n.merge_separator.size(), 128u);
  EXPECT_EQ(n.combine_separator, "\U0001F600short");
}

TEST(Settings, ReplaceWindowIsClamped) {
  // The bounds are inclusive: -5 rises to 0, 7200 falls to 3600, and 0, 30 and 3600 pass
  // unchanged.
  for (auto [in, out] : {std::pair{-5, 0}, {7200, 3600}, {3600, 3600}, {0, 0}, {30, 30}}) {
    Settings s = default_settings();
    s.replace_window_secs = in;
    EXPECT_EQ(normalize_settings(s).replace_window_secs, out) << in;
  }
}

TEST(Settings, OnlyPasteSourceListsAreNormalised) {
  Settings s = default_settings();
  // Upper case and spaces in ignored_apps survive, as do a zero max_chars and a negative
  // retention, because none of these fields is normalised.
  s.ignored_apps = {"KeePass.exe", " x "};
  s.max_chars = 0;
  s.retention_days = -4;
  // Both spellings of code.exe collapse into one entry once trimmed and lowered, and the all-space
  // entry is dropped.
  s.paste_sources.added = {" Code.EXE ", "code.exe", "   "};
  // The ideographic space and the no-break space count as whitespace when trimming.
  s.paste_sources.removed = {"\u3000Firefox.exe\u00a0"};
  const Settings n = normalize_settings(s);
  EXPECT_EQ(n.ignored_apps, (std::vector<std::string>{"KeePass.exe", " x "}));
  EXPECT_EQ(n.max_chars, 0u);
  EXPECT_EQ(n.retention_days, -4);
  EXPECT_EQ(n.paste_sources.added, std::vector<std::string>{"code.exe"});
  EXPECT_EQ(n.paste_sources.removed, std::vector<std::string>{"firefox.exe"});
}

TEST(AppIds, NormalisationRules) {
  // É is left as it is, so both ids become the same string and only the first is kept.
  EXPECT_EQ(normalize_app_ids({"\u00c9DIT.EXE", "\u00c9dit.exe"}),
            (std::vector<std::string>{"\u00c9dit.exe"}));  // only A-Z lowered
  // Empty and blank ids vanish, "A" lowers to "a" and " a\t" trims to "a", so three ids collapse
  // into one.
  EXPECT_EQ(normalize_app_ids({"", " ", "a", "A", " a\t"}), std::vector<std::string>{"a"});

  std::vector<std::string> many;
  // 250 distinct ids exceed the cap: the first 200 are kept in input order, so app199.exe ends the
  // list.
  for (int i = 0; i < 250; ++i) many.push_back("app" + std::to_string(i) + ".exe");
  const auto out = normalize_app_ids(many);
  ASSERT_EQ(out.size(), 200u);
  EXPECT_EQ(out.front(), "app0.exe");
  EXPECT_EQ(out.back(), "app199.exe");
}
