#include "paste/guard_notice.hpp"

#include <string>
#include <vector>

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
  // Keys the target pastes nothing with at its defaults: it runs nothing then, and they go on as they are.
  const bool nothing = guard.nothing_by_default;
  std::vector<std::string> sentences;
  if (guard.reason) sentences.push_back(texts.reason(*guard.reason));
  if (!guard.reason && guard.command) {
    sentences.push_back(core::fill_slot(texts.command, "{app}", name));
  } else if (!nothing) {
    sentences.push_back(target);
  }
  if (guard.hidden) sentences.push_back(texts.hidden);
  const std::string& key = key_text(guard.chord, texts);
  sentences.push_back(nothing ? core::fill_slot(core::fill_slot(texts.nothing_by_default, "{key}", key), "{app}", name)
                              : core::fill_slot(texts.again, "{key}", key));
  std::string out;
  for (const std::string& sentence : sentences) out += (out.empty() ? "" : " ") + sentence;
  return out;
}

platform::Notice guard_notice(const PendingGuard& guard, const NoticeTexts& texts) {
  // Desktops keep notifications, some in a file: nothing of the held text
  // goes into one, and no list of secrets could tell what to leave out.
  return {.tag = std::string(kGuardNoticeTag), .title = texts.guard_title, .body = guard_sentence(guard, texts)};
}

}  // namespace kelo::desktop
