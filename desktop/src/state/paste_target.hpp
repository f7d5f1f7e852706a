#pragma once
// The application a paste from the popup goes to, recorded when the popup
// opens.

#include <cstdint>
#include <optional>
#include <string>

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

  bool operator==(const PasteTarget&) const = default;
};

}  // namespace kelo::desktop
