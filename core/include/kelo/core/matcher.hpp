#pragma once
// The fuzzy matcher state that the History keeps and every search reuses.
// Its scoring and scratch space come with the search module; until then the
// History holds an empty state.

namespace kelo::core {

class FuzzyMatcher {};

}  // namespace kelo::core
