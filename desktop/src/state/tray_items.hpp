#pragma once
// The tray record: the menu items other parts of the program change.

#include <string>
#include <string_view>

#include "kelo/platform/shell.hpp"

namespace kelo::desktop {

inline constexpr std::string_view kDefaultUpdateLabel = "Install update {version} …";

struct TrayItems {
  // The update item's text, with "{version}" where the version goes.
  std::string update_label{kDefaultUpdateLabel};
  platform::MenuItem open{};
  platform::MenuItem pause{};
  platform::MenuItem skip_next{};
  platform::MenuItem clear_recent{};
  platform::MenuItem settings{};
  platform::MenuItem quit{};
  platform::MenuItem update{};  // not in the menu until an update is found
  bool update_inserted = false;
};

}  // namespace kelo::desktop
