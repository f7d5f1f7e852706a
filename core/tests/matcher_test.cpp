#include "kelo/core/matcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace kelo::core;

namespace {

struct ExpectedWord {
  std::u32string needle;
  MatchKind kind;
  bool negative;
};

std::vector<ExpectedWord> parsed(std::string_view query) {
  std::vector<ExpectedWord> out;
  const Pattern pattern = Pattern::parse(query);
  for (const PatternWord& w : pattern.words()) out.push_back({w.needle, w.kind, w.negative});
  return out;
}

std::optional<std::uint32_t> score(std::string_view pattern, std::string_view text) {
  Matcher matcher;
  return matcher.score(Pattern::parse(pattern), text);
}

}  // namespace

TEST(Pattern, OperatorsAndEscapes) {
  using K = MatchKind;
  struct Case {
    std::string query;
    std::vector<ExpectedWord> words;
  };
  const Case cases[] = {
      {"foo", {{U"foo", K::Fuzzy, false}}},
      {"!foo", {{U"foo", K::Substring, true}}},
      {"^foo", {{U"foo", K::Prefix, false}}},
      {"'foo", {{U"foo", K::Substring, false}}},
      {"foo$", {{U"foo", K::Suffix, false}}},
      {"^foo$", {{U"foo", K::Exact, false}}},
      {"'foo$", {{U"foo", K::Exact, false}}},
      {"!^foo", {{U"foo", K::Prefix, true}}},
      {"!foo$", {{U"foo", K::Suffix, true}}},
      {"\\!foo", {{U"!foo", K::Fuzzy, false}}},
      {"\\^foo", {{U"^foo", K::Fuzzy, false}}},
      {"\\'foo", {{U"'foo", K::Fuzzy, false}}},
      {"foo\\$", {{U"foo$", K::Fuzzy, false}}},
      {"!\\^foo", {{U"^foo", K::Substring, true}}},
      {"a\\ b c", {{U"a b", K::Fuzzy, false}, {U"c", K::Fuzzy, false}}},
      {"  A   B\u00c9 ", {{U"a", K::Fuzzy, false}, {U"b\u00e9", K::Fuzzy, false}}},
      {"! ^ ' $ ^$ !$", {}},
      {"a\\b", {{U"a\\b", K::Fuzzy, false}}},
  };
  for (const Case& c : cases) {
    const auto words = parsed(c.query);
    ASSERT_EQ(words.size(), c.words.size()) << c.query;
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].needle, c.words[i].needle) << c.query;
      EXPECT_EQ(words[i].kind, c.words[i].kind) << c.query;
      EXPECT_EQ(words[i].negative, c.words[i].negative) << c.query;
    }
  }
}

TEST(Pattern, NormalisationIsDecidedPerWord) {
  const Pattern p = Pattern::parse("cafe CAF\u00c9 na\u00efve \u4e2d");
  ASSERT_EQ(p.words().size(), 4u);
  EXPECT_TRUE(p.words()[0].normalize);
  EXPECT_TRUE(p.words()[0].ascii);
  EXPECT_FALSE(p.words()[1].normalize);
  EXPECT_FALSE(p.words()[2].normalize);
  EXPECT_TRUE(p.words()[3].normalize);  // no diacritics to strip
  EXPECT_FALSE(p.words()[3].ascii);
}

TEST(Matcher, ScoresOnTheCommonScale) {
  struct Case {
    std::string pattern;
    std::string text;
    std::optional<std::uint32_t> score;
  };
  const Case cases[] = {
      {"a", "abc", 16 + 2 * 10},       // start of text counts as after white space
      {"b", "a b", 16 + 2 * 10},       // after white space
      {"b", "a/b", 16 + 2 * 9},        // after a delimiter
      {"b", "a-b", 16 + 2 * 8},        // after other punctuation
      {"B", "aBc", 16 + 2 * 7},        // camel case (the pattern ignores case)
      {"1", "a1", 16 + 2 * 7},         // digit after a letter
      {"b", "abc", 16},                // inside a word
      {"foo", "foo", 36 + 26 + 26},    // a run keeps the bonus of its first character
      {"ac", "abc", 36 - 3 + 16},      // gap start
      {"ad", "abcd", 36 - 3 - 1 + 16}, // gap extension
      {"ab", "a_xb ab", 36 + 26},      // the better later alignment wins
      {"port", "p o r t port", 26 * 4 + 10},  // a whole run after white space earns the most
      {"port", "p o r t xport", 36 + 3 * 26 - 9},  // none: each character at its own word start
      {"foo bar", "bar foo", 88 + 88}, // words sum up, in any order
      {"xyz", "abc", std::nullopt},
      {"abc", "ab", std::nullopt},
      {"", "anything", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(score(c.pattern, c.text), c.score) << c.pattern << " in " << c.text;
}

TEST(Matcher, KindsOfWords) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"fb", "foo bar", true},
      {"'fb", "foo bar", false},
      {"'o\\ b", "foo bar", true},   // an escaped space stays in the word
      {"'o\\ b", "foob ar", false},
      {"^foo", "  foo bar", true},  // white space at the ends is ignored
      {"^bar", "foo bar", false},
      {"bar$", "foo bar \n", true},
      {"foo$", "foo bar", false},
      {"^foo bar$", "foo bar", true},  // two words: prefix foo, suffix bar
      {"^bar foo$", "foo bar", false},
      {"^foo\\ bar$", " foo bar ", true},
      {"^foo$", "foo bar", false},
      {"'bar$", "bar", true},
      {"foo !bar", "foo bar", false},
      {"foo !bar", "foo baz", true},
      {"!fb", "foo bar", true},  // a negated word is a contiguous piece
      {"!^bar", "foo bar", true},
      {"!bar$", "foo bar", false},
      {"\\!x", "a!x", true},
      {"^\\$", "$x", true},  // a literal "$"
      {"^\\$", "x$", false},
      {"a\\$", "xa$", true},
      {"\\$x", "$x", false},  // "\\$" escapes only at the end
  };
  for (const Case& c : cases) EXPECT_EQ(score(c.pattern, c.text).has_value(), c.matches) << c.pattern << " in " << c.text;
}

TEST(Matcher, SubstringPrefersAWordStart) {
  EXPECT_EQ(score("'ab", "xab ab"), 36 + 26);
  EXPECT_EQ(score("'ab", "xab"), 16 + 16 + 4);
}

TEST(Matcher, CaseAndDiacritics) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"cafe", "Caf\u00e9", true},        // base letters when the word has no accent
      {"cafe", "CAF\u00c9", true},
      {"caf\u00e9", "cafe", false},       // an accented word matches as it is
      {"caf\u00e9", "CAF\u00c9", true},   // in either case
      {"CAF\u00c9", "caf\u00e9", true},
      {"na\u00efve cafe", "na\u00efve caf\u00e9", true},  // decided per word
      {"\u00e9", "e", false},             // non-ASCII word against an ASCII text
      {"!\u00e9", "e", true},
      {"stra\u00dfe", "STRASSE", false},   // no multi-character folding
      // letters without a decomposition fold too: a stroke, a dotless i, a ligature
      {"lodz", "\u0141\u00f3d\u017a", true},
      {"kobenhavn", "K\u00f8benhavn", true},
      {"dosyasi", "dosyas\u0131", true},
      {"dordevic", "\u0110or\u0111evi\u0107", true},
      {"strase", "Stra\u00dfe", true},
      {"\u0142odz", "lodz", false},          // typed with the stroke: as it is
      {"\u0142\u00f3d\u017a", "\u0141\u00d3D\u0179", true},
      {"cafe", "\u043a\u0430\u0444\u0435", false},  // Cyrillic letters are not Latin ones
      {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u041f\u0420\u0418\u0412\u0415\u0422 \u043c\u0438\u0440", true},
  };
  for (const Case& c : cases) EXPECT_EQ(score(c.pattern, c.text).has_value(), c.matches) << c.pattern << " in " << c.text;
}

TEST(Matcher, ReadsOneCharacterPerGraphemeCluster) {
  // "e" + combining acute is one cluster read as "e"; the scale is the same
  // as for the ASCII text.
  EXPECT_EQ(score("et", "e\u0301t"), score("et", "et"));
  EXPECT_EQ(score("ab", "a\U0001F44D\U0001F3FDb"), score("ab", "a-b"));
  // A flag is one cluster too.
  EXPECT_EQ(score("ab", "a\U0001F1E9\U0001F1EAb"), score("ab", "a-b"));
  EXPECT_EQ(score("a-b", "a\U0001F1E9\U0001F1EAb"), std::nullopt);
}

TEST(Matcher, LongTextsStayLinearAndStillMatch) {
  std::string text = "a";
  text.append(300000, 'x');
  text += "b";
  const auto s = score("ab", text);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(*s, 0u);  // the gap penalty eats the score
  // Alignment beyond the cell budget falls back to the greedy placement.
  std::string wide(5000, 'x');
  wide += "abcdefghijklmnopqrstuvwxyz";
  wide.append(5000, 'y');
  wide += "z";
  // The alphabet in the middle of a word: 16 each, the run bonus 4 from the second.
  EXPECT_EQ(score("abcdefghijklmnopqrstuvwxyz", wide), 26 * 16 + 25 * 4);
  EXPECT_EQ(score("abcdefghijklmnopqrstuvwxyz!", wide), std::nullopt);
}

TEST(Matcher, TheLinearFallbackKeepsTheBestOfGreedyAndVerbatim) {
  // The letters of the word scattered early, the word itself much later: the
  // greedy placement alone would score far below 16 per character.
  std::string scattered = "exrxrxoxnxexoxuxsxlxy.";
  scattered.append(12000, '.');
  struct Case {
    std::string pattern;
    std::string text;
    std::uint32_t score;
  };
  const Case cases[] = {
      // a whole run after white space: every bonus
      {"erroneously", scattered + " erroneously y", 11 * 16 + 2 * 10 + 10 * 10},
      // verbatim after a delimiter
      {"erroneously", scattered + "/erroneously y", 11 * 16 + 2 * 9 + 10 * 9},
      // verbatim inside a word: only the run bonus
      {"erroneously", scattered + "xerroneously y", 11 * 16 + 10 * 4},
  };
  for (const Case& c : cases) EXPECT_EQ(score(c.pattern, c.text), c.score) << c.text.substr(c.text.size() - 20);
}

// A floor may lower only the score of a text that cannot reach it; a text
// that reaches it exactly keeps its score (ties at the floor still rank).
TEST(Matcher, AFloorLowersOnlyScoresBelowIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a", "abc"},          {"b", "a b"},        {"b", "abc"},       {"r", "a report"},
      {"foo", "foo"},        {"ac", "abc"},       {"port", "p o r t port"}, {"port", "p o r t xport"},
      {"foo bar", "bar foo"}, {"a r", "a report"}, {"caf", "caf\u00e9 x"}, {"\u00e9", "b\u00e9c"},
  };
  Matcher matcher;
  for (const auto& [pattern_text, text] : cases) {
    const Pattern pattern = Pattern::parse(pattern_text);
    const std::optional<std::uint32_t> exact = matcher.score(pattern, text);
    ASSERT_TRUE(exact) << pattern_text << " in " << text;
    for (const std::uint32_t floor : {*exact - 1, *exact, *exact + 1, *exact + 100}) {
      const std::optional<std::uint32_t> scored = matcher.score(pattern, text, floor);
      ASSERT_TRUE(scored) << pattern_text << " in " << text << " floor " << floor;
      if (floor <= *exact) EXPECT_EQ(*scored, *exact) << pattern_text << " in " << text << " floor " << floor;
      else EXPECT_LT(*scored, floor) << pattern_text << " in " << text << " floor " << floor;
    }
  }
}

TEST(Matcher, ScratchSpaceDoesNotLeakBetweenCalls) {
  Matcher shared;
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"cafe", "caf\u00e9 cr\u00e8me"}, {"abc", "a b c"}, {"'cr", "CR\u00c8ME"},
      {"foo", "xfoo foo"},               {"cafe", "cafe"},  {"ab", "a\u00e9\u00e9b"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& [pattern, text] : calls) {
      Matcher fresh;
      EXPECT_EQ(shared.score(Pattern::parse(pattern), text), fresh.score(Pattern::parse(pattern), text))
          << pattern << " in " << text;
    }
  }
}

namespace {

// The alignment written out plainly, as a full table over the text: row j
// at column k holds the best score of the needle's first j + 1 characters
// with the last at k, or of a carry from the left (a cell where the carry
// wins is not a match cell; the first gap after one costs 3, each further
// character 1, never below 0). For ASCII texts only.
std::optional<int> reference_fuzzy(const std::string& needle, const std::string& text) {
  const auto cls = [&](std::ptrdiff_t k) {
    if (k < 0) return 0;  // the text's start reads as white space
    const unsigned char c = static_cast<unsigned char>(text[static_cast<std::size_t>(k)]);
    if (c == ' ') return 0;
    if (c == '/' || c == ',' || c == ':' || c == ';' || c == '|') return 2;
    if (c >= 'a' && c <= 'z') return 3;
    if (c >= 'A' && c <= 'Z') return 4;
    if (c >= '0' && c <= '9') return 6;
    return 1;
  };
  const auto bonus = [&](std::ptrdiff_t k) {
    const int prev = cls(k - 1), cur = cls(k);
    if (cur >= 3) {
      if (prev == 0) return 10;
      if (prev == 2) return 9;
      if (prev == 1) return 8;
      if ((prev == 3 && cur == 4) || (prev != 6 && cur == 6)) return 7;
      return 0;
    }
    return cur == 0 ? 10 : 8;
  };
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const std::size_t n = text.size(), m = needle.size();
  constexpr int kNo = -1;
  // value, whether a match cell, and its run's first bonus, per row
  std::vector<std::vector<int>> h(m, std::vector<int>(n, kNo)), first(m, std::vector<int>(n, 0));
  std::vector<std::vector<bool>> cell(m, std::vector<bool>(n, false));
  for (std::size_t j = 0; j < m; ++j) {
    for (std::size_t k = 0; k < n; ++k) {
      int left = kNo;
      if (k > 0 && h[j][k - 1] != kNo) left = std::max(h[j][k - 1] - (cell[j][k - 1] ? 3 : 1), 0);
      int diag = kNo;
      int run_first = 0;
      if (lower(text[k]) == needle[j]) {
        int b = bonus(static_cast<std::ptrdiff_t>(k));
        run_first = b;
        if (j == 0) {
          diag = 16 + 2 * b;
        } else if (k > 0 && h[j - 1][k - 1] != kNo) {
          if (cell[j - 1][k - 1] && !(b >= 8 && b > first[j - 1][k - 1])) {
            b = std::max({b, 4, first[j - 1][k - 1]});
            run_first = first[j - 1][k - 1];
          }
          diag = h[j - 1][k - 1] + 16 + b;
        }
      }
      if (diag != kNo && diag >= left) {
        h[j][k] = diag;
        cell[j][k] = true;
        first[j][k] = run_first;
      } else {
        h[j][k] = left;
      }
    }
  }
  std::optional<int> best;
  for (std::size_t k = 0; k < n; ++k) {
    if (m > 0 && cell[m - 1][k]) best = std::max(best.value_or(0), h[m - 1][k]);
  }
  return best;
}

// Scores a fuzzy word (lower case, no white space) in `text`, as ASCII or,
// when `wide`, through the path for other scripts (an x of the text becomes
// an e with an accent, which the needle's e matches), and compares with the
// plain table: with a floor a score that reaches it is exact, one that does
// not stays below it, and the bound reported is never below the exact
// score. Whether the word matched.
bool agrees_with_plain_table(Matcher& matcher, std::string lowered, const std::string& text, bool wide) {
  std::optional<int> expected = reference_fuzzy(lowered, text);
  std::string haystack = text;
  if (wide) {
    haystack.clear();
    for (const char c : text) haystack += c == 'x' ? std::string("\u00e9") : std::string(1, c);
    std::string plain = text;
    std::replace(plain.begin(), plain.end(), 'x', 'e');
    std::replace(lowered.begin(), lowered.end(), 'x', 'e');
    expected = reference_fuzzy(lowered, plain);
  }
  const Pattern pattern = Pattern::parse(lowered);
  const std::optional<std::uint32_t> exact = matcher.score(pattern, haystack);
  EXPECT_EQ(exact.has_value(), expected.has_value()) << lowered << " in '" << haystack << "'";
  if (!exact || !expected) return false;
  EXPECT_EQ(static_cast<int>(*exact), *expected) << lowered << " in '" << haystack << "'";
  for (const std::uint32_t floor : {*exact / 2, *exact, *exact + 1, *exact + 20, *exact + 200}) {
    std::uint32_t bound = 0;
    const std::optional<std::uint32_t> scored = matcher.score(pattern, haystack, floor, &bound);
    EXPECT_TRUE(scored) << lowered << " in '" << haystack << "' floor " << floor;
    if (!scored) continue;
    if (floor <= *exact) EXPECT_EQ(*scored, *exact) << lowered << " in '" << haystack << "' floor " << floor;
    else EXPECT_LT(*scored, floor) << lowered << " in '" << haystack << "' floor " << floor;
    EXPECT_GE(bound, *exact) << lowered << " in '" << haystack << "' floor " << floor;
  }
  return true;
}

std::string lower_ascii(const std::string& s) {
  std::string out;
  for (const char c : s) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

}  // namespace

// Random texts of few letters, case, digits, white space and punctuation,
// where runs, gaps and word starts crowd together: the matcher agrees with
// the plain table, and with a floor a score that reaches it is exact, one
// that does not stays below it, and the bound it reports is never below
// the exact score.
TEST(Matcher, AlignmentAgreesWithThePlainTable) {
  std::mt19937 random(7);
  const std::string letters = "abcaAB1 -/_xbcab";
  const std::string needle_letters = "abc1x-";
  const auto pick = [&](const std::string& from, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += from[random() % from.size()];
    return s;
  };
  Matcher matcher;
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = pick(letters, 1 + random() % 60);
    std::string needle = pick(needle_letters, 1 + random() % 7);
    if (round % 5 == 0) needle = text.substr(random() % text.size(), 1 + random() % 6);  // a piece of the text
    const std::string lowered = lower_ascii(needle);
    if (lowered.find(' ') != std::string::npos || lowered.empty()) continue;
    // The letters hold no operator: one fuzzy word.
    compared += agrees_with_plain_table(matcher, lowered, text, round % 3 == 0) ? 1 : 0;
    if (HasFailure()) return;
  }
  EXPECT_GT(compared, 1000);
}

// The same for needles of every length up to 20 characters (those of 4 to
// 16 are aligned a text position at a time, the lanes of one or two vector
// registers side by side; the others row by row), in texts up to 200
// characters long, half of them letters the text holds in order.
TEST(Matcher, LongNeedlesAgreeWithThePlainTable) {
  std::mt19937 random(11);
  const std::string letters = "abcaAB1 -/_xbcabeEdd  :";
  const std::string needle_letters = "abc1x-de";
  Matcher matcher;
  std::vector<int> compared(21, 0);
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    for (std::size_t i = 0, n = 1 + random() % 200; i < n; ++i) text += letters[random() % letters.size()];
    const std::size_t length = 1 + random() % 20;
    std::string needle;
    if (round % 2 == 0) {
      for (std::size_t i = 0; i < text.size() && needle.size() < length; ++i) {
        if (random() % 3 == 0 && text[i] != ' ') needle += text[i];
      }
    } else {
      for (std::size_t i = 0; i < length; ++i) needle += needle_letters[random() % needle_letters.size()];
    }
    if (needle.empty()) continue;
    if (agrees_with_plain_table(matcher, lower_ascii(needle), text, round % 3 == 0)) ++compared[needle.size()];
    if (HasFailure()) return;
  }
  for (std::size_t length = 1; length <= 20; ++length) EXPECT_GT(compared[length], 30) << length;
}
