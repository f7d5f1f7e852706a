#pragma once
// Operations that change existing clips. The database is written first; the
// in-memory list changes only when the write succeeded. Clips with negative
// ids live in memory only and never touch the database.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/error.hpp"
#include "kelo/core/model.hpp"

namespace kelo::core {

struct History;

// The expiry choice of a clip: after `secs` seconds, after the next paste, or never.
struct ExpiryArg {
  enum class Kind { After, AfterPaste, Never };
  Kind kind = Kind::Never;
  std::uint64_t secs = 0;  // After only

  static ExpiryArg after(std::uint64_t secs) { return {Kind::After, secs}; }
  static ExpiryArg after_paste() { return {Kind::AfterPaste, 0}; }
  static ExpiryArg never() { return {Kind::Never, 0}; }
  bool operator==(const ExpiryArg&) const = default;
};

// Reads the JSON text {"kind": "after", "secs": N} | {"kind": "after_paste"} |
// {"kind": "never"}; other members are ignored, a repeated `kind` (or `secs`
// of "after") is refused. The error text describes what was expected.
std::expected<ExpiryArg, std::string> expiry_arg_from_json(std::string_view json);

// The joined text of combine_clips and the distinct ids it took.
struct CombinedClips {
  std::string text;
  std::vector<std::int64_t> ids;
};

inline constexpr std::size_t kMaxCombinedClips = 1000;

// A clip is live when it is kept (pinned or in a collection), has no expiry,
// or expires after now.
bool is_live(const Clip& clip, std::int64_t now);

// Marks a clip used (or deletes a burn-after-paste clip) and returns its text.
std::expected<std::string, CoreError> use_clip(History& history, std::int64_t id, std::int64_t now);
std::expected<void, CoreError> delete_clip(History& history, std::int64_t id);
// Removes every clip outside pins and collections created at or after `since`;
// returns how many. INT64_MIN means all.
std::expected<std::size_t, CoreError> clear_recent_clips(History& history, std::int64_t since);
std::expected<void, CoreError> apply_expiry(History& history, std::int64_t id, const ExpiryArg& expiry,
                                            std::int64_t now);
// Replaces the text of the clip at `position`, folding identical clips into it;
// a text recognised as a secret turns the clip into a memory-only secret.
// Returns the clip's id (a new negative id in that case). The caller checks
// the clip and the text.
std::expected<std::int64_t, CoreError> edit_clip_text(History& history, std::size_t position, std::string text,
                                                      std::optional<Formatting> formatting, std::int64_t now,
                                                      bool touch);
// Joins the texts of the given clips with `combine_separator`; changes nothing.
std::expected<CombinedClips, CoreError> combine_clips(const History& history, std::span<const std::int64_t> ids);

}  // namespace kelo::core
