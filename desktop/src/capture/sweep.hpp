#pragma once
// The sweep: once a second expired clips, and clips unused for longer than
// the retention period, leave the history; a clipboard (or the program's own
// primary selection) that still holds the text of a clip that just expired
// is emptied; the pages are told. Every
// sixtieth pass also prunes the cached files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelo/core/error.hpp"
#include "kelo/core/history.hpp"

namespace kelo::desktop {

inline constexpr std::int64_t kSweepIntervalMs = 1000;
// Passes between two prunings (and usage-report starts).
inline constexpr std::uint32_t kSweepPassesPerPrune = 60;
inline constexpr std::int64_t kMsPerDay = 86'400'000;

// What one sweep of the clip list did.
struct SweepResult {
  // Clips left the list.
  bool removed = false;
  // Texts of the removed clips that expired (not those removed for age),
  // without pictures and file lists: the clipboard is emptied when it holds
  // one of them.
  std::vector<std::string> watched_texts;
  // The stored rows could not be deleted: those clips stay and are tried
  // again next pass. Memory-only secrets are dropped all the same.
  std::optional<core::CoreError> error;
  // More stored clips are due than this call deleted.
  bool more = false;
};

// The cut-off before which an unused clip is over age; none without an age
// limit (0 or negative days). Saturates instead of wrapping.
std::optional<std::int64_t> retention_cutoff(std::int64_t now_ms, std::int64_t retention_days);

// Stored clips one sweep call deletes at most, so that the History lock is
// held briefly; the sweep thread calls again (lock released between) while
// `more` is set.
inline constexpr std::size_t kSweepBatchRows = 250;

// Removes the expired and over-age clips that are neither pinned nor in a
// collection: their rows first (one transaction), then from memory; at most
// `max_rows` stored clips, the first due in list order (memory-only secrets
// all). Call with the History lock held. Allocates nothing when no clip matches.
SweepResult sweep_clips(core::History& history, std::int64_t now_ms, std::size_t max_rows = SIZE_MAX);

}  // namespace kelo::desktop
