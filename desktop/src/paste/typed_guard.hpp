#pragma once
// The typed-paste guard: a paste chord typed into a command target, the run
// dialog or the address bar while the clipboard still holds a risky capture
// is swallowed and held as the one pending guard, whose window shows what
// would be pasted. The same chord again after 700 ms pastes; any other
// typing, an answer in the window or 15 seconds without one dismiss it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelo/core/paste_risk.hpp"
#include "kelo/platform/desktop.hpp"
#include "state/pending_guard.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kGuardEvent = "kelo://guard";
// A second press of the chord sooner than this after the guard appeared is swallowed too.
inline constexpr std::int64_t kGuardRepeatMs = 700;
inline constexpr std::int64_t kGuardTimeoutMs = 15'000;
// The guard's line is cut to this many characters, then "…".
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

// The run dialog or the file manager's address bar.
bool is_special_target(std::string_view id);

// The guard's rule for one paste chord. Pure.
PasteDecision decide_paste(core::PasteRisk risk, std::uint64_t clipboard_seq, std::string_view target_id,
                           const PendingGuard* pending, std::int64_t now_ms);

// The paste-key callback (hook thread): true swallows the key. A chord never
// waits for a lock (busy lets the key pass); a plain key waits only to
// remove the pending guard it saw.
bool on_paste_key(App& app, bool chord);

// The first non-blank line of the clipboard text, trimmed, made valid UTF-8
// and cut to 80 characters plus "…"; empty without text.
std::string guard_line(const std::optional<std::string>& clipboard_text);

// {"app","run_dialog","address_bar","command","reason","hidden","line","precise"}
std::string guard_view_json(const PendingGuard& guard);

// Where the guard goes: the caret of the front window, else the window's
// rectangle, else nowhere.
GuardAnchor find_guard_anchor(platform::Desktop& desktop);

// Reads the clipboard text on a task, then shows the pending guard on the
// main thread. Any thread; failures are ignored.
void post_show_guard(App& app);
// Main thread: builds the guard window when missing, anchors the pending
// guard, emits "kelo://guard" and starts its time-out. Nothing without a
// pending guard.
void show_guard(App& app, std::string line);
// Sleeps 15 s on the platform clock, then drops the guard when it is still
// the same one.
void run_guard_timeout(App& app, std::int64_t guard_id);
// Main thread: hides the guard window when it exists.
// Builds the guard window hidden when it does not exist yet.
platform::Result<void> open_guard_window(App& app);
void hide_guard_window(App& app);
void post_hide_guard_window(App& app);

}  // namespace kelo::desktop
