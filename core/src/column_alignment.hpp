#pragma once
// The matcher's alignment worked out one text position at a time, with the
// needle's characters side by side in the lanes of vector registers: the
// scores of every needle prefix at a position depend only on those at the
// position before, so one position costs a few dozen instructions whatever
// the needle's letters are and however often they occur.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kelo/core/matcher.hpp"

namespace kelo::core {

inline constexpr std::size_t kMaxColumnNeedle = 16;

inline constexpr std::uint16_t kMaxGap = 512;

#ifdef __SSE2__
inline constexpr bool kColumnAlignment = true;
#else
inline constexpr bool kColumnAlignment = false;  // the matcher aligns row by row
#endif

// The best score of an alignment of a needle of `m` characters (1 to
// kMaxColumnNeedle) in a text read as the positions of its characters, or
// -1 when there is none. lanes[code] has bit j set when needle character j has
// that code; lanes[0] is 0.
std::int32_t align_columns(std::size_t m, std::span<const std::uint16_t> lanes, std::span<const ColumnEntry> text);

}  // namespace kelo::core
