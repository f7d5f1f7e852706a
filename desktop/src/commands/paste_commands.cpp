// Copy, paste and the guard window commands.
#include "state/app.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "paste/clip_writer.hpp"
#include "paste/guard_window.hpp"
#include "state/paste_chords.hpp"
#include "paste/paste_guard.hpp"
#include "paste/paste_road.hpp"
#include "paste/paste_targets.hpp"
#include "paste/typed_guard.hpp"
#include "shell/windows.hpp"
#include "state/paste_target.hpp"

namespace kelo::desktop::commands {

namespace {

// Hides the popup after a copy; a failure leaves it open with the message.
void finish_copy(CommandCall& call, const std::expected<void, std::string>& copied) {
  if (!copied) return call.reject_text(copied.error());
  hide_popup(call.app);
  call.resolve_null();
}

// A paste from the popup: its use of the recorded target, and the keys that paste there.
struct PopupPaste {
  ClipUse use;
  PasteChord chord;
};
PopupPaste popup_paste(App& app) {
  const std::optional<PasteTarget> target = app.state.paste_target.copy();
  if (!target) return {ClipUse{std::nullopt, true}, PasteChord::CtrlV};
  return {ClipUse{target->id, true}, popup_paste_chord(target->terminal)};
}

void finish_paste(CommandCall& call, const std::expected<void, std::string>& copied, PasteChord chord) {
  if (!copied) return call.reject_text(copied.error());
  call.resolve_null();  // the answer goes before the keys: the paste thread sends them later
  perform_paste(call.app, chord);
}

}  // namespace

void copy(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  const bool rich = use_rich_formats(call.app, call.optional_boolean("opposite").value_or(false));
  finish_copy(call, copy_clip_to_clipboard(call.app, id, ClipUse{}, rich));
}

void copy_many(CommandCall& call) {
  finish_copy(call, copy_joined_clips(call.app, call.integer_list("ids"), ClipUse{}));
}

void paste(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  const bool confirmed = call.optional_boolean("confirmed").value_or(false);
  const bool opposite = call.optional_boolean("opposite").value_or(false);
  const std::int64_t ids[] = {id};
  if (auto warning = check_paste_guard(call.app, ids, confirmed, PasteKind::Single)) {
    return call.resolve(paste_warning_json(*warning));
  }
  const auto [use, chord] = popup_paste(call.app);
  const bool rich = use_rich_formats(call.app, opposite);
  // A terminal pastes the primary selection with Shift+Insert: it gets the clip too.
  finish_paste(call, copy_clip_to_clipboard(call.app, id, use, rich, chord == PasteChord::ShiftInsert), chord);
}

void paste_many(CommandCall& call) {
  const std::vector<std::int64_t> ids = call.integer_list("ids");
  const bool confirmed = call.optional_boolean("confirmed").value_or(false);
  if (auto warning = check_paste_guard(call.app, ids, confirmed, PasteKind::Joined)) {
    return call.resolve(paste_warning_json(*warning));
  }
  const auto [use, chord] = popup_paste(call.app);
  finish_paste(call, copy_joined_clips(call.app, ids, use, chord == PasteChord::ShiftInsert), chord);
}

void guard_view(CommandCall& call) {
  const std::optional<PendingGuard> guard = current_guard(call.app);
  if (!guard) return call.resolve_null();
  call.resolve(guard_view_json(*guard));
}

void place_guard(CommandCall& call) { call.resolve_bool(desktop::place_guard(call.app, call.number("height"))); }

void answer_guard(CommandCall& call) {
  desktop::answer_guard(call.app, call.boolean("paste"));
  call.resolve_null();
}

}  // namespace kelo::desktop::commands
