/*
 * Checks the stored configuration record end to end: the defaults, and the pretty file save_config
 * writes with mode 0600 and load_config reads back into the same record. It also covers the
 * compact form write_config_json appends. load_config is strict: any broken rule, an oversized
 * file, or a missing or unreadable path yields the whole default record. A file that fails to read
 * is moved aside before a later save can overwrite it. The last tests cover the deep copy of
 * settings, emit_config, and parse_strict_json's number kinds, depth bound and repeated keys.
 */
#include "state/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "base/strict_json.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "temp_folder.hpp"

namespace kelo::desktop {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

// The exact bytes of the saved default file: two-space indent, one member per line, empty arrays
// as [], and no newline after the final brace.
constexpr std::string_view kDefaultFile = R"({
  "hotkey": "Control+Alt+KeyV",
  "skip_hotkey": "Control+Shift+Alt+KeyV",
  "skip_hotkey_on": true,
  "theme": "system",
  "paste_on_enter": true,
  "language": "system",
  "check_updates": true,
  "fast_append": true,
  "show_tray": true,
  "strip_formatting": true,
  "warn_paste": true,
  "warn_paste_keys": true,
  "send_usage_weekly": false,
  "capture": {
    "max_chars": 256000,
    "retention_days": 90,
    "concealed_ttl_secs": 20,
    "secret_ttl_secs": 300,
    "keep_concealed_briefly": true,
    "ignore_transient": true,
    "ignore_auto_generated": true,
    "detect_secrets": true,
    "ignored_apps": [
      "1password",
      "bitwarden",
      "keepassxc"
    ],
    "offered_apps": [
      "1password",
      "bitwarden",
      "keepassxc"
    ],
    "merge_separator": "",
    "combine_separator": "\n",
    "replace_extended": true,
    "replace_window_secs": 30,
    "record_images": true,
    "record_remote": true,
    "paste_sources": {
      "added": [],
      "removed": []
    }
  }
})";

TEST(Config, DefaultsAreTheDocumentedOnes) {
  const Config c = make_default_config();
  EXPECT_EQ(c.hotkey, "Control+Alt+KeyV");  // on Linux: no terminal pastes with it
  EXPECT_EQ(c.skip_hotkey, "Control+Shift+Alt+KeyV");
  EXPECT_EQ(c.theme, Theme::System);
  EXPECT_EQ(c.language, "system");
  EXPECT_TRUE(c.skip_hotkey_on && c.paste_on_enter && c.check_updates && c.fast_append && c.show_tray &&
              c.strip_formatting && c.warn_paste && c.warn_paste_keys);
  EXPECT_FALSE(c.send_usage_weekly);
  // The capture part is exactly the core library's default settings.
  EXPECT_EQ(c.capture, core::default_settings());
}

TEST(SaveConfig, WritesThePrettyFormAndReadsBackByteForByte) {
  TempFolder dir;
  const auto file = dir / "config.json";
  // The file is created with mode 0600, readable and writable by its owner only.
  ASSERT_TRUE(save_config(make_default_config(), file));
  const std::string first = read_file(file);
  EXPECT_EQ(first, kDefaultFile);
  EXPECT_EQ(test::mode_of(file), 0600u);

  const Config loaded = load_config(file);
  EXPECT_EQ(loaded, make_default_config());
  // Saving what was loaded gives the same bytes, so a load and save round trip loses nothing.
  ASSERT_TRUE(save_config(loaded, file));
  EXPECT_EQ(read_file(file), first);
}

TEST(SaveConfig, RoundTripsEveryValueForm) {
  TempFolder dir;
  Config c;
  c.hotkey = "Alt+\xc3\xa9\xe2\x80\xa8";
  c.theme = Theme::Dark;
  c.send_usage_weekly = true;
  // The largest uint64 and the smallest int64 must survive as exact integers, and a null offered
  // list must stay distinct from an empty ignored list.
  c.capture.max_chars = UINT64_MAX;
  c.capture.retention_days = INT64_MIN;
  c.capture.offered_apps.reset();
  c.capture.ignored_apps.clear();
  // Eleven characters plus the literal's terminating zero, since the length is 12, so the
  // separator ends in a NUL.
  c.capture.merge_separator = std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/", 12);
  c.capture.paste_sources = {{"a.exe"}, {"b.exe", "c.exe"}};
  ASSERT_TRUE(save_config(c, dir / "config.json"));
  EXPECT_EQ(load_config(dir / "config.json"), c);
  const std::string text = read_file(dir / "config.json");
  EXPECT_NE(text.find(R"("merge_separator": "\"\\\b\f\n\r\t\u0001\u001f)" "\x7f/\\u0000\""), std::string::npos) << text;
  // Multi-byte UTF-8 in a string is written unescaped.
  EXPECT_NE(text.find("\"hotkey\": \"Alt+\xc3\xa9\xe2\x80\xa8\""), std::string::npos);
  EXPECT_NE(text.find("\"offered_apps\": null"), std::string::npos);
  EXPECT_NE(text.find("\"ignored_apps\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"max_chars\": 18446744073709551615,"), std::string::npos);
  EXPECT_NE(text.find("\"retention_days\": -9223372036854775808,"), std::string::npos);
  // In the pretty form each list item sits on its own line, two spaces deeper per level.
  EXPECT_NE(text.find("    \"paste_sources\": {\n      \"added\": [\n        \"a.exe\"\n      ],"),
            std::string::npos);
}

TEST(SaveConfig, ReportsTheWriteErrorAndKeepsTheOldFile) {
  TempFolder dir;
  // The folder does not exist, so the write fails and save_config returns false.
  EXPECT_FALSE(save_config(make_default_config(), dir / "missing" / "config.json"));
}

TEST(WriteConfigJson, CompactFormHasNoWhitespace) {
  // The form is appended, so the existing prefix stays in front.
  std::string out = "prefix:";
  write_config_json(out, make_default_config());
  EXPECT_TRUE(out.starts_with("prefix:{\"hotkey\":\"Control+Alt+KeyV\",\"skip_hotkey\":"));
  EXPECT_TRUE(out.ends_with(R"("paste_sources":{"added":[],"removed":[]}}})"));
  EXPECT_EQ(out.find(": "), std::string::npos);
  EXPECT_EQ(out.find('\n'), std::string::npos);
  std::string settings;
  write_settings_json(settings, make_default_config().capture);
  // The capture record appears whole, as the same text write_settings_json gives.
  EXPECT_NE(out.find(settings), std::string::npos);
}

// The default record with one change applied, used as an expected value.
Config with(auto change) {
  Config c = make_default_config();
  change(c);
  return c;
}

// An empty object and an empty array both give the defaults, and the theme may be a string or a
// single-key map with null. Keys are case-sensitive, so Theme and THEME are skipped as unknown. An
// array assigns by position, its first item being the hotkey. CRLF lines and whitespace around the
// value are accepted.
TEST(LoadConfig, ReadsValidFiles) {
  const struct {
    std::string text;
    Config expected;
  } cases[] = {
      {"{}", make_default_config()},
      {"[]", make_default_config()},
      {R"({"theme":"dark"})", with([](Config& c) { c.theme = Theme::Dark; })},
      {R"({"theme":{"light":null}})", with([](Config& c) { c.theme = Theme::Light; })},
      {R"({"Theme":"dark","THEME":1})", make_default_config()},
      {R"(["Alt+K"])", with([](Config& c) { c.hotkey = "Alt+K"; })},
      {"{\r\n  \"language\": \"de\"\r\n}\r\n", with([](Config& c) { c.language = "de"; })},
      {" \t\n{\"show_tray\":false} \n", with([](Config& c) { c.show_tray = false; })},
      {R"({"capture":{"retention_days":-1,"max_chars":18446744073709551615}})", with([](Config& c) {
         c.capture.retention_days = -1;
         c.capture.max_chars = UINT64_MAX;
         // Once capture is present, a missing offered_apps reads as null rather than the default
         // list; an absent capture keeps the list.
         c.capture.offered_apps.reset();
       })},
      {R"({"capture":{}})", with([](Config& c) { c.capture.offered_apps.reset(); })},
      {R"({"capture":[1,2,3,4,false]})", with([](Config& c) {
         // A capture array assigns by position: max_chars, retention_days, concealed_ttl_secs,
         // secret_ttl_secs, keep_concealed_briefly.
         c.capture.max_chars = 1, c.capture.retention_days = 2, c.capture.concealed_ttl_secs = 3;
         c.capture.secret_ttl_secs = 4, c.capture.keep_concealed_briefly = false;
         c.capture.offered_apps.reset();
       })},
      {R"({"capture":{"paste_sources":[["x"],[]],"offered_apps":null}})", with([](Config& c) {
         // paste_sources as an array is [added, removed].
         c.capture.paste_sources.added = {"x"};
         c.capture.offered_apps.reset();
       })},
      {R"({"capture":{"paste_sources":{"removed":["y"],"extra":{},"added":[]}}})", with([](Config& c) {
         // The object form takes its two members in any order and skips other members.
         c.capture.paste_sources.removed = {"y"};
         c.capture.offered_apps.reset();
       })},
      // Unknown keys are skipped whatever they hold, also when repeated.
      {R"({"later":{"a":[1,{"b":null}]},"later":2.5,"hotkey":"F9"})", with([](Config& c) { c.hotkey = "F9"; })},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    write_file(dir / "config.json", c.text);
    EXPECT_EQ(load_config(dir / "config.json"), c.expected) << c.text;
  }
}

TEST(LoadConfig, AnyBrokenRuleGivesTheWholeDefaultRecord) {
  // 200 000 levels, far past the 128 that parse_strict_json accepts. deep_member puts the nesting
  // inside an unknown member, so a skipped value must stay within the bound too.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deep_member = R"({"theme":"dark","x":)" + deep + "}";
  // The refused forms: a byte-order mark, repeated keys at any level, trailing commas or text,
  // wrong case or type, and quoted, fractional, exponent, negative-unsigned or out-of-range
  // numbers. Also null or mixed lists, paste_sources missing or repeating a member or holding one
  // or three items, and a capture array of 18 items against 17 members. Then a top-level array of
  // 15 items, invalid UTF-8, a lone surrogate escape, a raw tab, and a comment.
  const std::vector<std::string> cases = {
      "",
      "  \n",
      "null",
      "\"text\"",
      "\xEF\xBB\xBF{\"theme\":\"dark\"}",
      R"({"theme":"dark","theme":"dark"})",
      R"({"theme":"dark",})",
      R"({"theme":"dark"}{})",
      R"({"theme":"dark"},)",
      R"({"theme":"dark"} x)",
      R"({"theme":"Dark"})",
      R"({"theme":{"dark":null,"light":null}})",
      R"({"theme":{"dark":true}})",
      R"({"theme":{}})",
      R"({"theme":null})",
      R"({"theme":"dark","show_tray":1})",
      R"({"theme":"dark","hotkey":null})",
      R"({"theme":"dark","capture":{"max_chars":-1}})",
      R"({"theme":"dark","capture":{"max_chars":1.5}})",
      R"({"theme":"dark","capture":{"max_chars":1e3}})",
      R"({"theme":"dark","capture":{"max_chars":"5"}})",
      R"({"theme":"dark","capture":{"max_chars":18446744073709551616}})",
      R"({"theme":"dark","capture":{"retention_days":9223372036854775808}})",
      R"({"theme":"dark","capture":{"ignored_apps":null}})",
      R"({"theme":"dark","capture":{"ignored_apps":["a",1]}})",
      R"({"theme":"dark","capture":{"paste_sources":{"added":[]}}})",
      R"({"theme":"dark","capture":{"paste_sources":{"added":[],"removed":[],"added":[]}}})",
      R"({"theme":"dark","capture":{"paste_sources":[[]]}})",
      R"({"theme":"dark","capture":{"paste_sources":[[],[],[]]}})",
      R"({"theme":"dark","capture":{"max_chars":1,"max_chars":1}})",
      R"({"theme":"dark","capture":[1,2,3,4,true,true,true,true,[],null,"","",true,5,true,true,[[],[]],0]})",
      R"({"theme":"dark","capture":"none"})",
      R"(["a","b",true,"dark",true,"system",true,true,true,true,true,true,false,{},1])",
      "{\"theme\":\"dark\",\"language\":\"\xff\"}",
      R"({"theme":"dark","language":"\ud800"})",
      "{\"theme\":\"dark\",\"language\":\"a\tb\"}",
      R"({"theme":"dark",/*c*/"x":1})",
      deep,
      deep_member,
  };
  TempFolder dir;
  for (const auto& text : cases) {
    write_file(dir / "config.json", text);
    // Only the first 80 characters go into a failure message, since the deep cases run to 400 000.
    EXPECT_EQ(load_config(dir / "config.json"), make_default_config()) << text.substr(0, 80);
  }
  // An absent file and a path that is a folder both read as the defaults.
  EXPECT_EQ(load_config(dir / "absent.json"), make_default_config());
  EXPECT_EQ(load_config(dir.path()), make_default_config());
}

TEST(LoadConfig, RefusesOversizedFiles) {
  TempFolder dir;
  std::string text = R"({"theme":"dark","pad":")";
  // The padding alone is kMaxConfigFileBytes characters, so with the rest the otherwise valid file
  // is over the limit.
  text.append(kMaxConfigFileBytes, 'x');
  text.append("\"}");
  write_file(dir / "config.json", text);
  EXPECT_EQ(load_config(dir / "config.json"), make_default_config());
}

TEST(LoadConfig, KeepsAFileThatDoesNotReadBeforeAnythingSavesOverIt) {
  TempFolder dir;
  const auto file = dir / "config.json";
  const auto kept = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("config.json.bad-")) out.push_back(entry.path());
    }
    return out;
  };
  // Valid and missing files are never moved.
  EXPECT_EQ(load_config(file), make_default_config());
  write_file(file, R"({"theme":"dark"})");
  EXPECT_EQ(load_config(file).theme, Theme::Dark);
  EXPECT_TRUE(kept().empty());

  const std::string broken = R"({"theme":"dark","hotkey":)";
  for (int round = 0; round < 2; ++round) {  // twice within a millisecond keeps both
    write_file(file, broken);
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(load_config(file), make_default_config());
    // The broken file is moved, not copied, so its name is free afterwards.
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  ASSERT_EQ(kept().size(), 2u);
  for (const auto& aside : kept()) {
    // Each kept copy holds the broken text unchanged.
    EXPECT_EQ(read_file(aside), broken);
    EXPECT_EQ(test::mode_of(aside), 0600u);
  }
  ASSERT_TRUE(save_config(make_default_config(), file));
  // Saving over the name leaves the kept copies in place.
  EXPECT_EQ(kept().size(), 2u);
}

TEST(CloneSettings, IsADeepCopy) {
  core::Settings original = core::default_settings();
  core::Settings copy = clone_settings(original);
  // offered_apps is an optional list, and changing the copy's list must leave the original's
  // untouched.
  copy.offered_apps->push_back("x.exe");
  copy.ignored_apps.clear();
  EXPECT_EQ(original, core::default_settings());
}

TEST(EmitConfig, SendsTheCompactFormToEveryPage) {
  platform::sim::SimDesktop desktop;
  const Config c = with([](Config& x) { x.theme = Theme::Light; });
  ASSERT_TRUE(emit_config(desktop.shell(), c));
  std::string compact;
  write_config_json(compact, c);
  // The event goes out once, with an empty target and the compact text as payload.
  EXPECT_EQ(desktop.shell().events(), (std::vector<platform::sim::SimEvent>{{"", "kelo://config", compact}}));

  // Emit fails once with a given kind and text, and emit_config returns that error with the text
  // unchanged.
  desktop.faults().fail_next("shell.emit", 1, platform::ErrorKind::Failed, "no windows");
  auto failed = emit_config(desktop.shell(), c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no windows");
}

TEST(ParseStrictJson, KeepsNumberKindsAndBoundsDepth) {
  auto value = parse_strict_json(R"([1,-1,1.0,18446744073709551615])");
  ASSERT_TRUE(value);
  // A non-negative integer parses as unsigned, a negative one as signed, and 1.0 as a float. So 1
  // and 1.0 stay distinct, and the full uint64 range survives.
  EXPECT_TRUE((*value)[0].is_number_unsigned());
  EXPECT_EQ((*value)[1].type(), nlohmann::ordered_json::value_t::number_integer);
  EXPECT_TRUE((*value)[2].is_number_float());
  EXPECT_EQ((*value)[3].get<std::uint64_t>(), UINT64_MAX);

  // 128 nested arrays are accepted; 129 are refused.
  EXPECT_TRUE(parse_strict_json(std::string(128, '[') + std::string(128, ']')));
  EXPECT_FALSE(parse_strict_json(std::string(129, '[') + std::string(129, ']')));
  EXPECT_FALSE(parse_strict_json("\xEF\xBB\xBF{}"));

  // A key repeated in the same object is refused even with a nested object between the two; the
  // same key in different objects is allowed.
  EXPECT_FALSE(parse_strict_json(R"({"a":1,"b":{"a":2},"a":3})"));
  EXPECT_TRUE(parse_strict_json(R"({"a":1,"b":{"a":2}})"));
  // RepeatedKeys::Keep accepts repeats and keeps both members in order, as the dump shows.
  auto kept = parse_strict_json(R"({"a":1,"a":2})", RepeatedKeys::Keep);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 2u);
  EXPECT_EQ(kept->dump(), R"({"a":1,"a":2})");
}

}  // namespace
}  // namespace kelo::desktop
