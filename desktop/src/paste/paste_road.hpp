#pragma once
// The last steps of a paste from the popup: refuse a receiver that runs
// with rights the program lacks, hide the popup, give the receiver the focus
// back and send the paste chord (Ctrl+V, or Shift+Insert into a terminal)
// after a short wait on a thread of its own.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kelo/platform/types.hpp"
#include "state/paste_chords.hpp"

namespace kelo::desktop {

struct App;

inline constexpr std::string_view kNotPastedEvent = "kelo://not-pasted";
// The wait between posting the focus change and sending the keys.
inline constexpr std::int64_t kPasteDelayMs = 90;

// Called after the clipboard was written; `chord` is what the target pastes with.
void perform_paste(App& app, PasteChord chord);

// The paste thread's job: posts the focus change (without waiting), sleeps
// 90 ms on the platform clock, sends the chord.
void paste_into_target(App& app, std::optional<platform::WindowId> window, std::uint32_t pid, PasteChord chord);

// Main thread: the window when it still exists, else the first visible
// top-level window of the process.
void focus_paste_target(App& app, platform::WindowId window, std::uint32_t pid);

}  // namespace kelo::desktop
