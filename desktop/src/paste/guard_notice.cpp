#include "paste/guard_notice.hpp"

#include "kelo/core/text.hpp"

namespace kelo::desktop {

namespace {

const std::string& key_text(PasteChord chord, const NoticeTexts& texts) {
  switch (chord) {
    case PasteChord::CtrlV: return texts.key_ctrl_v;
    case PasteChord::CtrlShiftV: return texts.key_ctrl_shift_v;
    case PasteChord::ShiftInsert: return texts.key_shift_insert;
  }
  return texts.key_ctrl_v;
}

}  // namespace

std::string guard_sentence(const PendingGuard& guard, const NoticeTexts& texts) {
  const std::string& name = guard.run_dialog    ? texts.run_dialog
                            : guard.address_bar ? texts.address_bar
                            : guard.app         ? *guard.app
                                                : texts.terminal;
  const std::string target = guard.run_dialog    ? texts.target_run_dialog
                             : guard.address_bar ? texts.target_address_bar
                             : guard.app         ? core::fill_slot(texts.target_app, "{app}", *guard.app)
                                                 : texts.target_terminal;
  std::string out;
  if (guard.reason) {
    out = texts.reason(*guard.reason) + " " + target;
  } else {
    out = guard.command ? core::fill_slot(texts.command, "{app}", name) : target;
  }
  if (guard.hidden) out += " " + texts.hidden;
  return out + " " + core::fill_slot(texts.again, "{key}", key_text(guard.chord, texts));
}

platform::Notice guard_notice(const PendingGuard& guard, const NoticeTexts& texts) {
  // Desktops keep notifications, some in a file: nothing of the held text
  // goes into one, and no list of secrets could tell what to leave out.
  return {.tag = std::string(kGuardNoticeTag), .title = texts.guard_title, .body = guard_sentence(guard, texts)};
}

}  // namespace kelo::desktop
