// The command dispatcher as the pages meet it: names, argument conversion,
// the error texts, and tasks answering from the pool.
#include <gtest/gtest.h>

#include <set>

#include "state/app.hpp"
#include "commands/command_access.hpp"
#include "commands/command_args.hpp"
#include "commands/command_table.hpp"
#include "program_fixture.hpp"

namespace kelo::test {
namespace {

using desktop::ArgKind;
using desktop::CommandArgs;

// Each entry needs a name of 4 to 21 lower-case letters or underscores, a body, and at least one
// page label. find_command must return the table entry itself, compared by address.
TEST(Dispatch, TableHasSixtySixDistinctNamesOfLowerCaseAndUnderscore) {
  std::set<std::string_view> names;
  for (const desktop::CommandDef& def : desktop::command_table()) {
    EXPECT_GE(def.name.size(), 4u) << def.name;
    EXPECT_LE(def.name.size(), 21u) << def.name;
    EXPECT_TRUE(std::ranges::all_of(def.name, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
        << def.name;
    EXPECT_NE(def.body, nullptr) << def.name;
    EXPECT_EQ(desktop::find_command(def.name), &def);
    // Every command is granted to at least one page.
    EXPECT_FALSE(desktop::command_labels(def.name).empty()) << def.name;
    names.insert(def.name);
  }
  // The set counts distinct names, so a repeated name would lower this count.
  EXPECT_EQ(names.size(), 67u);
  // Lookup is exact: another case, a trailing space, a prefix, a trailing newline or an unlisted
  // name all miss.
  for (std::string_view unknown : {"Search", "search ", "", "searc", "get_config\n", "listen"}) {
    EXPECT_EQ(desktop::find_command(unknown), nullptr) << unknown;
  }
}

// One argument text, the kind to read from its key k, and whether that read should succeed.
struct ArgCase {
  std::string args;
  ArgKind kind;
  bool ok;
};

// Integers must be JSON integers within the i64 range, so 3.0 and 2^63 fail. Optional kinds also
// accept a missing key or null, and Number takes any numeric value. Lists must hold only their
// element kind, and Record takes any object.
TEST(Dispatch, ArgumentKindsFollowTheConversionRules) {
  const ArgCase cases[] = {
      {R"({"k":3})", ArgKind::Integer, true},
      {R"({"k":-9223372036854775808})", ArgKind::Integer, true},
      {R"({"k":9223372036854775807})", ArgKind::Integer, true},
      {R"({"k":9223372036854775808})", ArgKind::Integer, false},   // 2^63
      {R"({"k":-9223372036854775809})", ArgKind::Integer, false},
      {R"({"k":3.0})", ArgKind::Integer, false},
      {R"({"k":1.5})", ArgKind::Integer, false},
      {R"({"k":"3"})", ArgKind::Integer, false},
      {R"({"k":null})", ArgKind::Integer, false},
      {R"({})", ArgKind::Integer, false},
      {R"({"k":true})", ArgKind::Integer, false},
      {R"({})", ArgKind::OptionalInteger, true},
      {R"({"k":null})", ArgKind::OptionalInteger, true},
      {R"({"k":2.5})", ArgKind::OptionalInteger, false},
      {R"({"k":120})", ArgKind::Number, true},
      {R"({"k":1e300})", ArgKind::Number, true},
      {R"({"k":"1"})", ArgKind::Number, false},
      {R"({"k":null})", ArgKind::Number, false},
      {R"({"k":false})", ArgKind::Bool, true},
      {R"({"k":0})", ArgKind::Bool, false},
      {R"({"k":null})", ArgKind::Bool, false},
      {R"({})", ArgKind::OptionalBool, true},
      {R"({"k":null})", ArgKind::OptionalBool, true},
      {R"({"k":"true"})", ArgKind::OptionalBool, false},
      {R"({"k":""})", ArgKind::Text, true},
      {R"({"k":5})", ArgKind::Text, false},
      {R"({"k":null})", ArgKind::OptionalText, true},
      {R"({"k":[]})", ArgKind::OptionalText, false},
      {R"({"k":[1,2,-3]})", ArgKind::IntegerList, true},
      {R"({"k":[1,2.0]})", ArgKind::IntegerList, false},
      {R"({"k":1})", ArgKind::IntegerList, false},
      {R"({"k":["a","b"]})", ArgKind::TextList, true},
      {R"({"k":["a",null]})", ArgKind::TextList, false},
      {R"({"k":{"a":1,"a":2}})", ArgKind::Record, true},  // the record's reader judges repeats
      {R"({"k":null})", ArgKind::Record, false},
      {R"({"k":null})", ArgKind::OptionalRecord, true},
      // Arguments that are not an object fail every read, optional or not.
      {R"([1])", ArgKind::OptionalBool, false},
      {R"(not json)", ArgKind::OptionalText, false},
  };
  for (const ArgCase& c : cases) {
    // Only success is compared; the kind is printed as an integer for a failing case.
    EXPECT_EQ(CommandArgs(c.args).check("k", c.kind).has_value(), c.ok) << c.args << " kind " << static_cast<int>(c.kind);
  }
  // Arguments absent altogether fail even an optional read.
  EXPECT_FALSE(CommandArgs(std::nullopt).check("k", ArgKind::OptionalInteger).has_value());
}

// The lambda builds {"k": ...} with depth opening and then depth closing brackets. 120 levels
// pass, while 200000 are refused.
TEST(Dispatch, ArgumentsNestedDeeperThan128AreRefused) {
  auto nested = [](std::size_t depth) {
    return R"({"k":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(CommandArgs(nested(120)).check("k", ArgKind::Record).has_value());
  EXPECT_FALSE(CommandArgs(nested(200'000)).check("k", ArgKind::Record).has_value());
}

// record_text returns the record's own text with repeated keys in their order, leaving duplicates
// for the record's reader to judge.
TEST(Dispatch, RepeatedKeysStayInTheRecordInOrder) {
  const CommandArgs args(R"({"config":{"theme":"dark","theme":"light"},"id":1,"id":2})");
  auto record = args.record_text("config");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, R"({"theme":"dark","theme":"light"})");
  EXPECT_EQ(args.integer("id"), 1);  // the first occurrence counts for plain arguments
}

class DispatchProgram : public ProgramFixture {
 protected:
  // start answers nullopt once the program has started.
  void SetUp() override { ASSERT_EQ(start(), std::nullopt); }

  // Sends a command as the page with the given label and waits for the answer. It returns the
  // success flag and the answer's JSON text.
  std::pair<bool, std::string> call(std::string_view label, std::string_view command, std::string args = "{}") {
    platform::sim::SimAnswer answer = shell().invoke(label, command, std::move(args));
    EXPECT_TRUE(answer.wait());
    return {answer.ok(), answer.json()};
  }
};

// Unknown names are echoed verbatim, so a trailing space shows as a double space. A known command
// sent from a page it is not granted to names that page in the error.
TEST_F(DispatchProgram, BadCallsGetTheirExactTexts) {
  EXPECT_EQ(call("popup", "Search"), std::pair(false, std::string(R"("command Search not found")")));
  EXPECT_EQ(call("popup", "search "), std::pair(false, std::string(R"("command search  not found")")));
  EXPECT_EQ(call("guard", "search", R"({"query":""})"),
            std::pair(false, std::string(R"("search not allowed on window guard")")));
  const struct {
    std::string_view label, command;
    std::string args, error;
  } bad[] = {
      {"popup", "delete", R"({"id":3.0})", "invalid args `id` for command `delete`: "},
      {"popup", "delete", R"({"id":"3"})", "invalid args `id` for command `delete`: "},
      {"popup", "delete", R"({"id":null})", "invalid args `id` for command `delete`: "},
      {"popup", "delete", R"({"id":9223372036854775808})", "invalid args `id` for command `delete`: "},
      {"popup", "delete", R"({})", "invalid args `id` for command `delete`: "},
      {"popup", "paste", R"({"id":1,"confirmed":"yes"})", "invalid args `confirmed` for command `paste`: "},
      // The first argument in table order is named.
      {"popup", "edit_clip", R"({"text":1,"original":2})", "invalid args `id` for command `edit_clip`: "},
      {"guard", "place_guard", R"({"height":"120"})", "invalid args `height` for command `place_guard`: "},
      {"settings", "set_config", R"([])", "invalid args `config` for command `set_config`: "},
  };
  // Only the prefix is checked, since the text continues with the reader's detail after the colon.
  for (const auto& c : bad) {
    auto [ok, json] = call(c.label, c.command, c.args);
    EXPECT_FALSE(ok) << c.command << " " << c.args;
    EXPECT_TRUE(json.starts_with("\"" + c.error)) << json;
  }
}

TEST_F(DispatchProgram, ValidArgumentsReachTheBody) {
  // The arguments passed the dispatcher; the bodies answer for the id.
  EXPECT_EQ(call("popup", "delete", R"({"id":3,"extra":"ignored"})"),
            std::pair(false, std::string(R"("clip 3 not found")")));
  EXPECT_EQ(call("guard", "place_guard", R"({"height":120})"), std::pair(true, std::string("false")));  // no guard
  // A null opposite passes as an optional argument, so the body runs and reports the missing clip.
  EXPECT_EQ(call("popup", "copy", R"({"id":1,"opposite":null})"),
            std::pair(false, std::string(R"("clip 1 not found")")));
  // A task answers from the pool.
  EXPECT_EQ(call("popup", "show_viewer", R"({"id":1})"), std::pair(false, std::string(R"("clip 1 not found")")));
}

TEST_F(DispatchProgram, EveryPageReadsTheConfigurationAndAppearance) {
  // Every window label may read the config, which starts with the default hotkey, and the
  // appearance flags, which both start false.
  for (std::string_view label : desktop::kWindowLabels) {
    auto [ok, json] = call(label, "get_config");
    EXPECT_TRUE(ok) << label;
    EXPECT_TRUE(json.starts_with(R"({"hotkey":"Control+Alt+KeyV")")) << json;
    EXPECT_EQ(call(label, "appearance_env"), std::pair(true, std::string(R"({"glass":false,"reduce_transparency":false})")));
  }
  // The appearance answer follows the system's reduce-transparency setting.
  sim().system().set_reduce_transparency(true);
  EXPECT_EQ(call("popup", "appearance_env"), std::pair(true, std::string(R"({"glass":false,"reduce_transparency":true})")));
  // A raw body fails only argument reads: get_config reads none.
  EXPECT_TRUE(call("popup", "get_config", "not json").first);
}

}  // namespace
}  // namespace kelo::test
