#pragma once
// What one search leaves for the next keystroke: typing on can only narrow
// a query, so the next search need only score the clips this one matched,
// as long as the history is the same.

#include <cstdint>
#include <optional>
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

struct SearchMemo {
  bool valid = false;
  std::uint64_t signature = 0;  // of the clip and collection lists searched
  std::int64_t now = 0;
  SearchFilter filter;
  Pattern pattern;
  // Positions of the clips that passed the filter and matched the pattern,
  // whatever their score, in list order.
  std::vector<std::uint32_t> matched;
};

}  // namespace kelo::core
