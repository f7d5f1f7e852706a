#include "state/capture_state.hpp"

namespace kelo::desktop {

void record_copy_key(Guarded<CopyKeyPresses>& presses, platform::Clock& clock) {
  auto lock = presses.try_lock();
  if (!lock) return;
  const auto now = static_cast<std::uint64_t>(clock.now_ms());
  const std::optional<std::uint64_t> previous = std::exchange((*lock)->single_at, std::nullopt);
  // Unsigned: a press stored in the future (the clock was set back) counts as long past.
  if (previous && now - *previous <= kDoublePressMs) {
    (*lock)->double_at = now;
  } else {
    (*lock)->single_at = now;
  }
}

}  // namespace kelo::desktop
