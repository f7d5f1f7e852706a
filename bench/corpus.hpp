/*
 * Generates the benchmarks' text from a seeded Mersenne Twister, so the same seed and the same
 * order of calls always give the same output. Every random choice goes through below or chance on
 * the single generator rng_, so any call shifts what later calls return. word makes one token,
 * line joins tokens with spaces or line feeds, and long_text joins 12-word lines until a byte
 * count is reached.
 */
#pragma once
// Deterministic text for the benchmarks: words, paths, addresses, code and
// non-ASCII text (accented Latin, Cyrillic, CJK, emoji).

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace kelo::bench {

class Corpus {
 public:
  explicit Corpus(std::uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1: below(10) yields 0 to 9. Callers pass n of at least 1.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::string word(bool non_ascii) {
    // With non_ascii set, about 30% of words come from kForeign. Otherwise below(10) makes each of
    // cases 0, 1 and 2 about 10% (a path, a URL, a call such as "main_test(42)") and a plain word
    // the remaining 70%.
    if (non_ascii && chance(0.3)) return std::string(pick(kForeign));
    switch (below(10)) {
      case 0: return "/home/" + std::string(pick(kWords)) + "/" + std::string(pick(kWords)) + ".txt";
      case 1: return "https://" + std::string(pick(kWords)) + ".example.com/" + std::string(pick(kWords));
      case 2: return std::string(pick(kWords)) + "_" + std::string(pick(kWords)) + "(" + std::to_string(below(100)) + ")";
      default: return std::string(pick(kWords));
    }
  }

  // About `words` words separated by spaces or, now and then, line feeds.
  std::string line(std::size_t words, bool non_ascii) {
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
      // Each word but the first gets a separator, a line feed about 5% of the time.
      if (i > 0) out += chance(0.05) ? '\n' : ' ';
      out += word(non_ascii);
    }
    return out;
  }

  // A text of at least `bytes` bytes.
  std::string long_text(std::size_t bytes, bool non_ascii) {
    std::string out;
    // Whole lines are appended, so the result can exceed `bytes` by up to one line. With bytes of
    // 0 the string stays empty.
    while (out.size() < bytes) {
      out += line(12, non_ascii);
      out += '\n';
    }
    return out;
  }

 private:
  template <std::size_t N>
  std::string_view pick(const std::array<std::string_view, N>& list) {
    return list[below(N)];
  }

  static constexpr std::array<std::string_view, 64> kWords{
      "report",   "meeting",  "invoice", "project", "config",  "server",   "deploy",  "budget",
      "summary",  "draft",    "release", "notes",   "monday",  "customer", "account", "password",
      "address",  "printer",  "update",  "kernel",  "module",  "request",  "review",  "schedule",
      "the",      "and",      "for",     "with",    "from",    "about",    "please",  "thanks",
      "src",      "main",     "build",   "test",    "docs",    "index",    "value",   "error",
      "function", "return",   "struct",  "import",  "export",  "const",    "string",  "vector",
      "Berlin",   "London",   "Paris",   "Tokyo",   "Alice",   "Bob",      "Carol",   "Dave",
      "q3",       "2024",     "v1.2.3",  "TODO",    "FIXME",   "README",   "Makefile", "JSON"};
  // Some entries join several code points into one visible character, so their byte and character
  // counts differ.
  static constexpr std::array<std::string_view, 16> kForeign{
      "caf\u00e9",       "cr\u00e8me",       "na\u00efve",       "\u00fcber",
      "Stra\u00dfe",     "Gr\u00fc\u00dfe",  "se\u00f1or",       "ni\u00f1o",
      "\u043f\u0440\u0438\u0432\u0435\u0442", "\u043c\u0438\u0440",   "\u4e2d\u6587",     "\u65e5\u672c\u8a9e",
      "\U0001F44D\U0001F3FD", "\U0001F1E9\U0001F1EA", "e\u0301t\u00e9", "\u0627\u0644\u0639\u0631\u0628\u064a\u0629"};

  std::mt19937 rng_;
};

}  // namespace kelo::bench
