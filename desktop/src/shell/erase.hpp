#pragma once
// Erasing everything the program recorded about the user's clipboard on this
// machine: clips (pinned ones and secrets too), collections, usage records,
// pictures and icons, opened-picture copies and set-aside histories. The
// settings, the history key and the log stay.

#include <expected>
#include <string>

#include "state/app_state.hpp"
#include "kelo/platform/platform.hpp"

namespace kelo::desktop {

// Runs on a worker. The error is the database's message text.
std::expected<void, std::string> erase_local_data(AppState& state, platform::Shell& shell, platform::Clock& clock);

}  // namespace kelo::desktop
