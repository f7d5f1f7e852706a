#include "kelo/core/matcher.hpp"

#include <utf8proc.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "column_alignment.hpp"
#include "kelo/core/text.hpp"

namespace kelo::core {

// Word characters come after Delimiter.
enum class CharClass : std::uint8_t { White, NonWord, Delimiter, Lower, Upper, Letter, Number };

namespace {

constexpr std::size_t kNpos = static_cast<std::size_t>(-1);
constexpr std::int32_t kNone = -1;  // no alignment reaches this cell
constexpr std::size_t kBaseCacheSize = 1024;
// Shorter words are aligned row by row: a row or two, often stopped early,
// cost less than reading every position of the window.
constexpr std::size_t kMinColumnNeedle = 4;

constexpr bool is_word(CharClass c) { return c >= CharClass::Lower; }

constexpr std::array<CharClass, 128> make_ascii_classes() {
  std::array<CharClass, 128> t{};
  for (int c = 0; c < 128; ++c) {
    CharClass k = CharClass::NonWord;
    if (c == ' ' || (c >= '\t' && c <= '\r')) k = CharClass::White;
    else if (c == '/' || c == ',' || c == ':' || c == ';' || c == '|') k = CharClass::Delimiter;
    else if (c >= 'a' && c <= 'z') k = CharClass::Lower;
    else if (c >= 'A' && c <= 'Z') k = CharClass::Upper;
    else if (c >= '0' && c <= '9') k = CharClass::Number;
    t[static_cast<std::size_t>(c)] = k;
  }
  return t;
}
constexpr std::array<CharClass, 128> kAsciiClass = make_ascii_classes();

constexpr std::array<char32_t, 128> make_ascii_lower() {
  std::array<char32_t, 128> t{};
  for (char32_t c = 0; c < 128; ++c) t[c] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return t;
}
constexpr std::array<char32_t, 128> kAsciiLower = make_ascii_lower();

CharClass wide_class(char32_t c) {
  if (c < 0x80) return kAsciiClass[c];
  if (is_white_space(c)) return CharClass::White;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LL: return CharClass::Lower;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LT: return CharClass::Upper;
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO: return CharClass::Letter;
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return CharClass::Number;
    default: return CharClass::NonWord;
  }
}

constexpr int bonus_rule(CharClass prev, CharClass cur) {
  if (is_word(cur)) {
    if (prev == CharClass::White) return kBonusBoundaryWhite;
    if (prev == CharClass::Delimiter) return kBonusBoundaryDelimiter;
    if (prev == CharClass::NonWord) return kBonusBoundary;
    if ((prev == CharClass::Lower && cur == CharClass::Upper) || (prev != CharClass::Number && cur == CharClass::Number)) {
      return kBonusCamel123;
    }
    return 0;
  }
  return cur == CharClass::White ? kBonusBoundaryWhite : kBonusNonWord;
}

// The rule as a table: the alignment asks it for every cell it visits.
constexpr auto kBonusTable = [] {
  std::array<std::array<std::int8_t, 7>, 7> t{};
  for (int p = 0; p < 7; ++p) {
    for (int c = 0; c < 7; ++c) t[p][c] = static_cast<std::int8_t>(bonus_rule(static_cast<CharClass>(p), static_cast<CharClass>(c)));
  }
  return t;
}();

int bonus_for(CharClass prev, CharClass cur) { return kBonusTable[static_cast<int>(prev)][static_cast<int>(cur)]; }

std::uint16_t clamp_score(std::int64_t score) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(score, 0, 0xFFFF));
}

bool all_ascii(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t acc = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    acc |= w;
  }
  for (; n > 0; ++p, --n) acc |= static_cast<unsigned char>(*p);
  return (acc & 0x8080808080808080ULL) == 0;
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.starts_with(prefix); }

// The upper case of a folded ASCII character; any other as it is.
constexpr unsigned char upper_of(char32_t folded) {
  return static_cast<unsigned char>(folded >= 'a' && folded <= 'z' ? folded - 32 : folded);
}

// Where a run of a word may begin: its first character (either case) right
// after white space, and, when `last_at` is not 0, its last character that
// many bytes further on.
struct RunStart {
  unsigned char first;
  unsigned char first_upper;
  unsigned char last = 0;
  unsigned char last_upper = 0;
  std::size_t last_at = 0;
};

// From `from` on, passes over the ASCII bytes where no run begins, 16 at a
// time; stops at the first other byte, or where too few bytes are left to
// read a whole block. Gives where it stopped and whether the byte before it
// is white space.
std::pair<std::size_t, bool> skip_until_start([[maybe_unused]] std::string_view text, std::size_t from,
                                              [[maybe_unused]] const RunStart& run, bool after_white) {
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(static_cast<char>(run.first));
  const __m128i first_upper = _mm_set1_epi8(static_cast<char>(run.first_upper));
  const __m128i last = _mm_set1_epi8(static_cast<char>(run.last));
  const __m128i last_upper = _mm_set1_epi8(static_cast<char>(run.last_upper));
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i controls = _mm_set1_epi8('\r' - '\t');
  const auto either = [](__m128i block, __m128i a, __m128i b) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, a), _mm_cmpeq_epi8(block, b))));
  };
  while (from + 16 + run.last_at <= text.size()) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    const auto other = static_cast<unsigned>(_mm_movemask_epi8(block));
    const __m128i from_tab = _mm_sub_epi8(block, tab);  // '\t' to '\r' become 0 to 4
    const __m128i white_bytes =
        _mm_or_si128(_mm_cmpeq_epi8(block, space), _mm_cmpeq_epi8(_mm_min_epu8(from_tab, controls), from_tab));
    const auto white = static_cast<unsigned>(_mm_movemask_epi8(white_bytes));
    unsigned starts = either(block, first, first_upper) & ((white << 1) | (after_white ? 1u : 0u));
    if (run.last_at > 0 && starts != 0) {
      const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from + run.last_at));
      starts &= either(ends, last, last_upper);
    }
    const auto stop = static_cast<unsigned>(__builtin_ctz(other | starts | 0x10000u));
    if (stop > 0) after_white = ((white >> (stop - 1)) & 1u) != 0;
    from += stop;
    if (stop < 16) break;
  }
#endif
  return {from, after_white};
}

}  // namespace

std::uint16_t best_possible_score(std::size_t m) {
  if (m == 0) return 0;
  return clamp_score(std::int64_t{kScoreMatch} * static_cast<std::int64_t>(m) +
                     kBonusBoundaryWhite * kBonusFirstCharMultiplier +
                     std::int64_t{kBonusBoundaryWhite} * static_cast<std::int64_t>(m - 1));
}

// A haystack of ASCII bytes, folded on the fly.
struct Matcher::AsciiView {
  const unsigned char* s;
  std::size_t n;

  char32_t at(std::size_t i) const { return kAsciiLower[s[i]]; }
  CharClass cls(std::size_t i) const { return kAsciiClass[s[i]]; }
  std::pair<std::uint8_t, unsigned> code_and_class(std::size_t i, const NeedleCodes& codes) const {
    return {codes.ascii[s[i]], static_cast<unsigned>(kAsciiClass[s[i]])};
  }

  // First i >= from with at(i) == c: one pass, 16 bytes at a time, letters
  // compared with the case bit set.
  std::size_t find(std::size_t from, char32_t c) const {
    if (c >= 0x80 || from >= n) return kNpos;
    const bool letter = c >= 'a' && c <= 'z';
    const auto want = static_cast<unsigned char>(c);
    const unsigned char fold = letter ? 0x20 : 0x00;
    std::size_t i = from;
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(want));
    const __m128i folding = _mm_set1_epi8(static_cast<char>(fold));
    for (; i + 16 <= n; i += 16) {
      const __m128i block = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), folding);
      const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted));
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
      if ((s[i] | fold) == want) return i;
    }
    return kNpos;
  }

  // Last i in [from, to) with at(i) == c.
  std::size_t rfind(std::size_t from, std::size_t to, char32_t c) const {
    if (c >= 0x80 || from >= to) return kNpos;
    const auto* hit = static_cast<const unsigned char*>(memrchr(s + from, static_cast<int>(c), to - from));
    std::size_t begin = hit ? static_cast<std::size_t>(hit - s) + 1 : from;
    if (c >= 'a' && c <= 'z') {
      const auto* upper = static_cast<const unsigned char*>(memrchr(s + begin, static_cast<int>(c - 32), to - begin));
      if (upper) return static_cast<std::size_t>(upper - s);
    }
    return hit ? begin - 1 : kNpos;
  }
};

// A haystack of grapheme starts, already folded.
struct Matcher::WideView {
  const char32_t* folded;
  const CharClass* classes;
  std::size_t n;

  char32_t at(std::size_t i) const { return folded[i]; }
  CharClass cls(std::size_t i) const { return classes[i]; }
  std::pair<std::uint8_t, unsigned> code_and_class(std::size_t i, const NeedleCodes& codes) const {
    const char32_t c = folded[i];
    std::uint8_t code = 0;
    if (c < 128) {
      code = codes.ascii[c];
    } else if (const std::size_t at = codes.chars.find(c); at != std::u32string::npos) {
      code = static_cast<std::uint8_t>(at + 1);
    }
    return {code, static_cast<unsigned>(classes[i])};
  }

  // Eight characters at a time where the processor allows.
  std::size_t find(std::size_t from, char32_t c) const {
    std::size_t i = from;
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(c));
    for (; i + 8 <= n; i += 8) {
      const auto* block = reinterpret_cast<const __m128i*>(folded + i);
      const int low = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(block), wanted)));
      const int high = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(block + 1), wanted)));
      const int mask = low | (high << 4);
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
      if (folded[i] == c) return i;
    }
    return kNpos;
  }

  std::size_t rfind(std::size_t from, std::size_t to, char32_t c) const {
    for (std::size_t i = to; i > from; --i) {
      if (folded[i - 1] == c) return i - 1;
    }
    return kNpos;
  }
};

Pattern Pattern::parse(std::string_view text) {
  std::vector<std::string> raw_words;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
      current += ' ';
      ++i;
    } else if (ch == ' ') {
      if (!current.empty()) raw_words.push_back(std::move(current));
      current.clear();
    } else {
      current += ch;
    }
  }
  if (!current.empty()) raw_words.push_back(std::move(current));

  Pattern pattern;
  for (std::string& w : raw_words) {
    PatternWord word;
    if (starts_with(w, "!")) {
      word.negative = true;
      w.erase(0, 1);
    } else if (starts_with(w, "\\!")) {
      w.erase(0, 1);
    }
    if (starts_with(w, "^")) {
      word.kind = MatchKind::Prefix;
      w.erase(0, 1);
    } else if (starts_with(w, "'")) {
      word.kind = MatchKind::Substring;
      w.erase(0, 1);
    } else if (starts_with(w, "\\^") || starts_with(w, "\\'")) {
      w.erase(0, 1);
    }
    if (w.ends_with("\\$")) {
      w.erase(w.size() - 2, 1);
    } else if (w.ends_with("$")) {
      w.pop_back();
      word.kind = word.kind == MatchKind::Fuzzy ? MatchKind::Suffix : MatchKind::Exact;
    }
    if (word.negative && word.kind == MatchKind::Fuzzy) word.kind = MatchKind::Substring;
    if (w.empty()) continue;

    append_grapheme_starts(w, word.needle);
    word.normalize = true;
    word.ascii = true;
    for (char32_t& c : word.needle) {
      c = simple_lower(c);
      if (base_letter(c) != c) word.normalize = false;
      if (c >= 0x80) word.ascii = false;
    }
    pattern.words_.push_back(std::move(word));
  }
  return pattern;
}

bool Pattern::narrows(const Pattern& earlier) const {
  const std::vector<PatternWord>& before = earlier.words_;
  if (before.empty() || words_.size() < before.size()) return false;
  for (std::size_t i = 0; i + 1 < before.size(); ++i) {
    if (words_[i] != before[i]) return false;
  }
  const PatternWord& was = before.back();
  const PatternWord& now = words_[before.size() - 1];
  if (now == was) return true;
  // A negative word that grows lets more through. Typing on keeps a word's
  // start; an accented letter typed later turns base-letter matching off,
  // which only matches less.
  if (was.negative || now.negative || !now.needle.starts_with(was.needle) || (now.normalize && !was.normalize)) {
    return false;
  }
  // Every kind of match is an ordered one; a contiguous piece stays one and
  // a text that begins with the longer word begins with the shorter.
  switch (was.kind) {
    case MatchKind::Fuzzy: return true;
    case MatchKind::Substring: return now.kind == MatchKind::Substring || now.kind == MatchKind::Exact;
    case MatchKind::Prefix: return now.kind == MatchKind::Prefix || now.kind == MatchKind::Exact;
    default: return false;
  }
}

// Scores the greedy left-to-right placement of `needle` inside [start, end);
// the caller guarantees that it fits.
template <class View>
static std::uint16_t score_window(const View& v, std::u32string_view needle, std::size_t start, std::size_t end) {
  std::int64_t score = 0;
  int consecutive = 0;
  int first_bonus = 0;
  bool in_gap = false;
  std::size_t j = 0;
  CharClass prev = start == 0 ? CharClass::White : v.cls(start - 1);
  for (std::size_t i = start; i < end; ++i) {
    const CharClass cur = v.cls(i);
    if (j < needle.size() && v.at(i) == needle[j]) {
      int bonus = bonus_for(prev, cur);
      if (consecutive == 0) {
        first_bonus = bonus;
      } else {
        if (bonus >= kBonusBoundary && bonus > first_bonus) first_bonus = bonus;
        bonus = std::max({bonus, first_bonus, kBonusConsecutive});
      }
      score += kScoreMatch + (j == 0 ? bonus * kBonusFirstCharMultiplier : bonus);
      in_gap = false;
      ++consecutive;
      ++j;
    } else {
      score -= in_gap ? kPenaltyGapExtension : kPenaltyGapStart;
      in_gap = true;
      consecutive = 0;
      first_bonus = 0;
    }
    prev = cur;
  }
  return clamp_score(score);
}

const Matcher::NeedleCodes& Matcher::needle_codes(std::u32string_view needle) {
  for (const NeedleCodes& known : needle_codes_) {
    if (known.needle == needle) return known;
  }
  if (needle_codes_.size() >= 16) needle_codes_.clear();
  NeedleCodes& codes = needle_codes_.emplace_back();
  codes.needle = needle;
  codes.lanes.assign(1, 0);
  for (std::size_t j = 0; j < needle.size(); ++j) {
    std::size_t at = codes.chars.find(needle[j]);
    if (at == std::u32string::npos) {
      at = codes.chars.size();
      codes.chars += needle[j];
      codes.lanes.push_back(0);
    }
    if (j < 16) codes.lanes[at + 1] = static_cast<std::uint16_t>(codes.lanes[at + 1] | (1u << j));
  }
  for (char32_t c = 0; c < 128; ++c) {
    const std::size_t at = codes.chars.find(kAsciiLower[c]);
    codes.ascii[c] = at == std::u32string::npos ? 0 : static_cast<std::uint8_t>(at + 1);
    for (std::size_t j = 0; j < std::min<std::size_t>(needle.size(), 64); ++j) {
      if (needle[j] == kAsciiLower[c]) codes.ascii_positions[c] |= std::uint64_t{1} << j;
    }
  }
  return codes;
}

template <class View>
std::uint16_t Matcher::align_columns(const View& v, const NeedleCodes& codes, std::size_t start, std::size_t last) {
  // Only the positions of needle characters, each with the gap before it;
  // written whether it is one or not, and kept by counting it.
  if (entries_.size() < last + 1 - start) entries_.resize(last + 1 - start);  // never shrunk: no refill
  ColumnEntry* out = entries_.data();
  std::size_t n = 0;
  unsigned gap = 0;
  unsigned prev = static_cast<unsigned>(start == 0 ? CharClass::White : v.cls(start - 1));
  for (std::size_t k = start; k <= last; ++k) {
    const auto [code, cur] = v.code_and_class(k, codes);
    out[n] = {code, static_cast<std::uint8_t>(kBonusTable[prev][cur]), static_cast<std::uint16_t>(gap)};
    const unsigned hit = (code + 0xFFu) >> 8;  // code is below 256
    n += hit;
    gap = std::min(gap + 1, unsigned{kMaxGap}) * (1 - hit);
    prev = cur;
  }
  return clamp_score(kelo::core::align_columns(codes.needle.size(), codes.lanes, {out, n}));
}

template <class View>
std::optional<std::uint16_t> Matcher::fuzzy(const View& v, std::u32string_view needle, std::uint32_t need) {
  const std::size_t m = needle.size();
  if (m > v.n) return std::nullopt;
  first_.resize(m);
  std::size_t pos = 0;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t idx = v.find(pos, needle[j]);
    if (idx == kNpos) return std::nullopt;
    first_[j] = idx;
    pos = idx + 1;
  }
  word_bound_ = best_possible_score(m);
  if (need > word_bound_) return 0;  // it matches, and no score could be enough
  if (m == 1) {
    // One character: the occurrence with the best bonus.
    int best = -1;
    for (std::size_t i = first_[0]; i != kNpos && best < kBonusBoundaryWhite; i = v.find(i + 1, needle[0])) {
      best = std::max(best, bonus_for(i == 0 ? CharClass::White : v.cls(i - 1), v.cls(i)));
    }
    word_bound_ = clamp_score(kScoreMatch + best * kBonusFirstCharMultiplier);
    return word_bound_;
  }
  const std::size_t start = first_[0];
  const std::size_t last = v.rfind(first_[m - 1], v.n, needle[m - 1]);
  const std::size_t width = last + 1 - start;

  const auto bonus_at = [&](std::size_t k) {
    return bonus_for(k == 0 ? CharClass::White : v.cls(k - 1), v.cls(k));
  };

  // The whole needle as one run that starts after white space earns every
  // bonus there is: no alignment scores more, and the alignment would find
  // it, so it is the answer without the alignment's cost.
  const auto is_run = [&](std::size_t k) {
    std::size_t j = 1;
    while (j < m && v.at(k + j) == needle[j]) ++j;
    return j == m;
  };
  const char32_t head = needle[0];
  bool looked = false;
  if constexpr (std::is_same_v<View, AsciiView>) {
    if (head < 0x80 && is_word(kAsciiClass[head])) {
      // A letter or digit earns that bonus only right after white space:
      // looked for 16 bytes at a time.
      looked = true;
      const std::string_view text(reinterpret_cast<const char*>(v.s), last + 1);
      // Every character of the needle is ASCII: it was found in the text.
      const char32_t tail = needle[m - 1];
      const RunStart run{static_cast<unsigned char>(head), upper_of(head), static_cast<unsigned char>(tail), upper_of(tail), m - 1};
      bool white_before = start == 0 || v.cls(start - 1) == CharClass::White;
      for (std::size_t k = start; k + m <= last + 1; ++k) {
        std::tie(k, white_before) = skip_until_start(text, k, run, white_before);
        if (k + m > last + 1) break;
        if (white_before && v.at(k) == head && is_run(k)) return best_possible_score(m);
        white_before = v.cls(k) == CharClass::White;
      }
    }
  }
  for (std::size_t k = start; !looked && k != kNpos && k + m <= last + 1; k = v.find(k + 1, head)) {
    if (bonus_at(k) == kBonusBoundaryWhite && is_run(k)) return best_possible_score(m);
  }
  // Only that run earns the best score; anything else scores less, so a
  // caller that needs at least the best gets a score below what it needs.
  if (need >= best_possible_score(m)) {
    word_bound_ = static_cast<std::uint16_t>(best_possible_score(m) - 1);
    return 0;
  }

  if (width > kMaxAlignmentCells / m) {
    // Linear fallback: the earliest end, then the latest start before it;
    // a scattered placement from the start of a long text scores low, so a
    // verbatim occurrence is scored too and the better one kept.
    const std::size_t end = first_[m - 1];
    std::size_t begin = end;
    for (std::size_t i = end + 1, j = m; i > 0 && j > 0; --i) {
      if (v.at(i - 1) == needle[j - 1]) {
        --j;
        begin = i - 1;
      }
    }
    const std::uint16_t greedy = score_window(v, needle, begin, end + 1);
    const std::optional<std::uint16_t> verbatim = substring(v, needle, false);
    return verbatim ? std::max(greedy, *verbatim) : greedy;
  }

  if constexpr (kColumnAlignment) {
    if (m >= kMinColumnNeedle && m <= kMaxColumnNeedle) {
      word_bound_ = align_columns(v, needle_codes(needle), start, last);
      return word_bound_;
    }
  }

  // Each character's last useful place: the rest of the needle must fit after it.
  last_.resize(m);
  last_[m - 1] = last;
  for (std::size_t j = m - 1; j > 0; --j) last_[j - 1] = v.rfind(first_[j - 1], last_[j], needle[j - 1]);

  // The alignment visits only the cells where the needle character matches.
  // Between them a row's best score falls by the gap penalties (3 for the
  // first skipped character after a match, 1 for each further one, never
  // below 0), so a row is kept as its match cells alone.
  const auto carried = [](const Cell& from, std::size_t at) -> std::int32_t {
    if (from.pos == at) return from.score;
    const auto gap = static_cast<std::int64_t>(at - from.pos);
    const std::int64_t first = from.run > 0 ? kPenaltyGapStart : kPenaltyGapExtension;
    return static_cast<std::int32_t>(std::max<std::int64_t>(from.score - first - (gap - 1), 0));
  };
  row_prev_.clear();
  for (std::size_t j = 0; j < m; ++j) {
    const char32_t want = needle[j];
    row_cur_.clear();
    std::size_t prev_i = 0;  // cells of the previous row before the current column
    for (std::size_t k = first_[j]; k <= last_[j]; k = v.find(k + 1, want)) {
      if (k == kNpos) break;
      const std::int32_t left = row_cur_.empty() ? kNone : carried(row_cur_.back(), k);
      std::int32_t diag = kNone;
      std::uint16_t run = 1;
      int bonus = bonus_at(k);
      std::uint8_t run_bonus = static_cast<std::uint8_t>(bonus);
      if (j == 0) {
        diag = kScoreMatch + bonus * kBonusFirstCharMultiplier;
      } else {
        while (prev_i < row_prev_.size() && row_prev_[prev_i].pos < k) ++prev_i;
        if (prev_i > 0) {
          const Cell& before = row_prev_[prev_i - 1];
          if (before.pos == k - 1 && before.run > 0) {
            run = static_cast<std::uint16_t>(before.run + 1);
            if (bonus >= kBonusBoundary && bonus > before.run_bonus) {
              run = 1;
            } else {
              bonus = std::max({bonus, kBonusConsecutive, static_cast<int>(before.run_bonus)});
              run_bonus = before.run_bonus;
            }
          }
          diag = carried(before, k - 1) + kScoreMatch + bonus;
        }
      }
      // A cell where the carried score wins adds nothing: the carry goes on.
      if (diag != kNone && diag >= left) row_cur_.push_back({static_cast<std::uint32_t>(k), diag, run, run_bonus});
    }
    if (row_cur_.empty()) return std::nullopt;
    std::swap(row_prev_, row_cur_);
    // Each character still to place adds at most a match and the largest
    // bonus: a row that cannot reach what is needed ends the work.
    if (need > 0 && j + 1 < m) {
      std::int32_t row_best = 0;
      for (const Cell& cell : row_prev_) row_best = std::max(row_best, cell.score);
      const std::int64_t reachable = std::int64_t{row_best} + std::int64_t{kScoreStep} * static_cast<std::int64_t>(m - 1 - j);
      if (reachable < need) {
        // It still matches when the rest of the needle follows in order.
        word_bound_ = clamp_score(reachable);
        return 0;
      }
    }
  }
  std::int32_t best = kNone;
  for (const Cell& cell : row_prev_) best = std::max(best, cell.score);
  word_bound_ = clamp_score(best);
  return word_bound_;
}

template <class View>
std::optional<std::uint16_t> Matcher::substring(const View& v, std::u32string_view needle, bool any) {
  const std::size_t m = needle.size();
  if (m > v.n) return std::nullopt;
  // Knuth-Morris-Pratt keeps the cost linear whatever the needle.
  failure_.assign(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = failure_[k - 1];
    if (needle[i] == needle[k]) ++k;
    failure_[i] = k;
  }
  std::size_t best = kNpos;
  int best_bonus = -1;
  for (std::size_t i = 0, j = 0; i < v.n; ++i) {
    const char32_t c = v.at(i);
    while (j > 0 && needle[j] != c) j = failure_[j - 1];
    if (needle[j] == c) ++j;
    if (j < m) continue;
    const std::size_t begin = i + 1 - m;
    if (any) return 0;
    const int bonus = bonus_for(begin == 0 ? CharClass::White : v.cls(begin - 1), v.cls(begin));
    if (bonus > best_bonus) {
      best = begin;
      best_bonus = bonus;
      if (bonus >= kBonusBoundaryWhite) break;
    }
    j = failure_[j - 1];
  }
  if (best == kNpos) return std::nullopt;
  return score_window(v, needle, best, best + m);
}

template <class View>
std::optional<std::uint16_t> Matcher::anchored(const View& v, const PatternWord& word) {
  const std::u32string_view needle = word.needle;
  const std::size_t m = needle.size();
  const bool at_start = word.kind != MatchKind::Suffix;
  const bool at_end = word.kind != MatchKind::Prefix;
  // White space at the ends of the text is ignored unless the word asks for it.
  std::size_t lo = 0;
  std::size_t hi = v.n;
  if (at_start && !is_white_space(needle.front())) {
    while (lo < hi && v.cls(lo) == CharClass::White) ++lo;
  }
  if (at_end && !is_white_space(needle.back())) {
    while (hi > lo && v.cls(hi - 1) == CharClass::White) --hi;
  }
  if (hi - lo < m || (at_start && at_end && hi - lo != m)) return std::nullopt;
  const std::size_t begin = at_start ? lo : hi - m;
  for (std::size_t k = 0; k < m; ++k) {
    if (v.at(begin + k) != needle[k]) return std::nullopt;
  }
  return score_window(v, needle, begin, begin + m);
}

template <class View>
std::optional<std::uint16_t> Matcher::match_word(const PatternWord& word, const View& view, std::uint32_t need) {
  // Kinds other than the alignment bound nothing tighter than the best.
  word_bound_ = best_possible_score(word.needle.size());
  switch (word.kind) {
    case MatchKind::Fuzzy: return fuzzy(view, word.needle, need);
    case MatchKind::Substring: return substring(view, word.needle, word.negative);
    default: return anchored(view, word);
  }
}

Matcher::FoldCacheEntry Matcher::fold(char32_t c) {
  // Han and Hangul syllables, thousands of them in a text, would crowd
  // the cache out; each is its own lower case and base letter.
  if (is_plain_ideograph(c)) return {c, c, c, CharClass::Letter};
  if (fold_cache_.empty()) fold_cache_.resize(kBaseCacheSize);
  FoldCacheEntry& entry = fold_cache_[c % kBaseCacheSize];
  if (entry.key != c) {
    const char32_t lower = simple_lower(c);
    entry = {c, lower, base_letter(lower), wide_class(c)};
  }
  return entry;
}

bool Matcher::may_match(const PatternWord& word, std::string_view text) {
  // Every code point, not only each cluster's first, and folded as the
  // matcher folds: the characters the matcher reads are among them, so a
  // word ruled out here cannot match.
  const std::u32string& needle = word.needle;
  std::size_t j = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    char32_t folded;
    if (b < 0x80) {
      folded = kAsciiLower[b];
      ++pos;
    } else {
      const FoldCacheEntry entry = fold(next_char(text, pos));
      folded = word.normalize ? entry.base : entry.lower;
    }
    if (folded == needle[j] && ++j == needle.size()) return true;
  }
  return false;
}

bool Matcher::may_match_words(const Pattern& pattern, std::string_view text) {
  const bool ascii = all_ascii(text);
  for (const PatternWord& word : pattern.words()) {
    if (word.negative || word.ascii) continue;
    // An ASCII text matches no word with other characters.
    if (ascii || !may_match(word, text)) return false;
  }
  return true;
}

bool Matcher::may_earn_best(const Pattern& pattern, std::string_view text) {
  // An ASCII text is read by the matcher's own quick look for the run.
  if (all_ascii(text)) return true;
  for (const PatternWord& word : pattern.words()) {
    if (word.negative) continue;
    const std::u32string& needle = word.needle;
    // Only plain fuzzy words of up to 64 characters without white space or
    // controls are read here (a run of those never holds an ASCII character
    // that belongs to the cluster before it); any other may earn its best.
    if (word.kind != MatchKind::Fuzzy || needle.empty() || needle.size() > 64) continue;
    if (std::any_of(needle.begin(), needle.end(), [](char32_t c) { return c < 0x21 || c == 0x7F || is_white_space(c); })) {
      continue;
    }
    const auto matches_of = [&](char32_t folded) {
      std::uint64_t matches = 0;
      for (std::size_t k = 0; k < needle.size(); ++k) {
        if (needle[k] == folded) matches |= std::uint64_t{1} << k;
      }
      return matches;
    };
    const std::array<std::uint64_t, 128>& ascii_matches = needle_codes(needle).ascii_positions;
    // No ASCII byte begins a run of a word that begins with another character.
    const char32_t head = needle.front();
    const auto first = static_cast<unsigned char>(head < 0x80 ? head : 0x80);
    const RunStart run_start{first, upper_of(first)};
    // Shift-and over the code points: bit k of `run` is set when the word's
    // first k + 1 characters end here as a run that began after white space.
    // A character other than ASCII may belong to the cluster before it (a
    // mark, a joiner), so a run may also go on past it unchanged.
    const std::uint64_t last = std::uint64_t{1} << (needle.size() - 1);
    std::uint64_t run = 0;
    bool after_white = true;
    bool found = false;
    for (std::size_t pos = 0; pos < text.size() && !found;) {
      if (run == 0) {
        std::tie(pos, after_white) = skip_until_start(text, pos, run_start, after_white);
        if (pos == text.size()) break;
      }
      const auto b = static_cast<unsigned char>(text[pos]);
      if (b < 0x80) {
        run = ((run << 1) | (after_white ? 1u : 0u)) & ascii_matches[b];
        after_white = kAsciiClass[b] == CharClass::White;
        ++pos;
      } else {
        const char32_t c = next_char(text, pos);
        const FoldCacheEntry entry = fold(c);
        const bool white = is_white_space(c);
        run = (((run << 1) | (after_white ? 1u : 0u)) & matches_of(word.normalize ? entry.base : entry.lower)) |
              (white ? 0 : run);
        // What follows white space inside its cluster may begin a run too.
        after_white = white || after_white;
      }
      found = (run & last) != 0;
    }
    if (!found) return false;
  }
  return true;
}

const std::u32string& Matcher::base_chars() {
  if (base_ready_) return base_;
  if (base_cache_.empty()) base_cache_.resize(kBaseCacheSize);
  base_.resize(lower_.size());
  for (std::size_t i = 0; i < lower_.size(); ++i) {
    const char32_t c = lower_[i];
    if (c < 0xC0) {
      base_[i] = c;
      continue;
    }
    BaseCacheEntry& entry = base_cache_[c % kBaseCacheSize];
    if (entry.key != c) entry = {c, base_letter(c)};
    base_[i] = entry.value;
  }
  base_ready_ = true;
  return base_;
}

std::optional<std::uint32_t> Matcher::score(const Pattern& pattern, std::string_view haystack, std::uint32_t floor,
                                            std::uint32_t* bound) {
  const auto& words = pattern.words();
  if (bound) *bound = 0;
  if (words.empty()) return 0;
  std::uint32_t total = 0;
  std::uint32_t bounds = 0;
  // The best the positive words after the current one can still add.
  std::uint64_t rest = 0;
  if (floor > 0) {
    for (const PatternWord& word : words) rest += word.negative ? 0 : best_possible_score(word.needle.size());
  }
  // Positive words first: the first that fails ends the work. The longest
  // first: it has the most to lose, and once the sum cannot reach the floor
  // the others need their best, which is a quick look.
  order_.clear();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!words[i].negative) order_.push_back(i);
  }
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::size_t a, std::size_t b) { return words[a].needle.size() > words[b].needle.size(); });
  const auto run = [&](auto&& match) -> bool {
    for (const std::size_t i : order_) {
      const PatternWord& word = words[i];
      std::uint32_t need = 0;
      if (floor > 0) {
        rest -= best_possible_score(word.needle.size());
        const std::uint64_t others = std::uint64_t{total} + rest;
        need = floor > others ? static_cast<std::uint32_t>(floor - others) : 0;
      }
      const std::optional<std::uint16_t> s = match(word, need);
      if (!s) return false;
      total = total > UINT32_MAX - *s ? UINT32_MAX : total + *s;
      bounds = bounds > UINT32_MAX - word_bound_ ? UINT32_MAX : bounds + word_bound_;
    }
    for (const PatternWord& word : words) {
      if (word.negative && match(word, 0)) return false;
    }
    return true;
  };

  if (all_ascii(haystack)) {
    const AsciiView view{reinterpret_cast<const unsigned char*>(haystack.data()), haystack.size()};
    const bool ok = run([&](const PatternWord& word, std::uint32_t need) -> std::optional<std::uint16_t> {
      if (!word.ascii) return std::nullopt;
      return match_word(word, view, need);
    });
    if (ok && bound) *bound = bounds;
    return ok ? std::optional(total) : std::nullopt;
  }

  // Before reading grapheme clusters: a word can only match where its folded
  // characters appear in order.
  for (const PatternWord& word : words) {
    if (!word.negative && !may_match(word, haystack)) return std::nullopt;
  }
  raw_.clear();
  append_grapheme_starts(haystack, raw_);
  lower_.resize(raw_.size());
  classes_.resize(raw_.size());
  for (std::size_t i = 0; i < raw_.size(); ++i) {
    const char32_t c = raw_[i];
    if (c < 0x80) {
      lower_[i] = kAsciiLower[c];
      classes_[i] = kAsciiClass[c];
    } else {
      const FoldCacheEntry entry = fold(c);
      lower_[i] = entry.lower;
      classes_[i] = entry.cls;
    }
  }
  base_ready_ = false;
  const bool ok = run([&](const PatternWord& word, std::uint32_t need) -> std::optional<std::uint16_t> {
    const std::u32string& folded = word.normalize ? base_chars() : lower_;
    return match_word(word, WideView{folded.data(), classes_.data(), raw_.size()}, need);
  });
  if (ok && bound) *bound = bounds;
  return ok ? std::optional(total) : std::nullopt;
}

}  // namespace kelo::core
