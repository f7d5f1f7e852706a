/*
 * Removes expired and over-age clips from the history in bounded batches. Rules decides which
 * clips are due and skips pinned and collected ones. sweep_clips collects the ids of due stored
 * clips up to max_rows and deletes their rows in the store. It then compacts the in-memory list in
 * order and returns the plain texts of the expired clips.
 */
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
    // A clip expires at its exact expiry time: one with expires_at 5000 is dropped when now_ms is
    // 5000.
    return !kept(clip) && clip.expires_at && *clip.expires_at <= now_ms;
  }
  // Age is measured from used_at, the last use.
  bool over_age(const core::Clip& clip) const { return !kept(clip) && cutoff && clip.used_at < *cutoff; }
  bool drops(const core::Clip& clip) const { return expired(clip) || over_age(clip); }
};

}  // namespace

std::optional<std::int64_t> retention_cutoff(std::int64_t now_ms, std::int64_t retention_days) {
  if (retention_days <= 0) return std::nullopt;
  // For example, 30 days at now_ms 3,000,000,000 gives 3,000,000,000 − 2,592,000,000 =
  // 408,000,000; huge day counts saturate instead of wrapping.
  return core::saturating_add(now_ms, -core::saturating_mul(retention_days, kMsPerDay));
}

SweepResult sweep_clips(core::History& history, std::int64_t now_ms, std::size_t max_rows) {
  const Rules rules{now_ms, retention_cutoff(now_ms, history.settings.retention_days)};
  SweepResult result;

  // The stored clips of this batch: the first max_rows due, in list order.
  std::vector<std::int64_t> rows;
  std::size_t batch_end = 0;  // positions before it are in the batch
  bool any = false;
  for (std::size_t i = 0; i < history.clips.size(); ++i) {
    const core::Clip& clip = history.clips[i];
    if (!rules.drops(clip)) continue;
    // Memory-only clips have no row and never count toward max_rows.
    if (clip.is_memory_only()) {
      any = true;
    } else if (rows.size() < max_rows) {
      any = true;
      rows.push_back(clip.id);
      batch_end = i + 1;
    } else {
      // A due stored clip past the batch only sets more; batch_end stays before it.
      result.more = true;
    }
  }
  if (!any) return result;

  bool rows_deleted = true;
  if (!rows.empty()) {
    if (auto deleted = core::delete_clip_rows(history.store, rows); !deleted) {
      // Stored clips stay until their rows go; memory-only secrets have no
      // row, so nothing keeps them beyond their time.
      result.error = std::move(deleted.error());
      rows_deleted = false;
      // more is cleared after a failure, so the caller's loop stops until the next pass.
      result.more = false;
    }
  }
  const auto leaves = [&](const core::Clip& clip, std::size_t position) {
    // A due stored clip leaves only when its row was deleted and it lies within the batch.
    return rules.drops(clip) && (clip.is_memory_only() || (rows_deleted && position < batch_end));
  };

  std::size_t kept = 0;
  for (std::size_t i = 0; i < history.clips.size(); ++i) {
    core::Clip& clip = history.clips[i];
    if (!leaves(clip, i)) {
      // Compacts in place and keeps the order of the clips that stay.
      if (kept != i) history.clips[kept] = std::move(clip);
      ++kept;
    } else if (rules.expired(clip) && !clip.image && clip.files.empty()) {
      result.watched_texts.push_back(std::move(clip.text));
    }
  }
  result.removed = kept != history.clips.size();
  history.clips.resize(kept);
  if (result.removed) history.mark_changed();
  return result;
}

}  // namespace kelo::desktop
