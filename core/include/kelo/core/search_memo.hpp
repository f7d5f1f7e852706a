#pragma once
// What one search leaves for the next keystroke: typing on can only narrow
// a query, so the next search need only score the clips this one may have
// matched, as long as the history is the same. And what every search keeps
// of each clip: the characters its haystack holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelo/core/matcher.hpp"

namespace kelo::core {

struct SearchFilter {
  std::optional<std::int64_t> collection;
  std::string text;                    // the free words, fuzzy-matched
  std::optional<std::string> app;      // folded
  std::optional<std::string> in_name;  // folded collection name prefix
  std::optional<std::string> tag;      // the last "#" word, as typed
  bool secret = false;
  bool pinned = false;
  bool link = false;
  bool image = false;
  bool files = false;
  bool no_match = false;

  bool operator==(const SearchFilter&) const = default;
};

// A clip of the list worth scoring, with a bound on the score it can reach.
struct SearchCandidate {
  std::uint32_t index;
  std::uint32_t bound;
};

struct SearchMemo {
  bool valid = false;
  std::uint64_t signature = 0;  // of the clip and collection lists searched
  std::int64_t now = 0;
  SearchFilter filter;
  Pattern pattern;
  // Every clip that passed the filter and may match the pattern (all that
  // match, and those skipped unread because their bound could not reach
  // the list), with a bound on its score.
  std::vector<SearchCandidate> candidates;
};

// The characters a clip's haystack holds, folded as the matcher folds
// them, each as one of 64 bits; the letters and digits among them that
// follow white space; and the scripts of those other than ASCII (blocks of
// 128 code points, the large ones whole, as one of 28 bits: the 64 bits
// share one for every 16 such characters, too few to tell Cyrillic from
// kana). A word whose characters or scripts are not all there cannot
// match, and one whose first letter never starts a word after white space
// cannot earn the best score.
struct ClipSketch {
  std::uint64_t chars = 0;
  std::uint64_t starts : 36 = 0;
  std::uint64_t scripts : 28 = 0;
  bool operator==(const ClipSketch&) const = default;
};

// The sketches of the clip list, kept beside it in pieces of 4096 clips,
// each with its fingerprint: once the history has changed, a search works
// out again the pieces whose fingerprint changed. While it has not, the
// sketches are used as they are.
struct SearchIndex {
  std::vector<std::uint64_t> pieces;  // 0: not worked out
  std::vector<ClipSketch> sketches;
  // The history's `changes` when every piece was last found current, and
  // the fingerprint of the whole list then.
  std::optional<std::uint64_t> current_at;
  std::uint64_t signature = 0;
  // How far the warm-up (warm_search_index) has come: its next piece, the
  // clips of it done, and the history's `changes` when that piece and when
  // this pass over the pieces began.
  std::size_t warm_piece = 0;
  std::size_t warm_done = 0;
  std::uint64_t warm_piece_at = 0;
  std::uint64_t warm_pass_at = 0;
};

}  // namespace kelo::core
