#pragma once
// The typed-paste guard: a paste chord typed into a command target, the run
// dialog or the address bar while what it pastes there is risky is
// swallowed and held as the one pending guard, whose window shows what
// would be pasted. What a chord pastes is the clipboard, or for Shift+Insert
// into most X11 terminals the primary selection (the text last selected):
// the clipboard is rated by its last capture or the program's own write,
// the primary selection by what the program put there itself; a selection
// that changed since (a copy not yet recorded), or whose record is busy, is
// read and rated after the key was swallowed, and the chord is sent again
// when it is harmless. The same
// chord again 700 ms after the user was shown why (the card, or a native
// notice when the card is late or cannot show) pastes; any other typing, an
// answer in the window, 15 seconds without one or a stop of the program from
// its terminal dismiss it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/core/paste_risk.hpp"
#include "kelo/platform/clipboard.hpp"
#include "kelo/platform/desktop.hpp"
#include "paste/paste_targets.hpp"
#include "state/paste_chords.hpp"
#include "state/pending_guard.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kGuardEvent = "kelo://guard";
// A second press of the chord sooner than this after the guard appeared is swallowed too.
inline constexpr std::int64_t kGuardRepeatMs = 700;
// A card not shown this long after it was asked for is told natively. A page
// that runs places its card within a few frames, even on a loaded machine;
// one loading again after its web process ended takes about 2 s. The user,
// who may press again 700 ms after the keys, learns why within a second.
inline constexpr std::int64_t kGuardCardWaitMs = 1'000;
inline constexpr std::int64_t kGuardTimeoutMs = 15'000;
// The card shows this many lines of the held text, each cut to this many
// characters, then "…".
inline constexpr std::size_t kGuardLines = 4;
inline constexpr std::size_t kGuardLineChars = 80;

struct PasteDecision {
  enum class Kind { Pass, Swallow, Hold };
  Kind kind = Kind::Pass;
  // For Hold:
  bool command = false;
  bool hidden = false;
  std::optional<core::RiskCategory> reason{};
  bool operator==(const PasteDecision&) const = default;
};

// One press of a paste chord as the guard sees it.
struct ChordPress {
  PasteChord chord = PasteChord::CtrlV;
  PastedSelections selections{.clipboard = true};  // what it pastes into the target
  std::uint64_t clipboard_seq = 0;
  std::uint64_t primary_seq = 0;
};

// The run dialog or the file manager's address bar.
bool is_special_target(std::string_view id);

// Both ratings at once: every flag of either and the more severe category.
// An unrated one adds nothing.
core::PasteRisk combine_ratings(core::PasteRisk a, core::PasteRisk b);

// The guard's rule for one paste chord into `target` (which has an id),
// `risk` rating what it pastes. Pure. A pending guard is pressed again when
// the target, the selections pasted and their sequence numbers are the same.
PasteDecision decide_paste(core::PasteRisk risk, const ChordPress& press, const ForegroundTarget& target,
                           const PendingGuard* pending, std::int64_t now_ms);

// The platform clock's time in ms since the Unix epoch, never negative.
std::int64_t now_unix_ms(App& app);

// The paste-key callback (hook thread): true swallows the key. A chord never
// waits for a lock: into a target that can hold it, what it cannot decide
// at once (a selection not yet rated, a busy lock) is swallowed and decided
// on a task; a chord pressed meanwhile waits for that answer. A plain key
// (none) waits only to remove the pending guard it saw.
bool on_paste_key(App& app, std::optional<PasteChord> chord);

// What a paste of the selection (the clipboard or the primary selection)
// brings as it is now, rated as the watcher rates a copy, its source the
// application that owns it, and its text (a file list's text form). None
// when it cannot be opened. May wait for the owner's answer (within the
// read's time limit): never on the hook's thread.
struct RatedText {
  std::optional<std::string> text{};
  core::PasteRisk risk{};
};
std::optional<RatedText> rate_selection(App& app, platform::Clipboard& selection);

// The first four non-blank lines of the clipboard text, each trimmed, made
// valid UTF-8 and cut to 80 characters plus "…", and the count of the
// non-blank lines after them; none without text.
HeldLines guard_lines(const std::optional<std::string>& clipboard_text);

// {"app","run_dialog","address_bar","command","reason","hidden","lines","more","precise","chord",
//  "nothing_by_default","pastes"}
std::string guard_view_json(const PendingGuard& guard);

// Where the guard goes: the caret of the front window, else the window's
// rectangle, else nowhere.
GuardAnchor find_guard_anchor(platform::Desktop& desktop);

// Reads the text of the clipboard (or the primary selection) on a task,
// then shows the pending guard on the main thread. Any thread; failures
// are ignored.
void post_show_guard(App& app, platform::Clipboard& line_source);
// The same with the lines already read.
void post_show_guard_lines(App& app, HeldLines lines);
// Main thread: builds the guard window when missing, anchors the pending
// guard, emits "kelo://guard" and starts its time-out, which tells the user
// natively when the card is not on the screen 1 s later (its page may be
// loading or stalled). Nothing without a pending guard. While its card cannot
// show (the pages are down, or the window cannot be built), the user is told
// natively at once.
void show_guard(App& app, HeldLines lines);
// The guard `guard_id`, while it is the pending one, counts as seen from now
// (`shown_at`): its card or a notice reached the screen. Any thread.
void mark_guard_seen(App& app, std::int64_t guard_id);
// Tells of the guard in a native notice, which carries no text of the
// clipboard (desktops keep notifications); once it is on the screen, the
// guard counts as seen. When no notice can show, the guard ends and its keys
// are sent on (paste_held_keys): a key is never swallowed unexplained.
void tell_guard_natively(App& app, const PendingGuard& guard);
// Sends the guard's keys again into its target, while that is in front and
// every selection they paste still holds what was rated.
void paste_held_keys(App& app, const PendingGuard& guard);
// The pages stopped: a pending guard whose card has not shown is told natively.
void tell_unseen_guard(App& app);
// Sleeps `first_wait` on the platform clock, then, while the guard is still
// the same one: one not yet seen (neither card nor notice showed) is told
// natively, again every 15 s while no notice answers; one seen is dropped
// 15 s after it was first seen.
void run_guard_timeout(App& app, std::int64_t guard_id, std::int64_t first_wait);
// Builds the guard window hidden when it does not exist yet.
platform::Result<void> open_guard_window(App& app);
// Main thread: hides the guard window when it exists, and its native notice.
void hide_guard_window(App& app);
void post_hide_guard_window(App& app);
// Before the process stops, on any thread: the pending guard ends as one
// dismissed, and the hiding of its card and notice, which a stopped process
// could neither answer nor time out, is posted to the main thread (which
// the shell lets run it before the stop).
void end_guard_before_stop(App& app);

}  // namespace kelo::desktop
