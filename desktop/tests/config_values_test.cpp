/*
 * Checks the JSON readers and writers for the desktop configuration. It covers field-name lookup
 * and reading a Config from an object or a positional array, with defaults for anything absent. It
 * also covers the exact error text for each kind of bad input, the theme and settings readers on
 * their own, answering a responder with the written config or an error, and stepping through an
 * array of strings. Each reader returns an expected-style result whose error string is compared
 * verbatim.
 */
#include "state/config_values.hpp"

#include <gtest/gtest.h>

namespace kelo::desktop {
namespace {

using nlohmann::json;

// Lookups are exact and case-sensitive. A name that matches nothing, including an empty string,
// another case or a trailing space, yields one past the last index: 14 for Config, whose last
// field capture is 13, and 17 for Settings, whose last field paste_sources is 16.
TEST(FieldIndex, MatchesNamesExactly) {
  EXPECT_EQ(config_field_index("hotkey"), 0u);
  EXPECT_EQ(config_field_index("theme"), 3u);
  EXPECT_EQ(config_field_index("capture"), 13u);
  EXPECT_EQ(config_field_index("Capture"), 14u);
  EXPECT_EQ(config_field_index(""), 14u);
  EXPECT_EQ(settings_field_index("max_chars"), 0u);
  EXPECT_EQ(settings_field_index("offered_apps"), 9u);
  EXPECT_EQ(settings_field_index("paste_sources"), 16u);
  EXPECT_EQ(settings_field_index("max_chars "), 17u);
}

// A positional Config takes at most 14 elements and a Settings at most 17, while a SourceChoices
// needs exactly two lists. Integers that are negative or beyond i64, and floats even with no
// fraction, are refused.
TEST(ReadConfigValue, FailuresCarryTheReadersMessage) {
  const struct {
    const char* value;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected struct Config"},
      {"\"x\"", "invalid type: string \"x\", expected struct Config"},
      {"[\"a\",\"b\",true,\"system\",true,\"system\",true,true,true,true,true,true,false,{},1]",
       "invalid length 15, expected fewer elements in array"},
      {R"({"hotkey":1})", "invalid type: integer `1`, expected a string"},
      {R"({"show_tray":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"theme":"Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"theme":{"light":null,"dark":null}})", "invalid value: map, expected map with a single key"},
      {R"({"theme":{}})", "invalid value: map, expected map with a single key"},
      {R"({"theme":{"dark":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"theme":{"Dark":null}})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {R"({"theme":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"capture":true})", "invalid type: boolean `true`, expected struct Settings"},
      {R"({"capture":{"max_chars":10.0}})", "invalid type: floating point `10.0`, expected usize"},
      {R"({"capture":{"max_chars":-5}})", "invalid value: integer `-5`, expected usize"},
      {R"({"capture":{"retention_days":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"capture":{"secret_ttl_secs":1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"capture":{"replace_window_secs":"5"}})", "invalid type: string \"5\", expected i64"},
      {R"({"capture":{"ignored_apps":null}})", "invalid type: null, expected a sequence"},
      {R"({"capture":{"offered_apps":["a",2]}})", "invalid type: integer `2`, expected a string"},
      {R"({"capture":[0,0,0,0,true,true,true,true,[],null,"","",true,0,true,true,[[],[]],0]})",
       "invalid length 18, expected fewer elements in array"},
      {R"({"capture":{"paste_sources":[["a"]]}})",
       "invalid length 1, expected struct SourceChoices with 2 elements"},
      {R"({"capture":{"paste_sources":[]}})", "invalid length 0, expected struct SourceChoices with 2 elements"},
      {R"({"capture":{"paste_sources":[[],[],[]]}})", "invalid length 3, expected fewer elements in array"},
      {R"({"capture":{"paste_sources":{"added":[]}}})", "missing field `removed`"},
      {R"({"capture":{"paste_sources":{"removed":[]}}})", "missing field `added`"},
      {R"({"capture":{"paste_sources":"x"}})", "invalid type: string \"x\", expected struct SourceChoices"},
  };
  // The input text is streamed with each failure so the failing case shows in the output.
  for (const auto& c : cases) {
    auto config = read_config_value(json::parse(c.value));
    ASSERT_FALSE(config) << c.value;
    EXPECT_EQ(config.error(), c.error) << c.value;
  }
}

// An empty object gives exactly the default config; a given object replaces only the members it
// names.
TEST(ReadConfigValue, ReadsObjectsAndArraysWithDefaults) {
  auto empty = read_config_value(json::parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, make_default_config());

  // A missing theme is `system`; unknown keys are ignored at every level.
  auto partial = read_config_value(json::parse(
      R"({"language":"fr","other":{"x":[1]},"capture":{"max_chars":7,"unknown":null,
          "paste_sources":{"added":["p.exe"],"removed":[],"more":1}}})"));
  ASSERT_TRUE(partial);
  Config expected = make_default_config();
  expected.language = "fr";
  expected.capture.max_chars = 7;
  // The capture object does not name offered_apps, so it must be absent in the expectation.
  expected.capture.offered_apps.reset();
  expected.capture.paste_sources.added = {"p.exe"};
  EXPECT_EQ(*partial, expected);

  // A top-level array is read by position: hotkey, skip_hotkey, skip_hotkey_on, then theme. The
  // remaining fields take defaults, so capture equals core::default_settings().
  auto array = read_config_value(json::parse(R"(["F1","F2",false,{"dark":null}])"));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->hotkey, "F1");
  EXPECT_EQ(array->skip_hotkey, "F2");
  EXPECT_FALSE(array->skip_hotkey_on);
  EXPECT_EQ(array->theme, Theme::Dark);
  EXPECT_EQ(array->capture, core::default_settings());
}

// Members are pushed straight into the ordered object's underlying list, because parsing or
// indexed insertion would keep only one language. The reader must see both and refuse the repeat.
TEST(ReadConfigValue, RepeatedMembersOfAFileDocumentAreRefused) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  auto& members = doc.get_ref<nlohmann::ordered_json::object_t&>();
  members.emplace_back("language", "de");
  members.emplace_back("language", "fr");
  auto config = read_config_value(doc);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error(), "duplicate field `language`");
}

// A theme is a lower-case name or an object with one such key holding null. An empty name fails,
// and read_theme takes a plain name directly.
TEST(ReadThemeValue, AcceptsNamesAndSingleKeyObjects) {
  EXPECT_EQ(read_theme_value(json("system")), Theme::System);
  EXPECT_EQ(read_theme_value(json("light")), Theme::Light);
  EXPECT_EQ(read_theme_value(json::parse(R"({"dark":null})")), Theme::Dark);
  EXPECT_FALSE(read_theme_value(json("")));
  EXPECT_EQ(read_theme("dark"), Theme::Dark);
}

// Read on its own, a Settings keeps a negative retention_days and leaves offered_apps empty when
// not given. It fills ignored_apps and paste_sources with defaults.
TEST(ReadSettingsValue, LeavesOfferedAppsAbsentWhenNotGiven) {
  auto s = read_settings_value(json::parse(R"({"retention_days":-1})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->retention_days, -1);
  EXPECT_FALSE(s->offered_apps);
  EXPECT_EQ(s->ignored_apps, core::default_settings().ignored_apps);
  EXPECT_EQ(s->paste_sources, core::SourceChoices{});

  // In array form a SourceChoices is [added, removed].
  auto choices = read_source_choices_value(json::parse(R"([["a"],["b","c"]])"));
  ASSERT_TRUE(choices);
  EXPECT_EQ(*choices, (core::SourceChoices{{"a"}, {"b", "c"}}));
}

// Stores each answer in call order, true for resolve and false for reject, so a test can check
// both the kind and the exact text.
struct RecordingReply final : platform::Responder {
  std::vector<std::pair<bool, std::string>> answers;
  void resolve(std::string text) override { answers.emplace_back(true, std::move(text)); }
  void reject(std::string text) override { answers.emplace_back(false, std::move(text)); }
};

// A success must resolve with exactly the compact text write_config_json produces, and that text
// must read back to the same config.
TEST(WriteConfigResult, AnswersWithTheCompactFormOrTheError) {
  Config c = make_default_config();
  c.theme = Theme::Dark;
  RecordingReply reply;
  write_config_result(reply, c);
  std::string compact;
  write_config_json(compact, c);
  ASSERT_EQ(reply.answers.size(), 1u);
  EXPECT_TRUE(reply.answers[0].first);
  EXPECT_EQ(reply.answers[0].second, compact);
  EXPECT_EQ(read_config_value(json::parse(compact)), c);

  // A failure is rejected as a JSON string literal with its inner quotes escaped.
  write_config_result(reply, std::unexpected(std::string("the \"record\" is locked")));
  ASSERT_EQ(reply.answers.size(), 2u);
  EXPECT_FALSE(reply.answers[1].first);
  EXPECT_EQ(reply.answers[1].second, R"("the \"record\" is locked")");
}

// The iterator moves past each element whether the read succeeds or fails, so a non-string does
// not stop the walk. At the end the result succeeds with an empty optional.
TEST(NextJsonString, WalksAnArrayOfTexts) {
  const json labels = json::parse(R"(["Open",7,"Quit"])");
  auto position = labels.begin();
  auto open = next_json_string(position, labels.end());
  ASSERT_TRUE(open && *open);
  EXPECT_EQ(**open, "Open");
  auto bad = next_json_string(position, labels.end());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `7`, expected a string");
  auto quit = next_json_string(position, labels.end());
  ASSERT_TRUE(quit && *quit);
  EXPECT_EQ(**quit, "Quit");
  auto end = next_json_string(position, labels.end());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace kelo::desktop
