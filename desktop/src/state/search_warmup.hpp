#pragma once
// What the first search after start would build (the sketch of every clip,
// the search's threads), built ahead on a thread of its own.

#include <stop_token>

#include "base/guarded.hpp"
#include "kelo/core/history.hpp"

namespace kelo::desktop {

// Returns once the history's search data is current or `stop` is requested.
// The history's lock is held for one small step at a time (about half a
// millisecond of one core), so captures and pages wait no longer than that.
void warm_search(Guarded<core::History>& history, std::stop_token stop = {});

}  // namespace kelo::desktop
