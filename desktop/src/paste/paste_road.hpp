#pragma once
// The last steps of a paste from the popup: refuse a receiver that runs
// with rights the program lacks, hide the popup, give the receiver the focus
// back and send the paste chord (Ctrl+V, or Shift+Insert into a terminal)
// after a short wait on a thread of its own. A secret or paste-once clip put
// on the primary selection for a terminal leaves it again once the terminal
// read it, or after a short time when nothing asks.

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
// How long after the keys a fleeting primary selection waits to be read.
inline constexpr std::int64_t kFleetingPrimaryMs = 3000;
// How often meanwhile it looks whether it was read.
inline constexpr std::int64_t kFleetingPrimaryPollMs = 10;

// Called after the clipboard was written; `chord` is what the target pastes with.
void perform_paste(App& app, PasteChord chord);

// The paste thread's job: posts the focus change (without waiting), sleeps
// 90 ms on the platform clock, sends the chord. `fleeting_primary`: the
// sequence number of the program's fleeting write to the primary selection,
// which it then gives up once another application read it (or after
// kFleetingPrimaryMs), unless the selection changed meanwhile.
void paste_into_target(App& app, std::optional<platform::WindowId> window, std::uint32_t pid, PasteChord chord,
                       std::optional<std::uint64_t> fleeting_primary = std::nullopt);

// Before the process stops: the program's fleeting write to the primary
// selection, while it is still there, is given up for good. Its paste asked
// for it before the stop, or found the selection empty while the process
// was stopped; taken back afterwards it would serve no paste, only whoever
// reads the selection next.
void give_up_fleeting_primary(App& app);

// Main thread: the window when it still exists, else the first visible
// top-level window of the process.
void focus_paste_target(App& app, platform::WindowId window, std::uint32_t pid);

}  // namespace kelo::desktop
