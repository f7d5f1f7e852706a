#include "paste/guard_notice.hpp"

#include <fmt/format.h>

#include "kelo/core/secrets.hpp"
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

bool is_hidden_or_control(char32_t c) {
  return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || core::is_hidden_char(c);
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

std::string visible_line(std::string_view line) {
  std::string out;
  for (std::size_t pos = 0; pos < line.size();) {
    const char32_t c = core::next_char(line, pos);
    if (is_hidden_or_control(c)) {
      out += fmt::format("U+{:04X}", static_cast<std::uint32_t>(c));
    } else {
      core::append_utf8(out, c);
    }
  }
  return out;
}

platform::Notice guard_notice(const PendingGuard& guard, const NoticeTexts& texts) {
  const std::string sentence = guard_sentence(guard, texts);
  // Desktops keep notifications: the line stays out when the held text, or
  // the line as cut, looks like a secret.
  const bool shown_line = !guard.line.empty() && !guard.holds_secret && !core::classify_secret(guard.line);
  return {.tag = std::string(kGuardNoticeTag),
          .title = texts.guard_title,
          .body = shown_line ? visible_line(guard.line) + "\n" + sentence : sentence};
}

}  // namespace kelo::desktop
