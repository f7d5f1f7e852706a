#pragma once
// The popup's paste guard: whether a paste from the popup must first be
// confirmed, because a text from a watched source (or one with hidden
// characters) is on its way into a receiver that runs what it is given.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelo/core/paste_risk.hpp"

namespace kelo::core {
struct History;
struct Clip;
}  // namespace kelo::core

namespace kelo::desktop {

struct App;

struct PasteWarning {
  std::optional<std::string> app{};  // the target's name; none for the run dialog
  bool run_dialog = false;
  bool command = false;
  bool hidden = false;
  std::optional<core::RiskCategory> reason{};
  bool operator==(const PasteWarning&) const = default;
};

// {"app","run_dialog","command","reason","hidden"}
std::string paste_warning_json(const PasteWarning& warning);

// How the clips will be written: one clip's own text, or the joined text of
// several (distinct ids, the combine separator).
enum class PasteKind { Single, Joined };

// The source a text is rated with: the first of the clips whose source is the
// universal clipboard or a watched paste source; none when no clip has one.
// A clip saved from several takes this clip's source, so that it is rated as
// its parts are when they are pasted together.
const core::Clip* rating_source_clip(const core::History& history, std::span<const std::int64_t> ids);
std::optional<std::string> rating_source(const core::History& history, std::span<const std::int64_t> ids);

// The warning the popup shows instead of pasting, or none. Rates exactly the
// text the paste would write, with the source of `rating_source`. Changes
// nothing.
std::optional<PasteWarning> check_paste_guard(App& app, std::span<const std::int64_t> ids, bool confirmed,
                                              PasteKind kind);

}  // namespace kelo::desktop
