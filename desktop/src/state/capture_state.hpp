#pragma once
// The capture records several threads share through AppState: the last
// clipboard change the watcher handled, the recent presses of the copy key,
// and the in-memory cache of application icons.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/guarded.hpp"
#include "kelo/core/model.hpp"
#include "kelo/core/paste_risk.hpp"
#include "kelo/platform/clock.hpp"

namespace kelo::desktop {

// The newest clipboard change the watcher handled (or the program wrote).
struct LastCapture {
  static constexpr std::uint64_t kOther = 0;        // appended, skipped or failed
  static constexpr std::uint64_t kStored = 1;       // a new, refreshed or replaced clip
  static constexpr std::uint64_t kNothingYet = 2;   // no change handled since start

  std::uint64_t state = kNothingYet;
  std::int64_t clip_id = 0;  // meaningful for kStored and after an append
  std::uint64_t seq = 0;     // the clipboard sequence number of the change
  core::PasteRisk risk{};    // unrated (0xFF000000) unless the change was rated
  // The watcher's capture made this clip new; the program's own writes say
  // false, so nothing undoes a clip the user already had.
  bool created = false;

  bool operator==(const LastCapture&) const = default;
};

// What the program itself last put on the primary selection (X11, when it
// pasted into a terminal), so that a paste of it is rated as the clip it
// came from rather than as a text of the program's own, and so that it is
// emptied with the clipboard once its clip may no longer be pasted.
struct OwnPrimary {
  std::uint64_t seq = 0;  // the primary selection's sequence number after the write; 0: none yet
  core::PasteRisk risk{};  // unrated for pictures and concealed secrets
  // A secret or a paste-once clip: there only for the paste that put it
  // there, given up once the terminal read it.
  bool fleeting = false;
  bool operator==(const OwnPrimary&) const = default;
};

// Two presses at most this far apart (in ms) are a double press.
inline constexpr std::uint64_t kDoublePressMs = 400;

struct CopyKeyPresses {
  std::optional<std::uint64_t> single_at{};  // the last press that was not the second of a pair
  std::optional<std::uint64_t> double_at{};  // the second press of a pair the watcher has not consumed

  bool operator==(const CopyKeyPresses&) const = default;
};

// An icon lookup that found nothing, at this monotonic time.
struct IconMiss {
  std::int64_t at_ms = 0;
  bool operator==(const IconMiss&) const = default;
};

// An application's icon as plain PNG bytes, or a remembered miss.
using IconEntry = std::variant<core::Bytes, IconMiss>;
// App id (lower-case executable name) to its icon; empty at start, never stored.
using IconCache = std::unordered_map<std::string, IconEntry>;

// One press of the copy key (Ctrl+C), on the copy-key hook's thread: tries
// the lock once and drops the press when it is busy (hooks never wait).
void record_copy_key(Guarded<CopyKeyPresses>& presses, platform::Clock& clock);

}  // namespace kelo::desktop
