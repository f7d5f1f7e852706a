#include "state/paste_chords.hpp"

namespace kelo::desktop {

namespace vk = platform::vk;

namespace {

// What the chord pastes in the terminal, as its row in the terminal table says.
core::KeyPaste key_paste(const core::TerminalKind& terminal, PasteChord chord) {
  switch (chord) {
    case PasteChord::CtrlV: return terminal.ctrl_v;
    case PasteChord::CtrlShiftV: return terminal.ctrl_shift_v;
    case PasteChord::ShiftInsert: return terminal.shift_insert;
  }
  return core::KeyPaste::Unknown;
}

}  // namespace

std::string_view paste_chord_name(PasteChord chord) {
  switch (chord) {
    case PasteChord::CtrlV: return "ctrl_v";
    case PasteChord::CtrlShiftV: return "ctrl_shift_v";
    case PasteChord::ShiftInsert: return "shift_insert";
  }
  return "ctrl_v";
}

std::vector<platform::KeyInput> paste_chord_keys(PasteChord chord, bool shift_held, bool ctrl_held) {
  const bool ctrl = chord != PasteChord::ShiftInsert;
  const bool shift = chord != PasteChord::CtrlV;
  const std::uint16_t key = chord == PasteChord::ShiftInsert ? vk::kInsert : vk::kV;
  std::vector<platform::KeyInput> keys;
  if (shift_held && !shift) keys.push_back({vk::kShift, false});
  if (ctrl_held && !ctrl) keys.push_back({vk::kControl, false});
  if (ctrl) keys.push_back({vk::kControl, true});
  if (shift) keys.push_back({vk::kShift, true});
  keys.push_back({key, true});
  keys.push_back({key, false});
  if (shift) keys.push_back({vk::kShift, false});
  if (ctrl) keys.push_back({vk::kControl, false});
  return keys;
}

void send_paste_chord(platform::Input& input, PasteChord chord) {
  const bool shift_held = input.is_key_down(vk::kShift);
  const bool ctrl_held = input.is_key_down(vk::kControl);
  (void)input.send_keys(paste_chord_keys(chord, shift_held, ctrl_held));
}

PasteChord popup_paste_chord(const std::optional<core::TerminalKind>& terminal) {
  if (!terminal) return PasteChord::CtrlV;
  if (terminal->shift_insert == core::KeyPaste::Nothing && terminal->ctrl_shift_v == core::KeyPaste::Clipboard) {
    return PasteChord::CtrlShiftV;
  }
  return PasteChord::ShiftInsert;
}

PastedSelections pasted_selections(PasteChord chord, const std::optional<core::TerminalKind>& terminal,
                                   std::string_view target_exe, bool has_primary) {
  // What a key pastes in most programs: the clipboard.
  const PastedSelections usual{.clipboard = true};
  if (terminal) {
    switch (key_paste(*terminal, chord)) {
      case core::KeyPaste::Primary: return has_primary ? PastedSelections{.primary = true} : usual;
      case core::KeyPaste::Clipboard: return usual;
      case core::KeyPaste::Nothing:  // unless the user set the key to paste, which Kelo cannot see
      case core::KeyPaste::Unknown:
        // Shift+Insert may paste either selection; the Ctrl keys the clipboard, if anything.
        if (chord == PasteChord::ShiftInsert && has_primary) return {.clipboard = true, .primary = true};
        return usual;
    }
  }
  if (chord != PasteChord::ShiftInsert || !has_primary) return usual;
  // Launchers differ: some paste the selection (rofi, dmenu), some the clipboard.
  if (core::is_linux_run_dialog(target_exe)) return {.clipboard = true, .primary = true};
  return usual;
}

bool pastes_nothing_by_default(PasteChord chord, const std::optional<core::TerminalKind>& terminal) {
  return terminal && key_paste(*terminal, chord) == core::KeyPaste::Nothing;
}

}  // namespace kelo::desktop
