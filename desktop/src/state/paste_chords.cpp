#include "state/paste_chords.hpp"

namespace kelo::desktop {

namespace vk = platform::vk;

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
  switch (terminal->paste_key) {
    case core::TerminalPasteKey::ShiftInsert: return PasteChord::ShiftInsert;
    case core::TerminalPasteKey::CtrlShiftV: return PasteChord::CtrlShiftV;
  }
  return PasteChord::ShiftInsert;
}

PastedSelections pasted_selections(PasteChord chord, const std::optional<core::TerminalKind>& terminal,
                                   std::string_view target_exe, bool has_primary) {
  if (chord != PasteChord::ShiftInsert || !has_primary) return {.clipboard = true};
  if (terminal) {
    switch (terminal->shift_insert) {
      case core::ShiftInsertPaste::Primary: return {.primary = true};
      case core::ShiftInsertPaste::Clipboard: return {.clipboard = true};
      case core::ShiftInsertPaste::Nothing: return {};
      case core::ShiftInsertPaste::Unknown: return {.clipboard = true, .primary = true};
    }
  }
  // Launchers differ: some paste the selection (rofi, dmenu), some the clipboard.
  if (core::is_linux_run_dialog(target_exe)) return {.clipboard = true, .primary = true};
  return {.clipboard = true};
}

}  // namespace kelo::desktop
