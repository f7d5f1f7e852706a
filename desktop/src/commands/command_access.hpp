#pragma once
// Which window may call which command. Pages are named by the label of the
// web view that received the call, never by anything the page sends.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "state/window_labels.hpp"

namespace kelo::desktop {

// The shell's own commands, answered by the shell without the dispatcher.
inline constexpr std::array<std::string_view, 6> kShellCommands{"listen",   "unlisten",  "app_name",
                                                                "app_version", "set_title", "start_dragging"};

// One row of the access table: a command and the windows that may call it,
// one bit per label of kWindowLabels, in its order.
struct AccessRow {
  std::string_view command;
  std::uint8_t windows;
};

// The program's table: every page command and every command of the shell.
std::span<const AccessRow> access_rows();

// True when the window `label` may call `command` by `rows`. A command (a
// page command or one of the shell's own) may be called only from the
// windows of its row, and from none when it has no row. A name that is no
// command passes for the program's own windows, so that the page hears
// "command NAME not found"; a label that is none of them may call nothing.
bool command_access_by(std::span<const AccessRow> rows, std::string_view label, std::string_view command);

// The same by the program's table.
bool command_access(std::string_view label, std::string_view command);

// The labels that may call `command`, in the order of kWindowLabels.
std::vector<std::string_view> command_labels(std::string_view command);

}  // namespace kelo::desktop
