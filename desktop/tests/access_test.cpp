// Which page may call which command.
#include <gtest/gtest.h>

#include "commands/command_access.hpp"
#include "commands/command_table.hpp"

namespace kelo::test {
namespace {

using desktop::command_access;

TEST(Access, PagesReachOnlyTheirOwnCommands) {
  const struct {
    std::string_view label, command;
    bool allowed;
  } cases[] = {
      {"guard", "search", false},        {"viewer", "paste", false},         {"popup", "get_config", true},
      {"popup", "appearance_env", true}, {"viewer", "get_config", true},     {"guard", "appearance_env", true},
      {"popup", "set_config", false},    {"settings", "set_config", true},   {"popup", "create_collection", true},
      {"settings", "create_collection", true}, {"settings", "list_collections", true},
      {"viewer", "viewer_picture", true}, {"popup", "viewer_picture", false}, {"guard", "answer_guard", true},
      {"popup", "answer_guard", false},  {"viewer", "hide_viewer", true},    {"settings", "hide_viewer", false},
      {"settings", "app_version", true}, {"popup", "app_version", false},    {"guard", "listen", true},
      {"settings", "quit", true},        {"guard", "quit", false},
      {"popup", "clip_view", true},      {"settings", "clip_view", false},   {"viewer", "clip_view", false},
      // Labels and names are compared exactly.
      {"Popup", "search", false},        {"", "get_config", false},
      {"popup2", "get_config", false},
      // Unknown names pass to the dispatcher, which answers "not found".
      {"popup", "no_such_command", true}, {"guard", "Search", true}, {"foreign", "no_such_command", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_access(c.label, c.command), c.allowed) << c.label << " " << c.command;
  }
}

// Every command has its row, and a command that lost its row is refused in
// every window rather than allowed in all of them.
TEST(Access, EveryCommandHasItsRowAndOneWithoutIsRefusedEverywhere) {
  std::vector<std::string_view> commands(desktop::kShellCommands.begin(), desktop::kShellCommands.end());
  for (const desktop::CommandDef& def : desktop::command_table()) commands.push_back(def.name);
  for (const std::string_view command : commands) {
    EXPECT_FALSE(desktop::command_labels(command).empty()) << command << " has no row";
    std::vector<desktop::AccessRow> rows;
    for (const desktop::AccessRow& row : desktop::access_rows()) {
      if (row.command != command) rows.push_back(row);
    }
    ASSERT_EQ(rows.size() + 1, desktop::access_rows().size()) << command;
    for (const std::string_view label : desktop::kWindowLabels) {
      EXPECT_FALSE(desktop::command_access_by(rows, label, command)) << label << " " << command;
    }
  }
  // Names that are no command still pass, so that the page hears "not found".
  for (const std::string_view label : desktop::kWindowLabels) {
    EXPECT_TRUE(desktop::command_access_by({}, label, "no_such_command")) << label;
  }
  EXPECT_FALSE(desktop::command_access_by({}, "foreign", "no_such_command"));
}

TEST(Access, EachCommandHasItsWindowCount) {
  std::size_t popup = 0, settings = 0, guard = 0, viewer = 0;
  for (const desktop::CommandDef& def : desktop::command_table()) {
    popup += command_access("popup", def.name);
    settings += command_access("settings", def.name);
    guard += command_access("guard", def.name);
    viewer += command_access("viewer", def.name);
  }
  // 24 popup only, 8 with settings, 2 with the viewer, 2 everywhere; settings
  // also has erase_local_data and cancel_update.
  EXPECT_EQ(popup, 36u);
  EXPECT_EQ(settings, 37u);
  EXPECT_EQ(guard, 5u);
  EXPECT_EQ(viewer, 5u);
}

}  // namespace
}  // namespace kelo::test
