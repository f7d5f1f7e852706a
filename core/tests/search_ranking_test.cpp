// The ranking of searches over real text (pieces of manual pages in a dozen
// languages, documents, headers, web addresses and shell lines, in
// fixtures/real_clips.json) stays what it was when search_ranking.txt was
// written: the search may only get faster. The table covers each kind of
// word, case, accents, other scripts and the filter words; words typed
// letter by letter must list what the same text searched afresh lists.
// KELO_WRITE_SEARCH_RANKING=<path> writes the expected rankings anew.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kelo/core/search.hpp"
#include "kelo/core/text.hpp"

using namespace kelo::core;

namespace {

constexpr std::int64_t kRankingNow = 1'798'761'600'000;

std::vector<std::string> fixture_texts() {
  std::ifstream in(std::string(KELO_CORE_FIXTURES) + "/real_clips.json");
  return nlohmann::json::parse(in).get<std::vector<std::string>>();
}

// Every kind of clip and filter the search reads, at fixed places.
std::unique_ptr<History> real_history() {
  static const std::vector<std::string> texts = fixture_texts();
  static const char* const kApps[] = {"Firefox", "code", "GNOME Terminal", "Thunderbird", "Slack"};
  auto history = std::make_unique<History>();
  history->collections = {{1, "Work Items", "#336699", 0}, {2, "Recipes", "#336699", 1}, {3, "work log", "#336699", 2}};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Clip clip;
    clip.id = static_cast<std::int64_t>(i) + 1;
    clip.text = texts[i];
    // Runs of equal use times: ties are ordered by list position.
    clip.used_at = clip.created_at = kRankingNow - static_cast<std::int64_t>(i / 3) * 1000;
    if (i % 4 != 0) clip.source_app = kApps[i % 5];
    if (i % 17 == 0) clip.pinned = true;
    if (i % 13 == 0) clip.collection = static_cast<std::int64_t>(1 + i % 3);
    if (i % 29 == 0) clip.expires_at = kRankingNow + (i % 58 == 0 ? -1 : 1) * 60'000;
    if (i % 61 == 0) {
      clip.id = -clip.id;
      clip.secret = static_cast<SecretKind>(i % 11);
    }
    if (i % 97 == 0) {
      clip.text.clear();
      clip.image = ImageInfo{{static_cast<std::uint8_t>(i)}, 640, 480, 1000};
    }
    if (i % 89 == 0) {
      clip.text.clear();
      clip.files = std::vector<std::string>{"/usr/share/doc/readme.txt", "/home/user/Fotos/\u00fcbersicht.png"};
    }
    history->clips.push_back(std::move(clip));
  }
  // One text past the haystack's 10 000 characters, and a clip appended
  // after the rest that was used most recently.
  Clip joined;
  joined.id = 100'000;
  for (std::size_t i = 0; joined.text.size() < 30'000; ++i) joined.text += texts[i] + "\n";
  joined.used_at = joined.created_at = kRankingNow - 5'000;
  history->clips.push_back(std::move(joined));
  Clip newest;
  newest.id = 100'001;
  newest.text = "register the file descriptor \u00fcber the system";
  newest.used_at = newest.created_at = kRankingNow;
  history->clips.push_back(std::move(newest));
  return history;
}

const std::vector<std::string> kQueries = {
    // letters, words, several words, scattered letters
    "e", "E", "q", "x", "7", "register", "Register", "REGISTER", "function", "file", "the",
    "open file descriptor", "return value of", "int main", "malloc free", "the the the",
    "eaoitnrs", "fnctnrtn", "rgstr", "abcdefghijklmnop",
    // accents, case and other scripts
    "\u00fcber", "\u00dcber", "uber", "syst\u00e8me", "systeme", "stra\u00dfe", "strasse", "\u00e9",
    "\u0444\u0430\u0439\u043b", "\u0424\u0430\u0439\u043b", "\u30d5\u30a1\u30a4\u30eb", "\u6587\u4ef6",
    "\u65e5\u672c", "\u0434\u043b\u044f", "Verzeichnis", "fichier", "ni\u00f1o",
    // code, addresses and shell
    "std::vector", "size_t", "#include", "/usr/bin", "--help", "https://github.com", "git commit",
    "apt-get install", "printf(",
    // the word operators
    "^the", "^#", "'option", "!the option", "error$", "'printf($", "^file$", "the !a", "\\^x", "'",
    // filter words
    "a:firefox", "a:code function", "A:gnome term", "p:", "p:file", "s:", "s:key", "s:aws", "i:", "i:bild",
    "f:", "f:doc", "u:", "u:github", "in:work", "in:work register", "#recipes", "#work", "#nothing here",
    "in:nothing", "#", "p: f:", "secret", "password", "image", "datei",
};

// Words typed letter by letter; every prefix is also in the table above.
const std::vector<std::string> kTyped = {"register", "eaoitnrs", "\u00fcber", "\u0444\u0430\u0439\u043b",
                                         "open file", "std::vector", "a:firefox fun", "!the option"};

struct Searched {
  std::string scope;
  std::string query;
};

std::vector<Searched> all_searches() {
  std::vector<Searched> out;
  for (const std::string& q : kQueries) out.push_back({"all", q});
  for (const std::string& word : kTyped) {
    for (std::size_t pos = 0; pos < word.size();) {
      (void)next_char(word, pos);
      out.push_back({"all", word.substr(0, pos)});
    }
  }
  for (const std::string q : {"", "e", "register", "the file"}) {
    out.push_back({"pinned", q});
    out.push_back({"collection 1", q});
  }
  return out;
}

Scope scope_of(const std::string& name) {
  if (name == "pinned") return Scope::pinned();
  if (name == "collection 1") return Scope::collection(1);
  return Scope::all();
}

std::string ranking(const std::vector<ClipView>& views) {
  std::string out;
  for (const ClipView& view : views) {
    if (!out.empty()) out += ' ';
    out += std::to_string(view.id);
  }
  return out;
}

std::string key_of(const Searched& s) { return s.scope + "\t" + s.query; }

std::map<std::string, std::string> expected_rankings() {
  std::ifstream in(std::string(KELO_CORE_FIXTURES) + "/search_ranking.txt");
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t second = line.find('\t', line.find('\t') + 1);
    out[line.substr(0, second)] = line.substr(second + 1);
  }
  return out;
}

}  // namespace

TEST(SearchRanking, EveryQueryListsWhatItListedBefore) {
  auto history = real_history();
  const std::vector<Searched> searches = all_searches();
  if (const char* path = std::getenv("KELO_WRITE_SEARCH_RANKING")) {
    std::ofstream out(path);
    for (const Searched& s : searches) {
      history->search_memo = {};
      out << key_of(s) << '\t' << ranking(search_clips(*history, s.query, scope_of(s.scope), kRankingNow)) << '\n';
    }
    GTEST_SKIP() << "wrote " << path;
  }
  const auto expected = expected_rankings();
  ASSERT_FALSE(expected.empty());
  for (const Searched& s : searches) {
    history->search_memo = {};
    const auto found = expected.find(key_of(s));
    ASSERT_NE(found, expected.end()) << s.query;
    EXPECT_EQ(ranking(search_clips(*history, s.query, scope_of(s.scope), kRankingNow)), found->second)
        << "scope " << s.scope << ", query \"" << s.query << "\"";
  }
}

TEST(SearchRanking, TypingLetterByLetterListsWhatASearchAfreshLists) {
  auto history = real_history();
  const auto expected = expected_rankings();
  for (const std::string& word : kTyped) {
    (void)search_clips(*history, "", Scope::all(), kRankingNow);  // the popup opens
    std::string shorter;
    for (std::size_t pos = 0; pos < word.size();) {
      shorter = word.substr(0, pos);
      (void)next_char(word, pos);
      const std::string prefix = word.substr(0, pos);
      EXPECT_EQ(ranking(search_clips(*history, prefix, Scope::all(), kRankingNow)), expected.at("all\t" + prefix))
          << "typed \"" << prefix << "\"";
    }
    // Backspace, then the word again.
    EXPECT_EQ(ranking(search_clips(*history, shorter, Scope::all(), kRankingNow)), expected.at("all\t" + shorter));
    EXPECT_EQ(ranking(search_clips(*history, word, Scope::all(), kRankingNow)), expected.at("all\t" + word));
  }
}

// With a floor the matcher may give a text that cannot reach it any lower
// score, but one that reaches it keeps its exact score; and the quick look
// for the runs that earn the best never misses one.
TEST(SearchRanking, AFloorNeverChangesAScoreThatReachesIt) {
  auto history = real_history();
  // Runs after white space that grapheme clusters hold together with marks,
  // joiners and letters with accents, beside the real texts.
  for (const std::string text : {" \u0301register", "x \u200d\u0301re\u0301gi\u0308ster", "\u3000r\u00e9gister",
                                 "\r\nregister", "a\u0301 \u00fcber", "\U0001F44D\U0001F3FD open file",
                                 "\u0e01\u0e33e std:: fnct"}) {
    Clip clip;
    clip.text = text;
    history->clips.push_back(std::move(clip));
  }
  Matcher exact, floored;
  for (const std::string query : {"e", "register", "regi", "eaoitnrs", "\u00fcber", "open file", "std::", "fnct"}) {
    const Pattern pattern = Pattern::parse(query);
    std::uint32_t most = 0;
    for (const PatternWord& word : pattern.words()) most += best_possible_score(word.needle.size());
    for (const Clip& clip : history->clips) {
      const std::optional<std::uint32_t> score = exact.score(pattern, clip.text);
      if (score && *score >= most) {
        EXPECT_TRUE(floored.may_earn_best(pattern, clip.text)) << query << " in " << clip.text;
      }
      for (const std::uint32_t floor : {16u, 60u, 100u, 130u, 160u, 218u, 400u}) {
        const std::optional<std::uint32_t> with_floor = floored.score(pattern, clip.text, floor);
        ASSERT_EQ(with_floor.has_value(), score.has_value()) << query << " in clip " << clip.id;
        if (!score) continue;
        if (*score >= floor) {
          EXPECT_EQ(*with_floor, *score) << query << " in clip " << clip.id;
        } else {
          EXPECT_LT(*with_floor, floor) << query << " in clip " << clip.id;
        }
      }
    }
  }
}

// The looks for a run after white space pass over plain stretches of a text
// many bytes at a time: a run right after any white space, at any place in
// the stretch and in either case, still earns the best score, in a text of
// ASCII alone and in one with other characters; a word inside another does not.
TEST(SearchRanking, ARunAfterWhiteSpaceIsFoundAnywhereInAStretch) {
  Matcher matcher;
  const Pattern pattern = Pattern::parse("register");
  const std::uint32_t best = best_possible_score(8);
  for (const std::string other : {"", "\u00e9"}) {
    for (std::size_t offset = 0; offset < 40; ++offset) {
      for (const char white : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        for (const std::string word : {"register", "Register", "REGISTER"}) {
          const std::string before = other + std::string(offset, 'x');
          const std::string after = " rgstr " + other;
          const std::string run = before + white + word + after;
          const std::string inside = before + 'q' + word + after;
          const std::string where = "offset " + std::to_string(offset) + ", white " + std::to_string(int{white}) + ", " + word;
          EXPECT_EQ(matcher.score(pattern, run, best), best) << where;
          EXPECT_LT(matcher.score(pattern, inside).value_or(best), best) << where;
          if (!other.empty()) {
            EXPECT_TRUE(matcher.may_earn_best(pattern, run)) << where;
            EXPECT_FALSE(matcher.may_earn_best(pattern, inside)) << where;
          }
        }
      }
    }
  }
}

// A clip's sketch never rules out a text the matcher matches, nor bounds it
// below its score: real texts of every script, and texts where what the
// matcher compares is not the character written (an upper case, a base
// letter under a mark, kana with a voicing mark, a letter read as another).
TEST(SearchRanking, SketchesNeverRuleOutAMatch) {
  std::vector<std::string> texts = fixture_texts();
  for (const char* text : {"\u0424\u0410\u0419\u041b", "\u30d6\u30eb\u30fc", "\u00c9T\u00c9", "\u0141\u00f3d\u017a",
                           "\ud55c\uad6d\uc5b4", "\u6587\u4ef6 \U00020000", "\U0001F44D ok", "\u1E9E", "\u0130stanbul",
                           "\u039f\u0394\u039f\u03a3", "\u212a\u212b", "\u1f00 x", "e\u0301t\u00e9"}) {
    texts.emplace_back(text);
  }
  Matcher matcher;
  for (const std::string query :
       {"\u0444\u0430\u0439\u043b", "\u30d5", "\u30d5\u30eb", "\u00e9t\u00e9", "ete", "\u0142\u00f3d\u017a", "lodz",
        "\ud55c\uad6d", "\u6587", "\U00020000", "\U0001F44D", "\u00df", "ss", "istanbul", "\u03bf\u03b4\u03bf\u03c3",
        "k\u00e5", "\u03b1", "\u00fcber", "\u0444 \u6587", "syst\u00e8me"}) {
    const Pattern pattern = Pattern::parse(query);
    for (const std::string& text : texts) {
      const std::optional<std::uint32_t> score = matcher.score(pattern, text);
      if (!score) continue;
      const std::optional<std::uint32_t> bound = sketch_bound(pattern, sketch_haystack(text));
      ASSERT_TRUE(bound) << query << " in " << text;
      EXPECT_GE(*bound, *score) << query << " in " << text;
    }
  }
}
