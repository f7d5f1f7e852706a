/*
 * Builds a reproducible, synthetic clipboard history for benchmarks from a single seeded Mersenne
 * Twister. `clips` and `clips_of` call `clip` for each id. `clip` draws times, a kind (picture,
 * file list or text) and optional flags, and gets its texts from `text`. `text` picks one of five
 * styles and builds it from fixed word lists through `pick`, `code_line`, `url`, `shell_line` and
 * `path`. Every helper draws from the same `rng_`, so output depends on both the seed and the
 * exact order of calls.
 */
#pragma once
// A deterministic history as people build it: 10 B to 4 KiB texts (mean
// about 520 B) of prose, code, web addresses and shell lines, 16 % in
// Cyrillic, CJK, Korean or accented Latin; 85 % with a source application;
// some pinned, collected or expiring; a few pictures, file lists and secrets.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kelo/core/model.hpp"

namespace kelo::bench {

// Fixed instant in milliseconds that all clip times count from, so output never depends on the
// real clock.
inline constexpr std::int64_t kRealisticNow = 1'798'761'600'000;

class RealisticHistory {
 public:
  explicit RealisticHistory(std::uint32_t seed) : rng_(seed) {}

  // Clip ids are 1..count, newest use first.
  std::vector<core::Clip> clips(std::size_t count) {
    std::vector<core::Clip> out;
    out.reserve(count);
    // Ids start at 1 because `clip` multiplies the id into `used_at`; id 0 would be used exactly
    // at `kRealisticNow`.
    for (std::size_t i = 0; i < count; ++i) out.push_back(clip(static_cast<std::int64_t>(i) + 1));
    return out;
  }

  // The same history around given texts: clip i holds texts[i] unless it is
  // one of the few pictures or file lists.
  std::vector<core::Clip> clips_of(const std::vector<std::string>& texts) {
    std::vector<core::Clip> out;
    out.reserve(texts.size());
    // `texts[i]` is passed by pointer and copied only when clip i becomes a text clip.
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(clip(static_cast<std::int64_t>(i) + 1, &texts[i]));
    return out;
  }

  core::Clip clip(std::int64_t id, const std::string* given = nullptr) {
    core::Clip clip;
    clip.id = id;
    // Each id is 37 s older than the one before: id 1 is used at `kRealisticNow` - 37'000, id 2 at
    // - 74'000.
    clip.used_at = kRealisticNow - id * 37'000;
    // Created 0 to 999 whole minutes before last use, so `created_at` never follows `used_at`.
    clip.created_at = clip.used_at - static_cast<std::int64_t>(below(1000)) * 60'000;
    // Out of 1000: 0..9 gives a picture (1 %), 10..29 a file list (2 %), the rest text (97 %).
    const std::size_t kind = below(1000);
    if (kind < 10) {
      // The two bytes come from the id's low 16 bits, so pictures with different ids differ there.
      clip.image = core::ImageInfo{{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)}, 1280, 720, 90'000};
    } else if (kind < 30) {
      for (std::size_t f = 0, n = 1 + below(5); f < n; ++f) clip.files.push_back(path());
    } else {
      // `length()` is drawn only when no text is given, so `clips_of` and `clips` with the same
      // seed diverge from the first text clip on.
      clip.text = given ? *given : text(length());
    }
    // The four flags are drawn independently, in this order, for every clip whatever its kind.
    if (chance(0.85)) clip.source_app = std::string(pick(kApps));
    if (chance(0.03)) clip.pinned = true;
    if (chance(0.05)) clip.collection = 1 + static_cast<std::int64_t>(below(6));
    // Expiry falls 1 to 48 whole hours after `kRealisticNow`, so it is always in the future.
    if (chance(0.04)) clip.expires_at = kRealisticNow + static_cast<std::int64_t>(1 + below(48)) * 3'600'000;
    return clip;
  }

  // A text of about `bytes` bytes (at least 10).
  std::string text(std::size_t bytes) {
    // Out of 100: 16 foreign words, 34 prose, 25 code, 13 web addresses, 12 shell lines.
    const std::size_t kind = below(100);
    std::string out;
    if (kind < 16) {
      const auto& words = kForeign[below(kForeign.size())];
      while (out.size() < bytes) {
        if (!out.empty()) out += chance(0.1) ? ". " : " ";
        out += words[below(words.size())];
      }
    } else if (kind < 50) {
      while (out.size() < bytes) {
        if (!out.empty()) out += chance(0.08) ? ".\n" : (chance(0.1) ? ", " : " ");
        std::string w(pick(kWords));
        // Subtracting 32 upper-cases an ASCII lowercase first letter ("team" becomes "Team"); any
        // other letter is left as is.
        if (chance(0.05)) w[0] = static_cast<char>(w[0] - 32 * (w[0] >= 'a' && w[0] <= 'z'));
        out += w;
      }
    } else if (kind < 75) {
      while (out.size() < bytes) out += code_line();
    } else if (kind < 88) {
      // Starts with one address so the separator goes only between addresses.
      out = url();
      while (out.size() < bytes) out += (chance(0.5) ? "\n" : " ") + url();
    } else {
      while (out.size() < bytes) {
        if (!out.empty()) out += '\n';
        out += shell_line();
      }
    }
    // Cut on a character boundary.
    std::size_t cut = std::min(out.size(), std::max<std::size_t>(bytes, 10));
    while (cut < out.size() && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) ++cut;
    // The cut is moved past UTF-8 continuation bytes (10xxxxxx), so a multibyte character is never
    // split and a text can run up to three bytes over its target.
    out.resize(cut);
    return out;
  }

  // `n` must be at least 1; `below(1)` always yields 0.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // Public so that callers draw from the same stream as the history.
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

 private:
  // Exponential around 520 B, clamped to 10 B .. 4 KiB.
  std::size_t length() {
    const double x = std::exponential_distribution<double>(1.0 / 530.0)(rng_);
    // The rate 1/530 gives a mean of 530 before the clamp; a draw of 3.7 becomes 10, and one of
    // 9000 becomes 4096.
    return std::clamp<std::size_t>(static_cast<std::size_t>(x), 10, 4096);
  }

  std::string path() {
    // For example "/home/user/notes/draft-42.pdf".
    return "/home/user/" + std::string(pick(kWords)) + "/" + std::string(pick(kWords)) + "-" + std::to_string(below(100)) +
           std::string(pick(kExtensions));
  }

  std::string url() {
    // Four in ten addresses get a query id from 0 to 99999.
    return std::string(pick(kSchemes)) + std::string(pick(kHosts)) + "/" + std::string(pick(kWords)) + "/" +
           std::string(pick(kWords)) + (chance(0.4) ? "?id=" + std::to_string(below(100000)) : "");
  }

  std::string code_line() {
    const std::string a(pick(kIdentifiers));
    const std::string b(pick(kIdentifiers));
    // Five equally likely forms; the fifth is a closing brace.
    switch (below(5)) {
      case 0: return "  const auto " + a + " = " + b + "(" + std::string(pick(kWords)) + ");\n";
      case 1: return "  if (" + a + " != nullptr) return " + b + "->" + std::string(pick(kWords)) + ";\n";
      case 2: return "fn " + a + "(" + b + ": &str) -> Result<()> {\n";
      case 3: return "    " + a + "." + b + "(" + std::to_string(below(1000)) + ")\n";
      default: return "}\n";
    }
  }

  std::string shell_line() {
    switch (below(4)) {
      case 0: return "git " + std::string(pick(kGit)) + " " + std::string(pick(kWords));
      case 1: return "sudo apt-get install " + std::string(pick(kWords)) + "-" + std::string(pick(kWords));
      case 2: return "cd " + path() + " && make -j8";
      default: return "grep -rn \"" + std::string(pick(kIdentifiers)) + "\" src/ | less";
    }
  }

  // Works for both the fixed arrays and the vectors of `kForeign`; `list` must not be empty.
  template <class List>
  std::string_view pick(const List& list) {
    return list[below(list.size())];
  }

  // The array size must equal the number of words; a smaller count of initialisers would leave
  // empty entries that `pick` could return.
  static constexpr std::array<std::string_view, 72> kWords{
      "the", "and", "for", "with", "from", "about", "please", "thanks", "report", "meeting", "invoice", "project",
      "config", "server", "deploy", "budget", "summary", "draft", "release", "notes", "monday", "customer",
      "account", "address", "printer", "update", "kernel", "module", "request", "review", "schedule", "would",
      "could", "should", "there", "their", "which", "people", "because", "before", "after", "between",
      "important", "question", "answer", "problem", "solution", "document", "version", "support", "network",
      "database", "history", "clipboard", "window", "language", "morning", "evening", "tomorrow", "yesterday",
      "quarterly", "results", "team", "office", "travel", "booking", "flight", "hotel", "dinner", "weekend"};
  static constexpr std::array<std::string_view, 16> kIdentifiers{
      "value", "result", "buffer", "count", "index", "config", "handle", "request", "response", "parser",
      "token", "session", "writer", "reader", "context", "options"};
  static constexpr std::array<std::string_view, 8> kApps{
      "firefox", "chrome", "Code", "slack", "thunderbird", "gnome-terminal", "libreoffice", "nautilus"};
  static constexpr std::array<std::string_view, 5> kExtensions{".pdf", ".txt", ".png", ".docx", ".tar.gz"};
  static constexpr std::array<std::string_view, 2> kSchemes{"https://", "http://"};
  static constexpr std::array<std::string_view, 6> kHosts{"example.com", "docs.example.org", "github.com",
                                                          "news.example.net", "mail.example.com", "wiki.example.org"};
  static constexpr std::array<std::string_view, 6> kGit{"checkout", "commit -m", "push origin", "log --oneline",
                                                        "rebase -i", "status"};
  // Vectors because the four groups differ in length; they are not constexpr, hence inline static
  // const.
  inline static const std::array<std::vector<std::string_view>, 4> kForeign{{
      {"\u043f\u0440\u0438\u0432\u0435\u0442", "\u043c\u0438\u0440", "\u043e\u0442\u0447\u0451\u0442",
       "\u0432\u0441\u0442\u0440\u0435\u0447\u0430", "\u0437\u0430\u0432\u0442\u0440\u0430",
       "\u041c\u043e\u0441\u043a\u0432\u0430", "\u0441\u0435\u0440\u0432\u0435\u0440", "\u0434\u0430\u043d\u043d\u044b\u0435"},
      {"\u4e2d\u6587", "\u65e5\u672c\u8a9e", "\u6771\u4eac", "\u4f1a\u8b70", "\u5831\u544a\u66f8",
       "\u3053\u3093\u306b\u3061\u306f", "\u30c7\u30fc\u30bf", "\u660e\u65e5"},
      {"\uc548\ub155\ud558\uc138\uc694", "\ud68c\uc758", "\ubcf4\uace0\uc11c", "\uc11c\uc6b8", "\ub0b4\uc77c",
       "\ub370\uc774\ud130", "\uac10\uc0ac\ud569\ub2c8\ub2e4"},
      {"caf\u00e9", "cr\u00e8me", "na\u00efve", "\u00fcber", "Stra\u00dfe", "Gr\u00fc\u00dfe", "se\u00f1or",
       "\u0142\u00f3d\u017a", "K\u00f8benhavn", "r\u00e9union", "fa\u00e7ade", "the", "and", "report", "meeting"},
  }};

  // The same seed and call order reproduce the same history with a given standard library, since
  // distribution results may differ between libraries.
  std::mt19937 rng_;
};

}  // namespace kelo::bench
