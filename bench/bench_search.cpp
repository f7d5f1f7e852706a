// search_clips over generated histories: mostly short texts, some long ones
// up to 256 000 characters, a fifth non-ASCII, pictures, file lists,
// secrets, collections, pins and expiry.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "corpus.hpp"
#include "kelo/core/search.hpp"

using namespace kelo::core;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

const std::vector<std::string> kApps = {"firefox", "chrome", "Code", "slack", "outlook", "winword", "explorer", "notepad"};

std::unique_ptr<History> make_history(std::size_t count) {
  kelo::bench::Corpus corpus(7);
  // A pool of long texts, reused: generating hundreds of them would dominate.
  std::vector<std::string> long_texts;
  for (std::size_t i = 0; i < 16; ++i) long_texts.push_back(corpus.long_text(10000 + corpus.below(246000), i % 5 == 0));

  auto history = std::make_unique<History>();
  for (std::int64_t id = 1; id <= 5; ++id) history->collections.push_back({id, "Group " + std::to_string(id), "#123456", id});
  history->clips.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Clip clip;
    clip.id = static_cast<std::int64_t>(i) + 1;
    clip.used_at = kNow - static_cast<std::int64_t>(i) * 1000;
    clip.created_at = clip.used_at;
    const std::size_t kind = corpus.below(100);
    if (kind < 3) {
      clip.image = ImageInfo{{static_cast<std::uint8_t>(i)}, 800, 600, 123456};
    } else if (kind < 6) {
      for (std::size_t f = 0, n = 1 + corpus.below(4); f < n; ++f) clip.files.push_back(corpus.word(false) + "/" + corpus.word(false));
    } else if (kind < 7) {
      clip.id = -clip.id;
      clip.text = "s3cr3t-" + std::to_string(i);
      clip.secret = static_cast<SecretKind>(corpus.below(11));
    } else if (i % 200 == 0) {
      clip.text = long_texts[corpus.below(long_texts.size())];
    } else {
      clip.text = corpus.line(2 + corpus.below(28), corpus.chance(0.2));
    }
    if (corpus.chance(0.8)) clip.source_app = kApps[corpus.below(kApps.size())];
    if (corpus.chance(0.1)) clip.collection = 1 + static_cast<std::int64_t>(corpus.below(5));
    if (corpus.chance(0.05)) clip.pinned = true;
    if (corpus.chance(0.1)) clip.expires_at = kNow + (corpus.chance(0.5) ? 1 : -1) * 3600000;
    history->clips.push_back(std::move(clip));
  }
  return history;
}

History& history_of(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<History>> made;
  auto& slot = made[count];
  if (!slot) slot = make_history(count);
  return *slot;
}

const std::vector<std::string> kQueries = {
    "",          // empty: recency order
    "a:firefox", // filter words only
    "e",         // one letter
    "report",    // a word
    "zqxjv",     // matches nothing
    "eaoitnrs",  // scattered letters found almost everywhere
    // The worst a page can send: the most free words, each a letter found
    // almost everywhere, and the longest query, each word scattered.
    "e t a o i n s r e t a o i n s r",
    "eaoitnrshdlcumwfgypbvkeaoitnrsh eaoitnrshdlcumwfgypbvkeaoitnrsh eaoitnrshdlcumwfgypbvkeaoitnrsh "
    "eaoitnrshdlcumwfgypbvkeaoitnrsh eaoitnrshdlcumwfgypbvkeaoitnrsh eaoitnrshdlcumwfgypbvkeaoitnrsh "
    "eaoitnrshdlcumwfgypbvkeaoitnrsh eaoitnrshdlcumwfgypbvkeaoitnrsh eaoitnrshdlcumwfgypbvkeaoitnrsh",
};

void BM_SearchClips(benchmark::State& state) {
  History& history = history_of(static_cast<std::size_t>(state.range(0)));
  const std::string& query = kQueries[static_cast<std::size_t>(state.range(1))];
  state.SetLabel(query.empty() ? "(empty)" : query.size() > 40 ? query.substr(0, 40) + "..." : query);
  std::size_t results = 0;
  for (auto _ : state) {
    const auto views = search_clips(history, query, Scope::all(), kNow);
    results = views.size();
    benchmark::DoNotOptimize(views.data());
  }
  state.counters["results"] = static_cast<double>(results);
}

}  // namespace

BENCHMARK(BM_SearchClips)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1, 2, 3, 4, 5, 6, 7}})
    ->Unit(benchmark::kMillisecond);
