#pragma once
// The keys that paste: which one a paste from the popup sends into a target,
// which selections each one pastes there, and sending one as synthetic
// input. Terminals on X11 take Ctrl+V as a control character and paste with
// Shift+Insert (most of them the PRIMARY selection, some the CLIPBOARD), so
// a paste into one owns both selections and sends Shift+Insert, or
// Ctrl+Shift+V where Shift+Insert does not paste.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kelo/core/sources.hpp"
#include "kelo/platform/input.hpp"

namespace kelo::desktop {

enum class PasteChord : std::uint8_t { CtrlV, CtrlShiftV, ShiftInsert };

// "ctrl_v", "ctrl_shift_v", "shift_insert": how the guard page learns the keys.
std::string_view paste_chord_name(PasteChord chord);

// The chord as one synthetic input: a held Shift or Ctrl that the chord has
// not is released first, then the chord's modifiers go down, the key down
// and up, and the modifiers up again. Ctrl+V: [Shift up,] Ctrl down, V down,
// V up, Ctrl up.
std::vector<platform::KeyInput> paste_chord_keys(PasteChord chord, bool shift_held, bool ctrl_held);
void send_paste_chord(platform::Input& input, PasteChord chord);

// The chord a paste from the popup sends: into a terminal Shift+Insert, or
// Ctrl+Shift+V where only that pastes (cool-retro-term); Ctrl+V into
// anything else (or no known target).
PasteChord popup_paste_chord(const std::optional<core::TerminalKind>& terminal);

// The selections a chord pastes into a target.
struct PastedSelections {
  bool clipboard = false;
  bool primary = false;
  bool operator==(const PastedSelections&) const = default;
};
// Into a terminal, what its row says the chord pastes: both where Shift+Insert
// may paste either, the clipboard where a Ctrl key may paste. A key that
// pastes nothing there at the terminal's defaults is rated as what it pastes
// once the user sets it to (users bind Ctrl+Shift+V in xterm): the clipboard
// for a Ctrl key, either selection for Shift+Insert. Elsewhere
// Ctrl+V and Ctrl+Shift+V paste the clipboard, and so does Shift+Insert,
// but into a launcher, which may paste either. Without a primary selection
// on the desktop every key pastes the clipboard, if anything.
// `target_exe`: the executable behind the target (a launcher is known by it,
// its id being the run dialog's); `has_primary`: the desktop has a primary
// selection at all.
PastedSelections pasted_selections(PasteChord chord, const std::optional<core::TerminalKind>& terminal,
                                   std::string_view target_exe, bool has_primary);

// The terminal's row says the chord pastes nothing there at its defaults.
bool pastes_nothing_by_default(PasteChord chord, const std::optional<core::TerminalKind>& terminal);

}  // namespace kelo::desktop
