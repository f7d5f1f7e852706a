#include "column_alignment.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>

#include "kelo/core/matcher.hpp"

namespace kelo::core {

namespace {

// A needle prefix no alignment has reached yet: far enough below 0 that the
// few scores a position adds to it keep it below 0.
constexpr std::int16_t kUnreached = -16384;
constexpr int kMaxBonus = kBonusBoundaryWhite;

// Per lane j, after position k:
//   h: the best score of the needle's first j + 1 characters up to k, the
//      last of them at k (a match cell) or before it with the gap carried;
//   run: for a match cell, kScoreMatch + the least bonus a character that
//      follows in the run earns (the consecutive bonus or the run's first
//      character's, whichever is larger); kScoreMatch for any other cell;
//   carry: what h is worth one position later when nothing matches there
//      (less the first gap's penalty after a match, one less after a gap).
// A match at k + 1 scores h of the lane below plus kScoreMatch plus the
// larger of its own bonus and that lane's run; the first character scores
// kScoreMatch plus twice its bonus, as if after a cell of score b that is
// no match. A match is kept when it scores at least the carry.

#ifdef __SSE2__

struct ByBonus {
  __m128i match;      // kScoreMatch + b
  __m128i run_start;  // kScoreMatch + max(kBonusConsecutive, b): the run a match here starts
  __m128i boundary;   // all ones when b may begin a new run inside one (b >= kBonusBoundary)
};

const std::array<ByBonus, kMaxBonus + 1>& by_bonus() {
  static const std::array<ByBonus, kMaxBonus + 1> table = [] {
    std::array<ByBonus, kMaxBonus + 1> t{};
    for (int b = 0; b <= kMaxBonus; ++b) {
      t[static_cast<std::size_t>(b)] = {_mm_set1_epi16(static_cast<short>(kScoreMatch + b)),
                                        _mm_set1_epi16(static_cast<short>(kScoreMatch + std::max(kBonusConsecutive, b))),
                                        _mm_set1_epi16(b >= kBonusBoundary ? -1 : 0)};
    }
    return t;
  }();
  return table;
}

// R registers of 8 lanes: needles of up to 8 * R characters.
template <int R>
std::int32_t align(std::size_t m, std::span<const std::uint16_t> lanes, std::span<const ColumnEntry> text) {
  __m128i eq[1 + kMaxColumnNeedle][R];
  const __m128i lane_bits = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  for (std::size_t code = 0; code < lanes.size(); ++code) {
    for (int r = 0; r < R; ++r) {
      const __m128i bits = _mm_and_si128(_mm_set1_epi16(static_cast<short>(lanes[code] >> (8 * r))), lane_bits);
      eq[code][r] = _mm_cmpeq_epi16(bits, lane_bits);
    }
  }
  const std::array<ByBonus, kMaxBonus + 1>& constants = by_bonus();
  const __m128i zero = _mm_setzero_si128();
  const __m128i no_run = _mm_set1_epi16(kScoreMatch);
  const __m128i no_run_first = _mm_setr_epi16(kScoreMatch, 0, 0, 0, 0, 0, 0, 0);
  const __m128i gap = _mm_set1_epi16(kPenaltyGapExtension);
  const __m128i gap_start = _mm_set1_epi16(kPenaltyGapStart - kPenaltyGapExtension);
  __m128i h[R], run[R], carry[R], best[R];
  for (int r = 0; r < R; ++r) {
    h[r] = _mm_set1_epi16(kUnreached);
    run[r] = no_run;
    carry[r] = _mm_set1_epi16(kUnreached - kPenaltyGapExtension);
    best[r] = zero;
  }
  const __m128i least = _mm_set1_epi16(INT16_MIN);
  for (const ColumnEntry entry : text) {
    const int b = entry.bonus;
    const ByBonus& c = constants[b];
    const __m128i* matches = eq[entry.code];
    // Across a gap of g positions without a needle character every cell
    // carries on: h falls to max(carry - (g - 1), 0), and no cell is a match.
    // (Without a gap, carry + 3 is never below h: h stays.)
    const __m128i gap_length = _mm_set1_epi16(static_cast<short>(entry.gap));
    const __m128i gapped = _mm_cmpgt_epi16(gap_length, zero);
    const __m128i gap_before = _mm_set1_epi16(static_cast<short>(entry.gap > 0 ? int{entry.gap} - 1 : -kPenaltyGapStart));
    __m128i left[R];
    for (int r = 0; r < R; ++r) {
      const __m128i low = _mm_min_epi16(h[r], zero);  // 0, or what no alignment reaches yet
      left[r] = _mm_max_epi16(_mm_sub_epi16(carry[r], gap_length), low);
      h[r] = _mm_max_epi16(_mm_min_epi16(h[r], _mm_sub_epi16(carry[r], gap_before)), low);
      run[r] = _mm_max_epi16(no_run, _mm_andnot_si128(gapped, run[r]));
    }
    // The lane below's cell at the position before: shifted up one lane.
    __m128i below_h[R], below_run[R];
    below_h[0] = _mm_insert_epi16(_mm_slli_si128(h[0], 2), static_cast<short>(b), 0);
    below_run[0] = _mm_or_si128(_mm_slli_si128(run[0], 2), no_run_first);
    for (int r = 1; r < R; ++r) {
      below_h[r] = _mm_or_si128(_mm_slli_si128(h[r], 2), _mm_srli_si128(h[r - 1], 14));
      below_run[r] = _mm_or_si128(_mm_slli_si128(run[r], 2), _mm_srli_si128(run[r - 1], 14));
    }
    for (int r = 0; r < R; ++r) {
      const __m128i diag = _mm_add_epi16(below_h[r], _mm_max_epi16(c.match, below_run[r]));
      const __m128i take = _mm_andnot_si128(_mm_cmpgt_epi16(left[r], diag), matches[r]);
      // The larger of the carry and a match (the least value where none is).
      h[r] = _mm_max_epi16(left[r], _mm_or_si128(_mm_and_si128(diag, matches[r]), _mm_andnot_si128(matches[r], least)));
      const __m128i starts =
          _mm_or_si128(_mm_cmpeq_epi16(below_run[r], no_run), c.boundary);  // the run begins here, or may
      const __m128i next_run = _mm_max_epi16(below_run[r], _mm_and_si128(c.run_start, starts));
      run[r] = _mm_max_epi16(no_run, _mm_and_si128(take, next_run));
      carry[r] = _mm_sub_epi16(_mm_sub_epi16(h[r], gap), _mm_and_si128(take, gap_start));
      best[r] = _mm_max_epi16(best[r], _mm_and_si128(take, diag));
    }
  }
  alignas(16) std::array<std::int16_t, 8 * R> out;
  for (int r = 0; r < R; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(out.data() + 8 * r), best[r]);
  const std::int16_t last = out[m - 1];
  return last > 0 ? last : -1;
}

#endif

}  // namespace

#ifdef __SSE2__
std::int32_t align_columns(std::size_t m, std::span<const std::uint16_t> lanes, std::span<const ColumnEntry> text) {
  return m <= 8 ? align<1>(m, lanes, text) : align<2>(m, lanes, text);
}
#endif

}  // namespace kelo::core
