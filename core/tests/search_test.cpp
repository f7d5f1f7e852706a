#include "kelo/core/search.hpp"

#include <gtest/gtest.h>

#include <random>

#include "db_fixture.hpp"
#include "kelo/core/store.hpp"

using namespace kelo::core;

namespace {

constexpr std::int64_t kSearchNow = 1'700'000'000'000;

Clip text_clip(std::int64_t id, std::string text, std::int64_t used_at) {
  Clip clip;
  clip.id = id;
  clip.text = std::move(text);
  clip.created_at = used_at;
  clip.used_at = used_at;
  return clip;
}

Collection collection(std::int64_t id, std::string name, std::int64_t position) {
  return {id, std::move(name), "#336699", position};
}

std::vector<std::int64_t> ids(const std::vector<ClipView>& views) {
  std::vector<std::int64_t> out;
  for (const ClipView& view : views) out.push_back(view.id);
  return out;
}

}  // namespace

TEST(SearchQuery, FilterWordsAndFreeWords) {
  struct Case {
    std::string query;
    SearchFilter filter;
  };
  const auto with = [](auto&& set) {
    SearchFilter f;
    set(f);
    return f;
  };
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"s: SECRET: p:", with([](SearchFilter& f) { f.secret = f.pinned = true; })},
      {"p:report", with([](SearchFilter& f) { f.pinned = true, f.text = "report"; })},
      {"IMG:cat F:", with([](SearchFilter& f) { f.image = f.files = true, f.text = "cat"; })},
      {"u:docs Link: url:", with([](SearchFilter& f) { f.link = true, f.text = "docs"; })},
      {"a:", {}},
      {"a:studio code", with([](SearchFilter& f) { f.app = "studio", f.text = "code"; })},
      {"A:Foo app:B\u00c4R a:", with([](SearchFilter& f) { f.app = "b\u00e4r"; })},
      {"in:Work Items", with([](SearchFilter& f) { f.in_name = "work", f.text = "Items"; })},
      {"in:", {}},
      {"https://x.org :x zz:top", with([](SearchFilter& f) { f.text = "https://x.org :x zz:top"; })},
      {"# #a #b:c", with([](SearchFilter& f) { f.tag = "#b:c"; })},
      {"Foo\u3000\u00a0Bar\nbaz", with([](SearchFilter& f) { f.text = "Foo Bar baz"; })},
      {"s:aws", with([](SearchFilter& f) { f.secret = true, f.text = "aws"; })},
      {"p:a:b", with([](SearchFilter& f) { f.pinned = true, f.text = "a:b"; })},
      // at most eight free words; filter words still count after them
      {"1 2 3 4 5 6 7 8 9 10 p:11", with([](SearchFilter& f) { f.pinned = true, f.text = "1 2 3 4 5 6 7 8"; })},
      // at most 256 characters: the filter word past them is not read
      {std::string(255, 'x') + "\u00e9 p:", with([](SearchFilter& f) { f.text = std::string(255, 'x') + "\u00e9"; })},
      {std::string(255, 'x') + " p:", with([](SearchFilter& f) { f.text = std::string(255, 'x'); })},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_search_query(c.query), c.filter) << c.query;
}

TEST(SearchQuery, FoldingDropsWhiteSpaceAndLowerCases) {
  EXPECT_EQ(fold_filter_text("Work Items"), "workitems");
  EXPECT_EQ(fold_filter_text("\u00c4B\tc\u3000"), "\u00e4bc");
  EXPECT_EQ(fold_filter_text("\u0130x"), "i\u0307x");
  EXPECT_TRUE(app_matches("code", "VS Code"));
  EXPECT_TRUE(app_matches("", "anything"));
  EXPECT_FALSE(app_matches("codex", "Code"));
}

TEST(SearchQuery, CollectionsResolveByFoldedPrefix) {
  const std::vector<Collection> collections = {collection(1, "Work Items", 0), collection(2, "Workshop", 1),
                                               collection(3, "Home", 2)};
  struct Case {
    std::string query;
    std::optional<std::int64_t> collection;
    bool no_match;
    std::string text;
  };
  const Case cases[] = {
      {"#work", 1, false, ""},
      {"#WORKI", 1, false, ""},
      {"#works", 2, false, ""},
      {"in:WorkS", 2, false, ""},
      {"#workitems", 1, false, ""},
      {"#holiday", std::nullopt, false, "#holiday"},
      {"foo #holiday", std::nullopt, false, "foo #holiday"},
      {"in:holiday", std::nullopt, true, ""},
      {"in:holiday #home", std::nullopt, true, ""},
      {"in:home #work", 3, false, ""},
      {"#", std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    SearchFilter filter = parse_search_query(c.query);
    resolve_collection_filter(filter, collections);
    EXPECT_EQ(filter.collection, c.collection) << c.query;
    EXPECT_EQ(filter.no_match, c.no_match) << c.query;
    EXPECT_EQ(filter.text, c.text) << c.query;
  }
}

TEST(SearchQuery, ThresholdCountsEveryClusterButWhiteSpace) {
  struct Case {
    std::string text;
    std::uint32_t threshold;
  };
  const Case cases[] = {
      {"", 0},
      {"foo !bar", 112},
      {"\u00e9\u00e9 \u3000x", 48},
      {"\u0926\u0941\u0928\u093f\u092f\u093e", 48},                   // six code points, three clusters
      {"cafe\u0301", 64},                                                 // a decomposed letter
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 16},               // a family: one cluster
      {"\U0001F1E9\U0001F1EA x", 32},                                     // a flag and a letter
  };
  for (const Case& c : cases) EXPECT_EQ(search_threshold(c.text), c.threshold) << c.text;
}

TEST(SearchQuery, FilterWordsFoldLikeCollectionNames) {
  // Full lower case: a final capital sigma becomes the final form, as it
  // does when names are compared.
  EXPECT_EQ(fold_filter_text("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
  EXPECT_EQ(fold_filter_text("\u039f\u0394\u039f\u03a3 X"), "\u03bf\u03b4\u03bf\u03c2x");
  const std::vector<Collection> collections = {collection(1, "\u039f\u0394\u039f\u03a3", 0),
                                               collection(2, "Stra\u00dfe", 1)};
  for (const auto& [query, id] : std::vector<std::pair<std::string, std::int64_t>>{
           {"in:\u03bf\u03b4\u03bf\u03c2", 1}, {"#\u039f\u0394\u039f\u03a3", 1}, {"in:\u03bf\u03b4", 1},
           {"in:STRASSE", 0}, {"in:STRA\u1e9e", 2}}) {
    SearchFilter filter = parse_search_query(query);
    resolve_collection_filter(filter, collections);
    EXPECT_EQ(filter.collection.value_or(0), id) << query;
  }
}

class Search : public ::testing::Test {
 protected:
  std::vector<std::int64_t> found(std::string_view query, Scope scope = Scope::all()) {
    return ids(search_clips(history_, query, scope, kSearchNow));
  }

  Clip& add(Clip clip) {
    history_.mark_changed();
    return history_.clips.emplace_back(std::move(clip));
  }

  History history_;
};

TEST_F(Search, EmptyQueryListsLiveClipsMostRecentlyUsedFirst) {
  add(text_clip(1, "older", 100));
  add(text_clip(2, "tie first", 300));
  add(text_clip(3, "newest", 400));
  add(text_clip(4, "tie second", 300));
  add(text_clip(5, "expired now", 500)).expires_at = kSearchNow;
  add(text_clip(6, "expires later", 50)).expires_at = kSearchNow + 1;
  Clip& pinned = add(text_clip(7, "pinned but expired", 10));
  pinned.pinned = true;
  pinned.expires_at = kSearchNow - 1;
  Clip& kept = add(text_clip(8, "collected but expired", 20));
  kept.collection = 1;
  kept.expires_at = kSearchNow - 1;
  EXPECT_EQ(found(""), (std::vector<std::int64_t>{3, 2, 4, 1, 6, 8, 7}));
  EXPECT_EQ(found("p:"), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(found("", Scope::pinned()), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(found("", Scope::collection(1)), (std::vector<std::int64_t>{8}));
  EXPECT_EQ(found("expired"), (std::vector<std::int64_t>{8, 7}));
}

TEST_F(Search, SecretsAreFoundOnlyByTheirKindsWords) {
  Clip& password = add(text_clip(-1, "hunter2-correct-horse", 10));
  password.secret = SecretKind::Concealed;
  Clip& aws = add(text_clip(-2, "AKIAIOSFODNN7EXAMPLE", 20));
  aws.secret = SecretKind::AwsAccessKey;
  Clip& card = add(text_clip(-3, "4111 1111 1111 1111", 30));
  card.secret = SecretKind::CreditCard;
  card.source_app = "keepassxc";
  add(text_clip(4, "the aws console", 5));

  EXPECT_EQ(found("hunter"), std::vector<std::int64_t>{});
  EXPECT_EQ(found("'AKIAIOSFODNN7"), std::vector<std::int64_t>{});
  EXPECT_EQ(found("password"), std::vector<std::int64_t>{-1});
  EXPECT_EQ(found("passwort"), std::vector<std::int64_t>{-1});
  EXPECT_EQ(found("s:aws"), std::vector<std::int64_t>{-2});
  EXPECT_EQ(found("aws"), (std::vector<std::int64_t>{-2, 4}));
  EXPECT_EQ(found("S:"), (std::vector<std::int64_t>{-3, -2, -1}));
  EXPECT_EQ(found("SECRET:keepass"), std::vector<std::int64_t>{-3});  // by its source application
  EXPECT_EQ(found("kreditkarte"), std::vector<std::int64_t>{-3});

  const std::vector<ClipView> views = search_clips(history_, "password", Scope::all(), kSearchNow);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].kind, ViewKind::Secret);
  EXPECT_EQ(views[0].title.find("hunter"), std::string::npos);
}

// Long texts are classified and counted for their views (on several
// threads the first time, from the cache after), as a view built alone
// would be, and anew once a text changes.
TEST(SearchViews, LongTextsMatchViewsBuiltAlone) {
  History history;
  constexpr std::int64_t kClips = 40;  // enough to be shared out
  for (std::int64_t id = 1; id <= kClips; ++id) {
    std::string text = id % 2 ? "[" : "entry list\n";
    while (text.size() < TextFactsCache::kMinBytes + 100) text += "{\"entry\": " + std::to_string(id) + "},\n";
    text += "{}]";
    history.clips.push_back(text_clip(id, std::move(text), id));
  }
  // Each view as it would be built alone, in the order listed.
  const auto alone = [&](const std::vector<ClipView>& listed) {
    std::vector<ClipView> views;
    for (const ClipView& view : listed) views.push_back(build_clip_view(*history.find_clip(view.id)));
    return views;
  };
  for (int round = 0; round < 2; ++round) {
    const std::vector<ClipView> views = search_clips(history, "entry", Scope::all(), kSearchNow);
    ASSERT_EQ(views.size(), static_cast<std::size_t>(kClips));
    EXPECT_EQ(views, alone(views));
  }
  history.clips[0].text = history.clips[0].text.substr(1);  // no longer JSON
  history.mark_changed();
  const std::vector<ClipView> views = search_clips(history, "entry", Scope::all(), kSearchNow);
  EXPECT_EQ(views, alone(views));
  ASSERT_EQ(views.back().id, 1);
  EXPECT_EQ(views.back().kind, ViewKind::Text);
}

TEST_F(Search, KindFlagsAppsAndScopes) {
  Clip& picture = add(text_clip(1, "", 10));
  picture.image = ImageInfo{{1}, 2, 3, 4};
  Clip& files = add(text_clip(2, "", 20));
  files.files = {"/home/ana/Quarterly report.pdf"};
  add(text_clip(3, "https://example.com/report", 30)).source_app = "firefox";
  Clip& pinned = add(text_clip(4, "weekly report draft", 40));
  pinned.pinned = true;
  pinned.source_app = "Code";
  Clip& link_secret = add(text_clip(-5, "https://user:pw@example.com", 50));
  link_secret.secret = SecretKind::Concealed;
  add(text_clip(6, "notes from vscode", 60)).source_app = "vscode";
  add(text_clip(7, "untitled", 70)).collection = 7;
  Clip& other = add(text_clip(8, "untitled too", 80));
  other.collection = 8;
  history_.collections = {collection(7, "Seven", 0), collection(8, "Other", 1)};

  struct Case {
    std::string query;
    Scope scope;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"i:", Scope::all(), {1}},
      {"image", Scope::all(), {1}},
      {"bild", Scope::all(), {1}},
      {"f:", Scope::all(), {2}},
      {"datei", Scope::all(), {2}},
      {"f:quarterly", Scope::all(), {2}},
      {"i: f:", Scope::all(), {}},
      {"u:", Scope::all(), {3}},
      {"firefox", Scope::all(), {3}},
      {"p:report", Scope::all(), {4}},
      {"report", Scope::pinned(), {4}},
      {"a:code", Scope::all(), {6, 4}},
      {"a:Code notes", Scope::all(), {6}},
      {"a:", Scope::all(), {8, 7, 6, -5, 4, 3, 2, 1}},
      {"#other", Scope::all(), {8}},
      {"#other", Scope::collection(7), {7}},
      {"in:nothing", Scope::collection(7), {}},
      {"", Scope::collection(999), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query, c.scope), c.ids) << c.query;
}

TEST_F(Search, PatternsAndTheThreshold) {
  add(text_clip(1, "foo baz", 10));
  add(text_clip(2, "foo bar", 20));
  add(text_clip(3, "fancy orange ostrich", 30));
  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"foo", {2, 1, 3}},     // equal scores: most recently used first
      {"foo !bar", {}},       // 88 for foo is below 16 x 7
      {"!bar", {}},           // negated words score nothing
      {"!", {}},
      {"^ ' $", {}},
      {"'ostrich", {3}},
      {"fooostrich", {}},
      {"for", {3, 2}},        // scattered; the word start scores best
      {"^foo baz$", {1}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query), c.ids) << c.query;
}

TEST_F(Search, WordsHeldVerbatimAreFoundInLongClipsAndOtherScripts) {
  // Prose whose letters spread the fuzzy window past the alignment budget:
  // the word itself, later on, must still be found.
  std::string prose;
  while (prose.size() < 9000) prose += "The program is free software; you can redistribute it or modify it. ";
  add(text_clip(1, prose + "It is erroneously attributed. Early copy.", 10));
  Clip files = text_clip(2, "", 20);
  for (int i = 0; i < 301; ++i) files.files.push_back("/home/user/projects/notes-" + std::to_string(i) + ".txt");
  files.files[150] = "/home/user/docs/report.pdf";
  add(std::move(files));
  add(text_clip(3, "\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e", 30));
  add(text_clip(4, "caf\u00e9 au lait", 40));
  add(text_clip(5, "us \U0001F468\u200D\U0001F469\u200D\U0001F467 here", 50));
  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"erroneously", {1}},
      {"attributed", {1}},
      {"docs/report", {2}},
      {"\u0926\u0941\u0928\u093f\u092f\u093e", {3}},
      {"cafe\u0301", {4}},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", {5}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query), c.ids) << c.query;
}

TEST_F(Search, OnlyTheFirstTenThousandCharactersAreSearched) {
  std::string text(kHaystackChars - 6, 'x');
  add(text_clip(1, text + " early later", 10));
  add(text_clip(2, "\u00e9" + text + " early later", 20));
  EXPECT_EQ(found("early"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(found("later"), std::vector<std::int64_t>{});
}

TEST_F(Search, AtMostThreeHundredBestFirst) {
  for (std::int64_t i = 1; i <= 500; ++i) add(text_clip(i, "match me", i));
  add(text_clip(501, "xmatchme", 1000));  // most recent, but a worse score
  const std::vector<std::int64_t> listed = found("match");
  ASSERT_EQ(listed.size(), kMaxSearchResults);
  EXPECT_EQ(listed.front(), 500);
  EXPECT_EQ(listed.back(), 201);

  History better;
  for (std::int64_t i = 1; i <= 400; ++i) better.clips.push_back(text_clip(i, "amatch", i));
  better.clips.push_back(text_clip(401, "match", 0));
  const std::vector<ClipView> views = search_clips(better, "match", Scope::all(), kSearchNow);
  ASSERT_EQ(views.size(), kMaxSearchResults);
  EXPECT_EQ(views.front().id, 401);
  EXPECT_EQ(views[1].id, 400);
}

// Typing a query keystroke by keystroke, with the history changing between
// some keystrokes, lists exactly what a search from scratch lists.
TEST(SearchWhileTyping, NarrowedSearchesEqualFullSearches) {
  std::mt19937 rng(20261214);
  const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<std::string> pieces = {"a", "b", "c", " ", "/", "\u00e9", "E", "ab", "ba", "e\u0301", "\u0142",
                                           "-", "$", "!", "'", "\n", "cab", "B"};
  const std::vector<std::string> keys = {"a", "b", "c", "a", "b", "c", "e", " ", "!", "^", "'", "$", "\\",
                                         "\u00e9", "E", "\u0142", "#", "p:", "ab"};
  const auto random_text = [&] {
    std::string text;
    for (std::size_t i = 0, n = below(12); i < n; ++i) text += pieces[below(pieces.size())];
    return text;
  };
  std::int64_t next_id = 1;
  const auto random_clip = [&](std::int64_t now) {
    Clip clip = text_clip(next_id++, random_text(), now - static_cast<std::int64_t>(below(50)));
    switch (below(12)) {
      case 0: clip.files = {"/x/" + random_text(), "/y/ab"}; clip.text.clear(); break;
      case 1: clip.secret = SecretKind::Jwt; break;
      case 2: clip.image = ImageInfo{}; clip.text.clear(); break;
      default: break;
    }
    if (below(4) == 0) clip.source_app = below(2) ? "Code" : "b\u00e9c";
    clip.pinned = below(6) == 0;
    if (below(5) == 0) clip.collection = 1 + static_cast<std::int64_t>(below(2));
    if (below(5) == 0) clip.expires_at = now + static_cast<std::int64_t>(below(6));
    return clip;
  };

  for (int round = 0; round < 400; ++round) {
    std::int64_t now = kSearchNow;
    History cached;
    cached.collections = {collection(1, "Abc", 0), collection(2, "\u00c9b", 1)};
    for (std::size_t i = 0, n = 10 + below(50); i < n; ++i) cached.clips.push_back(random_clip(now));
    const Scope scope = below(4) == 0 ? Scope::pinned() : below(4) == 0 ? Scope::collection(1) : Scope::all();
    std::string typed;
    for (std::size_t k = 0, n = 1 + below(9); k < n; ++k) {
      typed += keys[below(keys.size())];
      if (below(2) == 0) {  // the history changes mid-typing
        switch (below(9)) {
          case 0: cached.clips.push_back(random_clip(now)); break;
          case 1: if (!cached.clips.empty()) cached.clips.erase(cached.clips.begin() + static_cast<std::ptrdiff_t>(below(cached.clips.size()))); break;
          case 2: if (!cached.clips.empty()) cached.clips[below(cached.clips.size())].pinned ^= true; break;
          case 3: if (!cached.clips.empty()) cached.clips[below(cached.clips.size())].text = random_text(); break;
          case 4: if (!cached.clips.empty()) cached.clips[below(cached.clips.size())].used_at = now + 100; break;
          case 5: if (!cached.clips.empty()) cached.clips[below(cached.clips.size())].collection = 2; break;
          case 6: if (!cached.clips.empty()) cached.clips[below(cached.clips.size())].text += keys[below(6)]; break;
          case 7: if (!cached.clips.empty()) cached.clips[below(cached.clips.size())].expires_at = now; break;
          default: now += static_cast<std::int64_t>(below(4)); break;
        }
        cached.mark_changed();  // also when only the time moved: a mark too many costs a check
      }
      const std::vector<ClipView> narrowed = search_clips(cached, typed, scope, now);
      History fresh;
      fresh.collections = cached.collections;
      fresh.clips = cached.clips;
      ASSERT_EQ(narrowed, search_clips(fresh, typed, scope, now)) << "round " << round << ": " << typed;
    }
  }
}

// In a long list the next keystroke still sees a change anywhere in it.
TEST(SearchWhileTyping, ALongListChangedAnywhereIsWalkedAgain) {
  History history;
  for (std::int64_t id = 1; id <= 20000; ++id) history.clips.push_back(text_clip(id, "note " + std::to_string(id), id));
  const std::size_t changed[] = {0, 4095, 4096, 12345, 19999};
  for (const std::size_t position : changed) {
    EXPECT_EQ(ids(search_clips(history, "x", Scope::all(), kSearchNow)), std::vector<std::int64_t>{});
    history.clips[position].text = "xylophone";  // matches now, and only now
    history.mark_changed();
    EXPECT_EQ(ids(search_clips(history, "xy", Scope::all(), kSearchNow)), std::vector<std::int64_t>{history.clips[position].id})
        << position;
    history.clips[position].text = "note again";
    history.mark_changed();
  }
}

// The warm-up works out the sketches a few clips at a time, and changes
// and searches come between its steps: in the middle of a piece, between
// pieces, after a pass. Every search lists what a search afresh lists, and
// once the warm-up says it is done its sketches are those worked out afresh.
TEST(SearchWarmUp, StepsBetweenChangesAndSearches) {
  std::mt19937 rng(36);
  const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<std::string> words = {"report", "alpha", "\u00fcber", "\u0444\u0430\u0439\u043b", "note", "x-ray", "42"};
  const auto random_text = [&] {
    std::string text = words[below(words.size())];
    for (std::size_t i = 0, n = below(4); i < n; ++i) text += " " + words[below(words.size())];
    return text;
  };
  const std::vector<std::string> queries = {"rep", "zebra", "\u00fcb", "\u0444\u0430", "nt", "zq", "x r 4"};
  History history;
  std::int64_t next_id = 1;
  for (; next_id <= 9000; ++next_id) history.clips.push_back(text_clip(next_id, random_text(), next_id));
  const auto afresh = [&](const std::string& query) {
    History fresh;
    fresh.clips = history.clips;
    return search_clips(fresh, query, Scope::all(), kSearchNow);
  };
  for (int round = 0; round < 120; ++round) {
    const std::size_t at = below(history.clips.size());
    switch (below(6)) {
      case 0:
      case 1: (void)warm_search_index(history, 1 + below(400'000)); break;
      case 2: history.clips[at].text = "zebra quartz " + std::to_string(round); history.mark_changed(); break;
      case 3: history.clips.erase(history.clips.begin() + static_cast<std::ptrdiff_t>(at)); history.mark_changed(); break;
      case 4: {
        const std::int64_t id = next_id++;
        history.clips.push_back(text_clip(id, "zebra " + random_text(), id));
        history.mark_changed();
        break;
      }
      default: {
        const std::string& query = queries[below(queries.size())];
        ASSERT_EQ(search_clips(history, query, Scope::all(), kSearchNow), afresh(query)) << "round " << round << ": " << query;
      }
    }
  }
  while (warm_search_index(history, 1 + below(400'000))) {
  }
  EXPECT_EQ(history.search_index.current_at, history.changes);
  History fresh;
  fresh.clips = history.clips;
  (void)search_clips(fresh, "zq", Scope::all(), kSearchNow);
  EXPECT_TRUE(history.search_index.sketches == fresh.search_index.sketches);
  EXPECT_EQ(search_clips(history, "zq", Scope::all(), kSearchNow), afresh("zq"));
}

// An empty list is a normal state, whenever it comes: at the opening (a
// start that removed every clip), in the middle of a piece, after a pass.
// The warm-up finds it current, and searches list nothing.
TEST(SearchWarmUp, AnEmptyListIsCurrentAtOnce) {
  const struct {
    const char* name;
    std::size_t clips;       // before the list is emptied
    std::size_t warm_bytes;  // worked out before it is emptied (0: nothing)
  } cases[] = {
      {"emptied before anything", 0, 0},
      {"in the middle of the first piece", 5000, 2'000},
      {"in the middle of the second piece", 5000, 350'000},
      {"after the whole list", 5000, SIZE_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History history;
    for (std::size_t i = 0; i < c.clips; ++i) {
      const auto id = static_cast<std::int64_t>(i + 1);
      history.clips.push_back(text_clip(id, "note " + std::to_string(i), id));
    }
    history.mark_changed();
    if (c.warm_bytes > 0) (void)warm_search_index(history, c.warm_bytes);
    history.clips.clear();
    history.mark_changed();  // the change that emptied it, as a start or a clearing marks it
    EXPECT_FALSE(warm_search_index(history));
    EXPECT_EQ(history.search_index.current_at, history.changes);
    EXPECT_TRUE(history.search_index.sketches.empty());
    EXPECT_TRUE(search_clips(history, "note", Scope::all(), kSearchNow).empty());
    EXPECT_TRUE(search_clips(history, "", Scope::all(), kSearchNow).empty());
    history.clips.push_back(text_clip(1, "note again", 1));  // and it fills again
    history.mark_changed();
    while (warm_search_index(history)) {
    }
    EXPECT_EQ(ids(search_clips(history, "note", Scope::all(), kSearchNow)), std::vector<std::int64_t>{1});
  }
}

// More than 300 clips tie at the best score a word can earn (the word
// whole after white space): the most recently used are listed, wherever
// they stand in the list, and however the walk is shared out.
TEST(SearchWhileTyping, TiesAtTheBestScoreGoByUse) {
  History history;
  // Enough that every share of the walk holds 300 of them.
  constexpr std::int64_t kClips = 20000;
  for (std::int64_t id = 1; id <= kClips; ++id) history.clips.push_back(text_clip(id, "a report", id));
  std::vector<std::int64_t> newest;
  for (std::int64_t id = kClips; id > kClips - 300; --id) newest.push_back(id);
  for (const std::string query : {"r", "report", "a r", "'rep"}) {
    history.search_memo = {};
    EXPECT_EQ(ids(search_clips(history, query, Scope::all(), kSearchNow)), newest) << query;
  }
}

// With more than 300 matches the walk skips the alignment of clips that
// cannot reach the 300th best score; the list is still the best 300 of a
// plain scoring of every clip.
TEST(SearchWhileTyping, TheBestThreeHundredOfManyNearTies) {
  std::mt19937 rng(7);
  const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::vector<std::string> pieces = {"report", "repor t", "xreport", "r e p o r t", "Reports", "port", "re",
                                           " ", "-", "po rt", "x"};
  History history;
  for (std::int64_t id = 1; id <= 900; ++id) {
    std::string text;
    for (std::size_t i = 0, n = 1 + below(5); i < n; ++i) text += pieces[below(pieces.size())];
    history.clips.push_back(text_clip(id, text, static_cast<std::int64_t>(below(40))));
  }
  for (const std::string query : {"report", "rep", "re po", "port rep", "'port", "report !x", "rpt", "e"}) {
    const Pattern pattern = Pattern::parse(query);
    const std::uint32_t threshold = search_threshold(query);
    Matcher matcher;
    struct Scored {
      std::uint32_t score;
      std::int64_t used_at;
      std::size_t index;
    };
    std::vector<Scored> all;
    for (std::size_t i = 0; i < history.clips.size(); ++i) {
      const auto score = matcher.score(pattern, history.clips[i].text);
      if (score && *score >= threshold) all.push_back({*score, history.clips[i].used_at, i});
    }
    std::stable_sort(all.begin(), all.end(), [](const Scored& a, const Scored& b) {
      return a.score != b.score ? a.score > b.score : a.used_at > b.used_at;
    });
    std::vector<std::int64_t> expected;
    for (std::size_t i = 0; i < std::min(all.size(), kMaxSearchResults); ++i) expected.push_back(history.clips[all[i].index].id);
    history.search_memo = {};
    EXPECT_EQ(ids(search_clips(history, query, Scope::all(), kSearchNow)), expected) << query;
  }
}

TEST(ReadScope, FormsAndMessages) {
  struct Case {
    std::string json;
    std::expected<Scope, std::string> scope;
  };
  const auto err = [](std::string message) { return std::unexpected(std::move(message)); };
  const Case cases[] = {
      {"null", Scope::all()},
      {R"({"kind":"all"})", Scope::all()},
      {R"({"kind": "all", "id": null, "extra": {"kind": 1, "id": [1]}})", Scope::all()},
      {R"({"kind":"pinned","id":null})", Scope::pinned()},
      {R"({"kind":"collection","id":4})", Scope::collection(4)},
      {R"({"id":-9223372036854775808,"kind":"collection"})", Scope::collection(INT64_MIN)},
      {R"(["collection", 4])", Scope::collection(4)},
      {R"(["all", null])", Scope::all()},
      {"5", err("invalid type: integer `5`, expected adjacently tagged enum Scope")},
      {R"("all")", err("invalid type: string \"all\", expected adjacently tagged enum Scope")},
      {"true", err("invalid type: boolean `true`, expected adjacently tagged enum Scope")},
      {"{}", err("missing field `kind`")},
      {R"({"kind":"collection"})", err("missing field `id`")},
      {R"({"kind":"Pinned"})", err("unknown variant `Pinned`, expected one of `all`, `pinned`, `collection`")},
      {R"({"kind":1})", err("invalid type: integer `1`, expected variant identifier")},
      {R"({"kind":"all","id":5})", err("invalid type: integer `5`, expected unit variant Scope::All")},
      {R"({"kind":"pinned","id":[]})", err("invalid type: array, expected unit variant Scope::Pinned")},
      {R"({"kind":"all","id":{}})", err("invalid type: object, expected unit variant Scope::All")},
      {R"({"kind":"collection","id":"4"})", err("invalid type: string \"4\", expected i64")},
      {R"({"kind":"collection","id":4.0})", err("invalid type: floating-point number `4.0`, expected i64")},
      {R"({"kind":"collection","id":null})", err("invalid type: null, expected i64")},
      {R"({"kind":"collection","id":9223372036854775808})",
       err("invalid value: integer `9223372036854775808`, expected i64")},
      {R"({"kind":"all","kind":"all"})", err("duplicate field `kind`")},
      {R"({"kind":"collection","id":1,"id":2})", err("duplicate field `id`")},
      {R"(["all"])", err("invalid length 1, expected adjacently tagged enum Scope")},
      {R"(["all", null, 3])", err("invalid length 3, expected adjacently tagged enum Scope")},
  };
  for (const Case& c : cases) EXPECT_EQ(read_scope(c.json), c.scope) << c.json;
  for (std::string bad : {"", "{", R"({"kind":"all"} x)", "\xEF\xBB\xBFnull"}) {
    EXPECT_FALSE(read_scope(bad)) << bad;
  }
  std::string deep(100000, '[');
  EXPECT_FALSE(read_scope(R"({"kind":"all","x":)" + deep));
}

// A history written with the store API and loaded from its file.
TEST(SearchStoredHistory, FindsByScatteredLettersAndCollection) {
  kelo::test::TempDir dir;
  const Vault vault = kelo::test::vault_of(3);
  {
    auto history = open_history(dir / "kelo.db", vault, default_settings());
    ASSERT_TRUE(history) << history.error().debug();
    Connection& db = history->store.connection;
    ASSERT_TRUE(db.execute("INSERT INTO collections (id, name, color, position) VALUES (?1, ?2, ?3, ?4)", 5,
                           seal_field(vault, FieldKind::CollectionName, "Recipes"), "#ff0000", 0));
    Clip soup = text_clip(0, "Tomato soup with basil", 100);
    soup.collection = 5;
    ASSERT_TRUE(insert_clip_row(history->store, soup, std::nullopt));
    ASSERT_TRUE(insert_clip_row(history->store, text_clip(0, "quarterly budget review", 200), std::nullopt));
  }
  auto history = open_history(dir / "kelo.db", vault, default_settings());
  ASSERT_TRUE(history);
  const auto titles = [&](std::string_view query) {
    std::vector<std::string> out;
    for (const ClipView& view : search_clips(*history, query, Scope::all(), kSearchNow)) out.push_back(view.title);
    return out;
  };
  EXPECT_EQ(titles("qbr"), std::vector<std::string>{"quarterly budget review"});
  EXPECT_EQ(titles("#rec"), std::vector<std::string>{"Tomato soup with basil"});
  EXPECT_EQ(titles(""), (std::vector<std::string>{"quarterly budget review", "Tomato soup with basil"}));
}
