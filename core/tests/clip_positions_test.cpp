// Finding clips by id while other code appends, removes, reorders and
// replaces clips in the list directly.
#include <gtest/gtest.h>

#include <random>

#include "kelo/core/history.hpp"

using namespace kelo::core;

namespace {

// Linear search used as the reference answer: the index of the first clip with this id, or nullopt
// when no clip has it.
std::optional<std::size_t> walk(const std::vector<Clip>& clips, std::int64_t id) {
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (clips[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace

// Fixed seed 7, so a failing round and step reproduce exactly; the assertion message reports
// round, step and id.
TEST(ClipPositions, AgreeWithAWalkWhateverChangesTheList) {
  std::mt19937 rng(7);
  const auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int round = 0; round < 20; ++round) {
    History history;
    std::vector<Clip>& clips = history.clips;
    std::int64_t next_id = 1;
    for (int step = 0; step < 300; ++step) {
      const std::size_t change = below(10);
      // An empty list always takes the append branch, so the erase, swap and replace branches
      // below never index into an empty vector.
      if (change < 4 || clips.empty()) {
        Clip clip;
        clip.id = below(5) == 0 ? -next_id++ : next_id++;  // memory-only clips count down
        clips.push_back(std::move(clip));
        if (below(2) == 0) history.positions.appended(clips);  // told, or not
      } else if (change < 6) {
        clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(below(clips.size())));
      } else if (change < 7) {
        std::swap(clips[below(clips.size())], clips[below(clips.size())]);
      } else if (change < 8) {
        clips[below(clips.size())].id = next_id++;  // another clip in its place
      } else if (change < 9 && below(30) == 0) {
        clips.clear();
      }
      for (int probe = 0; probe < 6; ++probe) {
        // Ids range over 0 to next_id + 1 and are negated about one time in four, so probes hit
        // present, removed, never issued and negative ids; for example, with next_id 5 the two ids
        // 5 and 6 are always missing.
        const auto id = static_cast<std::int64_t>(below(static_cast<std::size_t>(next_id) + 2)) * (below(4) ? 1 : -1);
        ASSERT_EQ(history.clip_index(id), walk(clips, id)) << "round " << round << " step " << step << " id " << id;
      }
    }
  }
}
