/*
 * Builds NoticeTexts from a JSON object: a table of field names and pointers fills each string
 * member, then "reasons" fills the per-category array by category name. The first missing or wrong
 * field ends the read with its error, so a partly valid object gives no texts at all.
 */
#include "state/notice_texts.hpp"

#include <utility>

#include "base/strict_json.hpp"

namespace kelo::desktop {

std::expected<NoticeTexts, std::string> read_notice_texts(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::unexpected("expected an object of texts");
  NoticeTexts texts;
  // The pointers aim into `texts`, so this table belongs to this call only; a new string member of
  // NoticeTexts needs its row here to be read.
  const std::pair<std::string_view, std::string*> members[] = {
      {"windows_title", &texts.windows_title},
      {"windows_body", &texts.windows_body},
      {"stopped_title", &texts.stopped_title},
      {"stopped_body", &texts.stopped_body},
      {"guard_title", &texts.guard_title},
      {"target_app", &texts.target_app},
      {"target_run_dialog", &texts.target_run_dialog},
      {"target_address_bar", &texts.target_address_bar},
      {"target_terminal", &texts.target_terminal},
      {"command", &texts.command},
      {"run_dialog", &texts.run_dialog},
      {"address_bar", &texts.address_bar},
      {"terminal", &texts.terminal},
      {"hidden", &texts.hidden},
      {"again", &texts.again},
      {"nothing_by_default", &texts.nothing_by_default},
      {"key_ctrl_v", &texts.key_ctrl_v},
      {"key_ctrl_shift_v", &texts.key_ctrl_shift_v},
      {"key_shift_insert", &texts.key_shift_insert},
  };
  for (const auto& [key, slot] : members) {
    auto text = string_field(value, key);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  const auto reasons = value.find("reasons");
  if (reasons == value.end()) return std::unexpected("missing field `reasons`");
  if (!reasons->is_object()) return std::unexpected("field `reasons` is not an object");
  // Index i is cast to a category, so this assumes categories numbered 0 to kRiskCategories - 1 in
  // core::RiskCategory order.
  for (std::size_t i = 0; i < kRiskCategories; ++i) {
    auto text = string_field(*reasons, core::risk_category_name(static_cast<core::RiskCategory>(i)));
    // The prefix tells a bad reason apart from a bad top-level field.
    if (!text) return std::unexpected("reasons: " + text.error());
    texts.reasons[i] = std::move(*text);
  }
  return texts;
}

}  // namespace kelo::desktop
