#include "kelo/core/search.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <queue>

#include "kelo/core/clip_ops.hpp"
#include "kelo/core/text.hpp"
#include "worker_pool.hpp"

namespace kelo::core {

namespace {

constexpr std::string_view kPictureWords = "image picture bild";
constexpr std::string_view kFileWords = "file datei";

// Words of the query: runs of anything but Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (is_white_space(next_char(text, pos))) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::optional<std::int64_t> collection_by_prefix(std::span<const Collection> collections, std::string_view prefix) {
  for (const Collection& collection : collections) {
    if (fold_filter_text(collection.name).starts_with(prefix)) return collection.id;
  }
  return std::nullopt;
}

void build_haystack(const Clip& clip, std::string& out) {
  out.clear();
  if (clip.secret) {
    out += secret_search_words(*clip.secret);
  } else if (clip.image) {
    out += kPictureWords;
  } else if (!clip.files.empty()) {
    out += kFileWords;
    for (const std::string& path : clip.files) {
      out += ' ';
      out += path;
    }
  } else {
    // Fewer bytes than the limit means fewer characters too.
    out += clip.text.size() <= kHaystackChars ? std::string_view(clip.text) : first_chars(clip.text, kHaystackChars);
  }
  if (clip.source_app) {
    out += ' ';
    out += *clip.source_app;
  }
}

struct Ranked {
  std::uint32_t score;
  std::int64_t used_at;
  std::size_t index;
};

// The walk is shared out in equal tasks of at least this many candidates, a
// few per worker, so that a slow stretch of the list holds up no one.
constexpr std::size_t kMinTaskClips = 16;
constexpr std::size_t kTasksPerWorker = 4;
// Views are built a few at a time: one may be a long text seen for the first time.
constexpr std::size_t kViewsPerTask = 4;

// The search's threads, each with its own matcher and haystack buffer.
struct SearchWorkers {
  explicit SearchWorkers(std::size_t helpers) : pool(helpers), matchers(pool.workers()), haystacks(pool.workers()) {}
  WorkerPool pool;
  std::vector<Matcher> matchers;
  std::vector<std::string> haystacks;
};

SearchWorkers& search_workers() {
  // Started on first need and never stopped: nothing at exit has to wait
  // for a search another thread may still be running.
  static SearchWorkers* const workers = new SearchWorkers(usable_cores() - 1);
  return *workers;
}

struct alignas(64) Walked {  // one cache line at least: stretches fill theirs side by side
  std::vector<Ranked> kept;             // the clips scoring at least the floor of their time
  std::vector<std::uint32_t> matched;  // every matching position, in list order
};

// The best 300 scores one worker has kept so far, the least on top.
using BestScores = std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>>;

// Scores one stretch of the candidates. Once a worker has kept 300 clips, a
// clip must reach the 300th best of them to be kept, and so it must on every
// worker: the shared floor rises to it.
void walk_stretch(ScoreWalk& walk, Matcher& matcher, std::atomic<std::uint32_t>& floor, BestScores& best, Walked& out) {
  while (const auto scored = next_scored_clip(walk, matcher)) {
    out.kept.push_back({scored->score, walk.clips[scored->index].used_at, scored->index});
    best.push(scored->score);
    if (best.size() > kMaxSearchResults) best.pop();
    if (best.size() < kMaxSearchResults) continue;
    std::uint32_t seen = floor.load(std::memory_order_relaxed);
    while (seen < best.top() && !floor.compare_exchange_weak(seen, best.top(), std::memory_order_relaxed)) {
    }
    walk.threshold = std::max(walk.threshold, best.top());
  }
}

// Every candidate (`only`, or the whole list) that passes the filter and
// matches, walked in stretches on the search's workers. A floor only drops
// clips that cannot reach the best 300, and every stretch keeps what scores
// at least the floor, so the best 300 are those of a walk on one thread.
Walked walk_candidates(std::span<const Clip> clips, const SearchFilter& filter, const Pattern& pattern,
                       std::int64_t now, const std::vector<std::uint32_t>* only, Matcher& own_matcher) {
  const std::size_t candidates = only ? only->size() : clips.size();
  std::atomic<std::uint32_t> floor{search_threshold(filter.text)};
  const auto walk_of = [&](std::size_t begin, std::size_t end, std::string haystack, Walked& out) {
    return ScoreWalk{clips, filter, pattern, now, floor.load(), begin, std::move(haystack), only, &out.matched, end, &floor};
  };
  Walked walked;
  if (candidates < 2 * kMinTaskClips) {
    ScoreWalk walk = walk_of(0, candidates, {}, walked);
    BestScores best;
    walk_stretch(walk, own_matcher, floor, best, walked);
    return walked;
  }
  SearchWorkers& workers = search_workers();
  const std::size_t tasks = std::min(candidates / kMinTaskClips, workers.pool.workers() * kTasksPerWorker);
  std::vector<Walked> stretches(tasks);
  std::vector<BestScores> best(workers.pool.workers());
  workers.pool.run(tasks, [&](std::size_t worker, std::size_t task) {
    ScoreWalk walk = walk_of(candidates * task / tasks, candidates * (task + 1) / tasks,
                             std::move(workers.haystacks[worker]), stretches[task]);
    walk_stretch(walk, workers.matchers[worker], floor, best[worker], stretches[task]);
    workers.haystacks[worker] = std::move(walk.haystack);
  });
  std::size_t kept = 0, matched = 0;
  for (const Walked& stretch : stretches) {
    kept += stretch.kept.size();
    matched += stretch.matched.size();
  }
  walked.kept.reserve(kept);
  walked.matched.reserve(matched);
  for (const Walked& stretch : stretches) {
    walked.kept.insert(walked.kept.end(), stretch.kept.begin(), stretch.kept.end());
    walked.matched.insert(walked.matched.end(), stretch.matched.begin(), stretch.matched.end());
  }
  return walked;
}

// The signature of a long list, worked out in pieces on the search's workers.
std::uint64_t list_signature(std::span<const Clip> clips) {
  constexpr std::size_t kPiece = 4096;
  if (clips.size() <= kPiece) return clip_list_signature(clips);
  std::vector<std::uint64_t> pieces((clips.size() + kPiece - 1) / kPiece);
  search_workers().pool.run(pieces.size(), [&](std::size_t, std::size_t i) {
    pieces[i] = clip_list_signature(clips.subspan(i * kPiece, std::min(kPiece, clips.size() - i * kPiece)));
  });
  std::uint64_t h = clips.size();
  for (const std::uint64_t piece : pieces) h = (h ^ piece) * 0xFF51AFD7ED558CCDULL;
  return h;
}

}  // namespace

std::string_view secret_search_words(SecretKind kind) {
  switch (kind) {
    case SecretKind::Concealed: return "secret password passwort concealed";
    case SecretKind::StripeKey: return "secret key stripe api";
    case SecretKind::AwsAccessKey: return "secret key aws amazon api";
    case SecretKind::GithubToken: return "secret token github api";
    case SecretKind::OpenAiKey: return "secret key openai api";
    case SecretKind::AnthropicKey: return "secret key anthropic claude api";
    case SecretKind::SlackToken: return "secret token slack api";
    case SecretKind::Jwt: return "secret token jwt";
    case SecretKind::PrivateKey: return "secret key private ssh";
    case SecretKind::CreditCard: return "secret card kreditkarte";
    case SecretKind::Iban: return "secret iban bank konto";
  }
  return "secret";
}

std::string fold_filter_text(std::string_view text) {
  // Full lower case, as collection names compare (a final sigma among
  // others), taken before white space goes so that word ends stay ends.
  const std::string lower = to_lower_full(text);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const std::size_t at = pos;
    if (!is_white_space(next_char(lower, pos))) out.append(lower, at, pos - at);
  }
  return out;
}

SearchFilter parse_search_query(std::string_view query) {
  SearchFilter filter;
  std::size_t free_words = 0;
  const auto add_free_word = [&](std::string_view word) {
    if (free_words++ >= kMaxFreeWords) return;
    if (!filter.text.empty()) filter.text += ' ';
    filter.text += word;
  };
  for (const std::string_view word : split_words(first_chars(query, kMaxQueryChars))) {
    if (word.starts_with('#')) {
      if (word.size() > 1) filter.tag = std::string(word);
      continue;
    }
    const std::size_t colon = word.find(':');
    if (colon == std::string_view::npos) {
      add_free_word(word);
      continue;
    }
    const std::string key = fold_filter_text(word.substr(0, colon));
    const std::string_view value = word.substr(colon + 1);
    if (key == "a" || key == "app" || key == "in") {
      if (!value.empty()) (key == "in" ? filter.in_name : filter.app) = fold_filter_text(value);
      continue;
    }
    bool* flag = nullptr;
    if (key == "s" || key == "secret") flag = &filter.secret;
    else if (key == "p" || key == "pinned") flag = &filter.pinned;
    else if (key == "u" || key == "url" || key == "link") flag = &filter.link;
    else if (key == "i" || key == "img" || key == "image") flag = &filter.image;
    else if (key == "f" || key == "file" || key == "files") flag = &filter.files;
    if (!flag) {
      add_free_word(word);  // an unknown key, or a web address with its scheme
      continue;
    }
    *flag = true;
    if (!value.empty()) add_free_word(value);
  }
  return filter;
}

void resolve_collection_filter(SearchFilter& filter, std::span<const Collection> collections) {
  if (!filter.in_name && filter.tag) {
    std::string name = fold_filter_text(std::string_view(*filter.tag).substr(1));
    if (collection_by_prefix(collections, name)) {
      filter.in_name = std::move(name);
    } else {
      if (!filter.text.empty()) filter.text += ' ';
      filter.text += *filter.tag;
      return;
    }
  }
  if (filter.in_name) {
    filter.collection = collection_by_prefix(collections, *filter.in_name);
    if (!filter.collection) filter.no_match = true;
  }
}

bool app_matches(std::string_view folded_app, std::string_view source_app) {
  return fold_filter_text(source_app).find(folded_app) != std::string::npos;
}

bool clip_passes_filter(const Clip& clip, const SearchFilter& filter, std::int64_t now) {
  if (!is_live(clip, now) || filter.no_match) return false;
  if (filter.collection && clip.collection != filter.collection) return false;
  if (filter.secret && !clip.secret) return false;
  if (filter.pinned && !clip.pinned) return false;
  if (filter.image && !clip.image) return false;
  if (filter.files && clip.files.empty()) return false;
  if (filter.app && !(clip.source_app && app_matches(*filter.app, *clip.source_app))) return false;
  // Only the link test: the other kinds (a JSON parse among them) are not needed here.
  if (filter.link && (clip.secret || !is_link_text(clip.text))) return false;
  return true;
}

std::uint32_t search_threshold(std::string_view text) {
  // Counted in grapheme clusters, the units the matcher reads.
  std::u32string clusters;
  for (const std::string_view word : split_words(text)) append_grapheme_starts(word, clusters);
  const std::uint64_t threshold = std::uint64_t{16} * clusters.size();
  return threshold > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(threshold);
}

std::optional<ScoredClip> next_scored_clip(ScoreWalk& walk, Matcher& matcher) {
  const std::size_t end = std::min(walk.end, walk.only ? walk.only->size() : walk.clips.size());
  while (walk.next < end) {
    const std::size_t index = walk.only ? (*walk.only)[walk.next++] : walk.next++;
    const Clip& clip = walk.clips[index];
    if (!clip_passes_filter(clip, walk.filter, walk.now)) continue;
    if (walk.shared_floor) walk.threshold = std::max(walk.threshold, walk.shared_floor->load(std::memory_order_relaxed));
    build_haystack(clip, walk.haystack);
    const std::optional<std::uint32_t> score = matcher.score(walk.pattern, walk.haystack, walk.threshold);
    if (!score) continue;
    if (walk.matched) walk.matched->push_back(static_cast<std::uint32_t>(index));
    if (*score >= walk.threshold) return ScoredClip{index, *score};
  }
  return std::nullopt;
}

std::uint64_t clip_list_signature(std::span<const Clip> clips) {
  // Everything the filter and the haystack read (the order is worked out
  // anew from the clips themselves). A text is identified by its buffer and
  // length, a short one (kept inside the string) by its bytes: a changed
  // text is a new string in this program.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ clips.size();
  const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0xFF51AFD7ED558CCDULL; };
  const auto text = [&mix](const std::string& t) {
    if (t.size() < 16) {
      std::uint64_t bytes[2] = {0, 0};
      std::memcpy(bytes, t.data(), t.size());
      mix(bytes[0] ^ t.size());
      mix(bytes[1]);
    } else {
      mix(reinterpret_cast<std::uintptr_t>(t.data()) ^ (std::uint64_t{t.size()} << 40));
    }
  };
  for (const Clip& clip : clips) {
    mix(static_cast<std::uint64_t>(clip.id));
    mix(static_cast<std::uint64_t>(clip.expires_at.value_or(INT64_MIN)));
    mix(static_cast<std::uint64_t>(clip.collection.value_or(INT64_MIN)) ^
        ((clip.pinned ? 1u : 0u) | (clip.image ? 2u : 0u) | (clip.secret ? 4u + (static_cast<unsigned>(*clip.secret) << 3) : 0u)));
    text(clip.text);
    mix(clip.files.size());
    for (const std::string& path : clip.files) text(path);
    if (clip.source_app) text(*clip.source_app);
    else mix(0x5A);
  }
  return h;
}

std::vector<ClipView> search_clips(History& history, std::string_view query, const Scope& scope, std::int64_t now) {
  SearchFilter filter = parse_search_query(query);
  resolve_collection_filter(filter, history.collections);
  if (scope.kind == ScopeKind::Pinned) filter.pinned = true;
  if (scope.kind == ScopeKind::Collection) filter.collection = scope.id;
  if (filter.no_match) return {};

  const std::span<const Clip> clips = history.clips;
  std::vector<Ranked> kept;
  if (filter.text.empty()) {
    for (std::size_t i = 0; i < clips.size(); ++i) {
      if (clip_passes_filter(clips[i], filter, now)) kept.push_back({0, clips[i].used_at, i});
    }
  } else {
    Pattern pattern = Pattern::parse(filter.text);
    // Typing on narrows the query: only the clips the last search matched
    // can match now, as long as nothing else changed.
    SearchMemo& memo = history.search_memo;
    SearchFilter filter_words = filter;
    filter_words.text.clear();
    const std::uint64_t signature = list_signature(clips);
    const bool narrowed = memo.valid && memo.signature == signature && now >= memo.now &&
                          memo.filter == filter_words && pattern.narrows(memo.pattern);
    Walked walked = walk_candidates(clips, filter, pattern, now, narrowed ? &memo.matched : nullptr, history.matcher);
    kept = std::move(walked.kept);
    memo = SearchMemo{true, signature, now, std::move(filter_words), std::move(pattern), std::move(walked.matched)};
  }
  // Best score, then most recently used, then list order: a total order, so
  // the partial sort gives what a stable sort of everything would.
  const std::size_t count = std::min(kept.size(), kMaxSearchResults);
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end(),
                    [](const Ranked& a, const Ranked& b) {
                      if (a.score != b.score) return a.score > b.score;
                      if (a.used_at != b.used_at) return a.used_at > b.used_at;
                      return a.index < b.index;
                    });
  // The views are built on the search's workers too; a long text new to the
  // facts cache is classified and counted there, and kept here after.
  std::vector<ClipView> views(count);
  std::vector<std::optional<TextFacts>> worked_out(count);
  const auto build_view = [&](std::size_t i) {
    const Clip& clip = clips[kept[i].index];
    std::optional<TextFacts> facts = history.text_facts.known(clip);
    if (!facts) facts = worked_out[i] = text_facts(clip.text);
    views[i] = build_clip_view(clip, *facts);
  };
  if (count < 2 * kMinTaskClips) {
    for (std::size_t i = 0; i < count; ++i) build_view(i);
  } else {
    search_workers().pool.run((count + kViewsPerTask - 1) / kViewsPerTask, [&](std::size_t, std::size_t task) {
      for (std::size_t i = task * kViewsPerTask; i < std::min(count, (task + 1) * kViewsPerTask); ++i) build_view(i);
    });
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (worked_out[i]) history.text_facts.keep(clips[kept[i].index], *worked_out[i]);
  }
  return views;
}

}  // namespace kelo::core
