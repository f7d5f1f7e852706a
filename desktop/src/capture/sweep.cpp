#include "capture/sweep.hpp"

#include <algorithm>

#include "kelo/core/store.hpp"
#include "kelo/core/time_math.hpp"

namespace kelo::desktop {

namespace {

struct Rules {
  std::int64_t now_ms;
  std::optional<std::int64_t> cutoff;

  static bool kept(const core::Clip& clip) { return clip.pinned || clip.collection.has_value(); }
  bool expired(const core::Clip& clip) const {
    return !kept(clip) && clip.expires_at && *clip.expires_at <= now_ms;
  }
  bool over_age(const core::Clip& clip) const { return !kept(clip) && cutoff && clip.used_at < *cutoff; }
  bool drops(const core::Clip& clip) const { return expired(clip) || over_age(clip); }
};

}  // namespace

std::optional<std::int64_t> retention_cutoff(std::int64_t now_ms, std::int64_t retention_days) {
  if (retention_days <= 0) return std::nullopt;
  return core::saturating_add(now_ms, -core::saturating_mul(retention_days, kMsPerDay));
}

SweepResult sweep_clips(core::History& history, std::int64_t now_ms) {
  const Rules rules{now_ms, retention_cutoff(now_ms, history.settings.retention_days)};
  SweepResult result;

  std::vector<std::int64_t> rows;
  bool any = false;
  for (const core::Clip& clip : history.clips) {
    if (!rules.drops(clip)) continue;
    any = true;
    if (!clip.is_memory_only()) rows.push_back(clip.id);
  }
  if (!any) return result;

  bool rows_deleted = true;
  if (!rows.empty()) {
    if (auto deleted = core::delete_clip_rows(history.store, rows); !deleted) {
      // Stored clips stay until their rows go; memory-only secrets have no
      // row, so nothing keeps them beyond their time.
      result.error = std::move(deleted.error());
      rows_deleted = false;
    }
  }
  const auto leaves = [&](const core::Clip& clip) {
    return rules.drops(clip) && (rows_deleted || clip.is_memory_only());
  };

  for (const core::Clip& clip : history.clips) {
    if (leaves(clip) && rules.expired(clip) && !clip.image && clip.files.empty()) {
      result.watched_texts.push_back(clip.text);
    }
  }
  const std::size_t before = history.clips.size();
  std::erase_if(history.clips, leaves);
  result.removed = history.clips.size() != before;
  return result;
}

}  // namespace kelo::desktop
