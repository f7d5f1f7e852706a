#include "capture/sweep_thread.hpp"

#include <algorithm>
#include <iterator>

#include "state/app_state.hpp"
#include "base/log.hpp"
#include "state/file_pruning.hpp"
#include "capture/sweep.hpp"
#include "state/page_windows.hpp"
#include "state/selection_clearing.hpp"

namespace kelo::desktop {

void SweepThread::run_pass() {
  platform.clock.sleep_ms(kSweepIntervalMs);
  passes = (passes + 1) % kSweepPassesPerPrune;
  const bool periodic = passes == 0;
  if (periodic && start_usage_report) start_usage_report();

  // In batches, the lock released between them, so that a large expiry
  // never stalls capture or the pages for long.
  SweepResult result;
  for (bool more = true; more;) {
    SweepResult batch;
    {
      auto history = state.history.lock();
      batch = sweep_clips(*history, platform.clock.now_ms(), kSweepBatchRows);
    }
    more = batch.more;
    result.removed = result.removed || batch.removed;
    std::ranges::move(batch.watched_texts, std::back_inserter(result.watched_texts));
    if (batch.error) result.error = std::move(batch.error);
  }
  if (result.error) log_message("sweep failed: " + result.error->message());
  // One pruning serves both the minute's turn and the files of removed clips.
  if (periodic || result.removed) prune_files(state, platform.clock);
  if (!result.removed) return;

  clear_selections_holding(state, platform.clipboard, platform.clock, result.watched_texts);
  emit_changed(platform.shell);
}

void SweepThread::run(std::stop_token stop) {
  while (!stop.stop_requested()) run_pass();
}

}  // namespace kelo::desktop
