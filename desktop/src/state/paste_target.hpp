#pragma once
// The application a paste from the popup goes to, recorded when the popup
// opens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/core/sources.hpp"
#include "kelo/platform/types.hpp"

namespace kelo::desktop {

// The two receivers known by their window rather than their executable.
inline constexpr std::string_view kRunDialogId = "windows-run-dialog";
inline constexpr std::string_view kAddressBarId = "windows-explorer-address-bar";

struct PasteTarget {
  // The receiver's lower-case executable name, or one of the two class ids.
  std::optional<std::string> id{};
  // The receiving process's executable stem; shown as the target's name.
  std::optional<std::string> name{};
  platform::WindowId window{};  // the window in front when the popup opened
  std::uint32_t pid = 0;
  // How it pastes when it is a terminal, known by its name or its VTE library.
  std::optional<core::TerminalKind> terminal{};

  bool operator==(const PasteTarget&) const = default;
};

// Pasting into a target runs the text as a command: a command target by its
// id, or a terminal however it was recognised.
inline bool runs_commands(std::string_view id, const std::optional<core::TerminalKind>& terminal) {
  return terminal.has_value() || core::is_command_target(id);
}

}  // namespace kelo::desktop
