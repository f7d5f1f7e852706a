#pragma once
// Emptying the selections once the clip they hold may no longer be pasted:
// it expired, or a history clearing took it before its time. The clipboard
// is emptied whenever it holds one of those texts, whoever put it there (a
// password manager's copy too); the primary selection only while it still
// holds the program's own write, so that a text the user selected since is
// never touched.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelo/core/error.hpp"
#include "kelo/core/history.hpp"
#include "kelo/platform/clipboard.hpp"
#include "kelo/platform/clock.hpp"

namespace kelo::desktop {

class AppState;
struct App;

// Reads the clipboard's text (also when `texts` is empty) and empties it when
// the text equals one of `texts` byte for byte and the clipboard still holds
// what was read, recording the emptied clipboard as the program's own write
// so the watcher takes it for no copy; then does the same to the primary
// selection while it holds the program's write.
void clear_selections_holding(AppState& state, platform::Clipboard& clipboard, platform::Clock& clock,
                              std::span<const std::string> texts);

// Empties the primary selection while it still holds the program's write
// with this sequence number; false when it holds anything else (left alone)
// or could not be emptied.
bool give_up_own_primary(platform::Clipboard& primary, platform::Clock& clock, std::uint64_t seq);

// The texts of the secrets and the other text clips with an expiry time,
// noted before clips are removed: the sweep would have emptied the
// selections holding one of them at its expiry, so a removal before that
// time must do it.
class ExpiringTexts {
 public:
  explicit ExpiringTexts(const core::History& history);
  // The noted texts whose clips are no longer in the history.
  std::vector<std::string> gone_from(const core::History& history) const;

 private:
  std::vector<std::pair<std::int64_t, std::string>> noted_;
};

// Runs `remove` on the history under its lock; when it answers true, the
// selections holding the text of an expiring clip that went are emptied
// after the lock is released.
void remove_clearing_selections(App& app, const std::function<bool(core::History&)>& remove);

// `clear_recent_clips` with `since`, clearing the selections as above.
// Pruning and the event are the caller's.
std::expected<std::size_t, core::CoreError> clear_recent_history(App& app, std::int64_t since);

}  // namespace kelo::desktop
