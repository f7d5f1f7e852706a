#pragma once
// The fuzzy matcher of the search: pattern words (fuzzy, substring, prefix,
// suffix, exact, negated), case folding, letters with diacritics matching
// their base letters, scored on the common fuzzy-finder scale (16 points per
// matched character plus word-start and run bonuses, minus gap penalties).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::core {

enum class MatchKind : std::uint8_t {
  Fuzzy,      // the characters in order, gaps allowed
  Substring,  // 'word: a contiguous piece
  Prefix,     // ^word
  Suffix,     // word$
  Exact,      // ^word$ or 'word$: the whole text
};

struct PatternWord {
  // Lower-cased, one character per grapheme cluster (its first code point).
  std::u32string needle;
  MatchKind kind = MatchKind::Fuzzy;
  bool negative = false;   // the text must not match
  bool normalize = false;  // letters with diacritics in the text match base letters
  bool ascii = false;      // every needle character is ASCII

  bool operator==(const PatternWord&) const = default;
};

class Pattern {
 public:
  // Splits at spaces ("\ " is a space inside a word) and reads the operators
  // "!", "^", "'" and "$" with their backslash escapes. Empty words are dropped.
  static Pattern parse(std::string_view text);

  const std::vector<PatternWord>& words() const { return words_; }
  bool empty() const { return words_.empty(); }

  // Whether every text this pattern matches is matched by `earlier` too, as
  // when a word was typed on or another word added after it.
  bool narrows(const Pattern& earlier) const;

 private:
  std::vector<PatternWord> words_;
};

// Scoring constants of the common scale.
inline constexpr int kScoreMatch = 16;
inline constexpr int kBonusBoundaryWhite = 10;      // word start after white space
inline constexpr int kBonusBoundaryDelimiter = 9;   // word start after / , : ; |
inline constexpr int kBonusBoundary = 8;            // word start after other punctuation
inline constexpr int kBonusNonWord = 8;             // a punctuation character itself
inline constexpr int kBonusCamel123 = 7;            // aB, or a digit after a non-digit
inline constexpr int kBonusConsecutive = 4;
inline constexpr int kBonusFirstCharMultiplier = 2;
inline constexpr int kPenaltyGapStart = 3;
inline constexpr int kPenaltyGapExtension = 1;

// The most one more character can add to a word's best alignment: a match
// and the largest bonus.
inline constexpr int kScoreStep = kScoreMatch + kBonusBoundaryWhite;

// The best score a word of `chars` characters can earn: one run after white
// space, every character with the largest bonus.
std::uint16_t best_possible_score(std::size_t chars);

// Above this many cells (window length times needle length) a fuzzy word is
// scored by the linear greedy pass instead of the full alignment, so one
// haystack costs a bounded amount whatever the query.
inline constexpr std::size_t kMaxAlignmentCells = 100 * 1024;

// What a character is to the bonuses (white space, punctuation, letter of
// which case, digit); defined in matcher.cpp.
enum class CharClass : std::uint8_t;

// A position of the text that holds a needle character: the code of that
// character (an index into the needle's lanes, not 0), its bonus (0 to 10)
// and how many positions without a needle character lie between it and the
// one before (at most kMaxGap: after that many every score has fallen to 0).
struct ColumnEntry {
  std::uint8_t code;
  std::uint8_t bonus;
  std::uint16_t gap;
};

// Holds the scratch space reused from call to call; not thread-safe (the
// history's lock serialises searches).
class Matcher {
 public:
  // The sum of the positive words' scores (saturating), or nothing when a
  // positive word does not match or a negative word does. A pattern without
  // words scores 0.
  //
  // With a floor, a text that matches but cannot reach it may be given any
  // score below it (the costly alignment is skipped when even the best
  // placement of a word could not lift the sum to the floor).
  //
  // With `bound`, a match also gives the sum over the positive words of a
  // bound on each word's best alignment in this text (the score itself when
  // it was worked out exactly): a word typed on by one character scores at
  // most kScoreStep more than its bound.
  std::optional<std::uint32_t> score(const Pattern& pattern, std::string_view haystack, std::uint32_t floor = 0,
                                     std::uint32_t* bound = nullptr);

  // False when some positive fuzzy word surely has no run of all its
  // characters right after white space in the haystack, the only placement
  // that earns a word's best score; true when each may have one. Reads the
  // text once, without grapheme clusters (what may lie inside one is let
  // through), so it is cheaper than asking score for the best.
  bool may_earn_best(const Pattern& pattern, std::string_view haystack);

  // False when some positive word surely does not match (its folded
  // characters are not all there in order); a quick look without grapheme
  // clusters, for words with characters other than ASCII.
  bool may_match_words(const Pattern& pattern, std::string_view haystack);

 private:
  struct AsciiView;
  struct WideView;
  template <class View> std::optional<std::uint32_t> score_all(const Pattern& pattern, const View& view);
  template <class View>
  std::optional<std::uint16_t> match_word(const PatternWord& word, const View& view, std::uint32_t need);
  // Set by each word's match: a bound on its best alignment (see score).
  std::uint16_t word_bound_ = 0;
  template <class View> std::optional<std::uint16_t> fuzzy(const View& view, std::u32string_view needle, std::uint32_t need);
  template <class View> std::optional<std::uint16_t> substring(const View& view, std::u32string_view needle, bool any);
  template <class View> std::optional<std::uint16_t> anchored(const View& view, const PatternWord& word);
  const std::u32string& base_chars();
  struct FoldCacheEntry {
    char32_t key = 0;
    char32_t lower = 0;
    char32_t base = 0;
    CharClass cls{};
  };
  // The lower-case form, its base letter and its class, from a small cache.
  FoldCacheEntry fold(char32_t c);
  // Whether the word's folded characters appear in order in the text.
  bool may_match(const PatternWord& word, std::string_view text);

  // Grapheme starts of a non-ASCII haystack, their lower-case forms and
  // (built on first need) their base letters.
  std::u32string raw_;
  std::u32string lower_;
  std::vector<CharClass> classes_;
  std::u32string base_;
  bool base_ready_ = false;
  // Alignment rows: the cells where a needle character matches.
  struct Cell {
    std::uint32_t pos;
    std::int32_t score;
    std::uint16_t run;       // consecutive matches ending here
    std::uint8_t run_bonus;  // bonus of the run's first character
  };
  std::vector<Cell> row_prev_, row_cur_;
  // The alignment one text position at a time (column_alignment.hpp), for
  // needles that fit its lanes: a code per needle character, and the text's
  // codes and bonuses.
  struct NeedleCodes {
    std::u32string needle;
    std::u32string chars;                   // distinct; a character's code is its index + 1
    std::array<std::uint8_t, 128> ascii{};  // the code of each ASCII character, either case
    std::vector<std::uint16_t> lanes;       // per code, the needle positions that hold it
    // Per ASCII character, either case, the needle positions below 64 that hold it.
    std::array<std::uint64_t, 128> ascii_positions{};
  };
  const NeedleCodes& needle_codes(std::u32string_view needle);
  template <class View> std::uint16_t align_columns(const View& view, const NeedleCodes& codes, std::size_t start, std::size_t last);
  std::vector<NeedleCodes> needle_codes_;
  std::vector<ColumnEntry> entries_;
  std::vector<std::size_t> first_, last_;
  std::vector<std::size_t> failure_;
  std::vector<std::size_t> order_;  // the positive words, in the order they are scored
  struct BaseCacheEntry {
    char32_t key = 0;
    char32_t value = 0;
  };
  std::vector<BaseCacheEntry> base_cache_;
  std::vector<FoldCacheEntry> fold_cache_;
};

}  // namespace kelo::core
