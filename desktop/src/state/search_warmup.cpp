#include "state/search_warmup.hpp"

#include <chrono>
#include <thread>

#include "kelo/core/search.hpp"

namespace kelo::desktop {

void warm_search(Guarded<core::History>& history, std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (!core::warm_search_index(*history.lock())) return;
    // A thread woken by the release needs a moment to take the lock: without
    // a pause this loop would take it again first, step after step.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace kelo::desktop
