#pragma once
// Erasing everything the program recorded about the user's clipboard on this
// machine: clips (pinned ones and secrets too), collections, usage records,
// pictures and icons, opened-picture copies and set-aside histories. The
// settings, the history key and the log stay. A clipboard (or the program's
// own primary selection) that holds the text of an erased secret or another
// expiring clip is emptied, as the clip's expiry would have done.

#include <expected>
#include <string>

#include "state/app_state.hpp"
#include "kelo/platform/platform.hpp"

namespace kelo::desktop {

// Runs on a worker. The error is the database's message text. Without a
// clipboard (a tool with no desktop) no selection is emptied.
std::expected<void, std::string> erase_local_data(AppState& state, platform::Shell& shell, platform::Clock& clock,
                                                  platform::Clipboard* clipboard);

}  // namespace kelo::desktop
