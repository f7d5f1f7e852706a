#pragma once
// The texts of the notices shown outside the pages while they cannot show:
// in the user's language once the popup page has handed them over, English
// until then.

#include <array>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "kelo/core/paste_risk.hpp"

namespace kelo::desktop {

inline constexpr std::size_t kRiskCategories = 10;

struct NoticeTexts {
  // The windows stopped and are being restarted.
  std::string windows_title = "Kelo\u2019s windows stopped";
  std::string windows_body = "They are being restarted and are back within a minute.";
  // The program ended abnormally again and again and was not started again
  // (said by the supervisor, app/supervisor.hpp, which the popup's texts
  // reach, and which fills in "{program}" and "{log}").
  std::string stopped_title = "Kelo stopped";
  std::string stopped_body =
      "It ended unexpectedly several times within a minute and was not started again. Start it again by running "
      "{program}. Its log, {log}, says what ended it.";
  // A paste the guard holds while its card cannot show: the guard page's
  // sentences. "{app}" and "{key}" are filled in; the target sentences of
  // the Run box, the address bar and an unnamed terminal start a sentence.
  std::string guard_title = "Kelo held back the paste";
  std::string target_app = "{app} runs it right away.";
  std::string target_run_dialog = "The Run box runs it right away.";
  std::string target_address_bar = "The address bar runs it right away.";
  std::string target_terminal = "The terminal runs it right away.";
  std::string command = "Copied from a website, a mail or a chat: {app} runs any text as a command.";
  std::string run_dialog = "the Run box";
  std::string address_bar = "the address bar";
  std::string terminal = "the terminal";
  std::string hidden = "Contains hidden characters.";
  std::string again = "Press {key} again to paste.";
  // In its stead where the target's defaults paste nothing with the keys.
  std::string nothing_by_default =
      "At its defaults, {app} pastes nothing with {key}. Press it again to send the key on.";
  std::string key_ctrl_v = "Ctrl+V";
  std::string key_ctrl_shift_v = "Ctrl+Shift+V";
  std::string key_shift_insert = "Shift+Insert";
  // By category, in the order of core::RiskCategory.
  std::array<std::string, kRiskCategories> reasons = {
      "Deletes files, drives or backups.",
      "Turns off protections or reads saved passwords.",
      "Downloads something from the internet and runs it.",
      "Starts code through a system tool.",
      "Opens a folder or a program on the network.",
      "Is encoded or disguised so you can't see what it does.",
      "Covers its tracks, for example the terminal's history.",
      "Contains words typical of fake verification pages.",
      "Several lines: each one runs as soon as it's pasted.",
      "An unusually long text from a website, a mail or a chat.",
  };

  const std::string& reason(core::RiskCategory category) const { return reasons[static_cast<std::size_t>(category)]; }
};

// From an object with every member above as a string, and `reasons` as an
// object with a string for each category name (others ignored); the error
// says what is wrong.
std::expected<NoticeTexts, std::string> read_notice_texts(const nlohmann::ordered_json& value);

}  // namespace kelo::desktop
