#include "kelo/core/search.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>

#include "kelo/core/clip_ops.hpp"
#include "kelo/core/fatal.hpp"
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

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// How much more than the earlier pattern a pattern that narrows it can
// score: each character typed on adds at most a match and the largest
// bonus, each word added at most its best.
std::uint32_t bound_growth(const Pattern& earlier, const Pattern& now) {
  const auto& before = earlier.words();
  const auto& words = now.words();
  const std::size_t last = before.size() - 1;
  std::uint32_t growth = 0;
  if (!words[last].negative) {
    growth = static_cast<std::uint32_t>((words[last].needle.size() - before[last].needle.size()) * kScoreStep);
  }
  for (std::size_t i = before.size(); i < words.size(); ++i) {
    if (!words[i].negative) growth = saturating_add(growth, best_possible_score(words[i].needle.size()));
  }
  return growth;
}

struct Ranked {
  std::uint32_t score;
  std::int64_t used_at;
  std::size_t index;
};

// The walk is shared out in equal tasks of at least this many candidates, a
// few per worker, so that a slow stretch of the list holds up no one.
constexpr std::size_t kMinTaskClips = 16;
constexpr std::size_t kTasksPerWorker = 8;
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
  // for a search another thread may still be running. With three cores or
  // more one is left to the rest of the desktop (the page drawing the last
  // answer, the X server): a worker that another program pushes off its
  // core holds up the whole walk, which cost a one-letter search on eight
  // busy cores five times its time on seven.
  static SearchWorkers* const workers = [] {
    const std::size_t cores = usable_cores();
    return new SearchWorkers(cores > 2 ? cores - 2 : cores - 1);
  }();
  return *workers;
}

// Better in the list: higher score, then more recent use, then earlier in the list.
bool ranks_before(const Ranked& a, const Ranked& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.used_at != b.used_at) return a.used_at > b.used_at;
  return a.index < b.index;
}

// The best 300 clips the workers of one walk have scored, and the least of
// them: a candidate that could not rank before it, even at its bound, is
// not read. Ties with the least are decided by use and list position, so
// once the list holds 300 clips of the best score, older clips that could
// only tie are skipped too.
class BestClips {
 public:
  explicit BestClips(std::uint32_t threshold) : floor_(threshold) {}

  std::uint32_t floor() const { return floor_.load(std::memory_order_acquire); }

  // Whether a clip scoring at most `bound` could still be listed.
  bool may_reach(std::uint32_t bound, std::int64_t used_at, std::size_t index) const {
    const std::uint32_t floor = this->floor();
    if (bound != floor) return bound > floor;
    if (!full_.load(std::memory_order_acquire)) return true;
    for (;;) {  // a consistent copy of the least kept clip
      const std::uint64_t before = version_.load(std::memory_order_acquire);
      const Ranked least{least_score_.load(std::memory_order_relaxed), least_used_at_.load(std::memory_order_relaxed),
                         least_index_.load(std::memory_order_relaxed)};
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((before & 1) == 0 && version_.load(std::memory_order_relaxed) == before) {
        return ranks_before({bound, used_at, index}, least);
      }
    }
  }

  // Keeps a clip whose score reached the floor.
  void keep(const Ranked& clip) {
    const std::lock_guard lock(mutex_);
    if (best_.size() == kMaxSearchResults) {
      if (!ranks_before(clip, best_.front())) return;
      std::pop_heap(best_.begin(), best_.end(), ranks_before);
      best_.pop_back();
    }
    best_.push_back(clip);
    std::push_heap(best_.begin(), best_.end(), ranks_before);
    if (best_.size() < kMaxSearchResults) return;
    const Ranked& least = best_.front();
    version_.fetch_add(1, std::memory_order_acq_rel);
    least_score_.store(least.score, std::memory_order_relaxed);
    least_used_at_.store(least.used_at, std::memory_order_relaxed);
    least_index_.store(least.index, std::memory_order_relaxed);
    version_.fetch_add(1, std::memory_order_release);
    full_.store(true, std::memory_order_release);
    if (least.score > floor_.load(std::memory_order_relaxed)) floor_.store(least.score, std::memory_order_release);
  }

  // The kept clips, best first.
  std::vector<Ranked> take() {
    std::sort(best_.begin(), best_.end(), ranks_before);
    return std::move(best_);
  }

 private:
  std::mutex mutex_;
  std::vector<Ranked> best_;  // a heap, the least on top
  std::atomic<std::uint32_t> floor_;
  std::atomic<bool> full_{false};
  std::atomic<std::uint64_t> version_{0};  // odd while the least is written
  std::atomic<std::uint32_t> least_score_{0};
  std::atomic<std::int64_t> least_used_at_{0};
  std::atomic<std::size_t> least_index_{0};
};

// Whether to ask a candidate first whether it reaches its bound: cheap for
// a word whose best placement is there (only a run after white space earns
// the best score, which needs no alignment), wasted for one that is
// scattered. An alignment costs as much as dozens of questions, so asking
// goes on while one candidate in a thousand reaches its bound.
struct Probing {
  std::atomic<std::uint32_t> asked{0};
  std::atomic<std::uint32_t> reached{0};
  bool worth_it() const {
    const std::uint32_t n = asked.load(std::memory_order_relaxed);
    return n < 2048 || std::uint64_t{reached.load(std::memory_order_relaxed)} * 1024 >= n;
  }
};

// One worker's part of a walk: its stretch of the candidates, whose first
// `kept` are then those that may match, with their bounds (written over the
// ones read, so a walk allocates nothing per candidate).
struct StretchOut {
  std::span<SearchCandidate> stretch;
  std::size_t kept = 0;
  std::vector<SearchCandidate> deferred;  // asked first and short of their bound: for the second pass
};

void walk_stretch(std::span<const Clip> clips, const Pattern& pattern, BestClips& best, Probing* probing,
                  Matcher& matcher, std::string& haystack, StretchOut& out) {
  // The most the positive words can earn together, and whether one of them
  // has characters other than ASCII.
  std::uint32_t most = 0;
  bool look_closer = false;
  for (const PatternWord& word : pattern.words()) {
    if (word.negative) continue;
    most = saturating_add(most, best_possible_score(word.needle.size()));
    look_closer = look_closer || !word.ascii;
  }
  // Never ahead of the candidate read: a copy of it is taken first.
  const auto keep = [&out](SearchCandidate candidate) { out.stretch[out.kept++] = candidate; };
  for (std::size_t i = 0; i < out.stretch.size(); ++i) {
    const SearchCandidate candidate = out.stretch[i];
    const Clip& clip = clips[candidate.index];
    if (!best.may_reach(candidate.bound, clip.used_at, candidate.index)) {
      // Cannot be listed; whether it matches is left to a later keystroke,
      // unless the sketch said little: the characters of other scripts share
      // its bits, so a quick look keeps the next keystroke's candidates few.
      if (look_closer) {
        build_haystack(clip, haystack);
        if (!matcher.may_match_words(pattern, haystack)) continue;
      }
      keep(candidate);
      continue;
    }
    const std::uint32_t floor = best.floor();
    const bool ask = probing && candidate.bound > floor && probing->worth_it();
    const std::uint32_t wanted = ask ? candidate.bound : floor;
    build_haystack(clip, haystack);
    // Asked for the best the words can earn: a text where some word has no
    // run after white space cannot, and saying so costs one read of it.
    if (ask && candidate.bound >= most && !matcher.may_earn_best(pattern, haystack)) {
      probing->asked.fetch_add(1, std::memory_order_relaxed);
      out.deferred.push_back({candidate.index, most - 1});
      continue;
    }
    std::uint32_t bound = 0;
    const std::optional<std::uint32_t> score = matcher.score(pattern, haystack, wanted, &bound);
    if (!score) continue;
    bound = std::min(bound, candidate.bound);
    // A score that reaches what was asked is exact, and so is one equal to its bound.
    const bool exact = *score >= wanted || *score == bound;
    if (ask) {
      probing->asked.fetch_add(1, std::memory_order_relaxed);
      if (*score >= wanted) probing->reached.fetch_add(1, std::memory_order_relaxed);
      if (!exact) {
        out.deferred.push_back({candidate.index, bound});
        continue;
      }
    }
    keep({candidate.index, bound});
    if (exact && *score >= floor) best.keep({*score, clip.used_at, candidate.index});
  }
}

// Highest bound first (bounds above the last bucket share it), list order
// among equals: the clips that can score best are read first, so the floor
// rises early and the rest are skipped unread. Any order lists the same.
void order_by_bound(std::vector<SearchCandidate>& candidates) {
  constexpr std::uint32_t kBuckets = 4096;
  std::vector<std::uint32_t> starts(kBuckets + 1, 0);
  const auto bucket = [](const SearchCandidate& c) { return kBuckets - 1 - std::min(c.bound, kBuckets - 1); };
  for (const SearchCandidate& c : candidates) ++starts[bucket(c) + 1];
  for (std::uint32_t b = 0; b < kBuckets; ++b) starts[b + 1] += starts[b];
  std::vector<SearchCandidate> ordered(candidates.size());
  for (const SearchCandidate& c : candidates) ordered[starts[bucket(c)]++] = c;
  candidates = std::move(ordered);
}

struct Walked {
  std::vector<Ranked> best;                // the best 300, best first
  std::vector<SearchCandidate> may_match;  // for the next keystroke
};

// Walks the candidates in stretches on the search's workers (each with its
// own matcher and haystack buffer), in two passes: the first asks each
// candidate whether it reaches its bound, the second scores those that did
// not and can still be listed. The candidates that may match, kept until the
// next keystroke, are gathered at the end into a list of just their size.
Walked walk_candidates(std::span<const Clip> clips, const Pattern& pattern, std::uint32_t threshold,
                       std::vector<SearchCandidate> candidates, Matcher& own_matcher) {
  BestClips best(threshold);
  Probing probing;
  std::vector<StretchOut> outs;
  const auto pass = [&](std::vector<SearchCandidate>& list, Probing* asking) {
    order_by_bound(list);
    const std::size_t first = outs.size();
    if (list.size() < 2 * kMinTaskClips || usable_cores() == 1) {
      StretchOut& out = outs.emplace_back();
      out.stretch = list;
      std::string haystack;
      walk_stretch(clips, pattern, best, asking, own_matcher, haystack, out);
    } else {
      SearchWorkers& workers = search_workers();
      const std::size_t tasks = std::min(list.size() / kMinTaskClips, workers.pool.workers() * kTasksPerWorker);
      outs.resize(first + tasks);
      for (std::size_t task = 0; task < tasks; ++task) {
        const std::size_t begin = list.size() * task / tasks;
        const std::size_t end = list.size() * (task + 1) / tasks;
        outs[first + task].stretch = std::span<SearchCandidate>(list).subspan(begin, end - begin);
      }
      workers.pool.run(tasks, [&](std::size_t worker, std::size_t task) {
        walk_stretch(clips, pattern, best, asking, workers.matchers[worker], workers.haystacks[worker],
                     outs[first + task]);
      });
    }
    std::vector<SearchCandidate> deferred;
    for (std::size_t i = first; i < outs.size(); ++i) {
      deferred.insert(deferred.end(), outs[i].deferred.begin(), outs[i].deferred.end());
      outs[i].deferred = {};
    }
    return deferred;
  };
  std::vector<SearchCandidate> deferred = pass(candidates, &probing);
  if (!deferred.empty()) (void)pass(deferred, nullptr);
  Walked walked;
  std::size_t total = 0;
  for (const StretchOut& out : outs) total += out.kept;
  walked.may_match.reserve(total);
  for (const StretchOut& out : outs) {
    walked.may_match.insert(walked.may_match.end(), out.stretch.begin(), out.stretch.begin() + static_cast<std::ptrdiff_t>(out.kept));
  }
  walked.best = best.take();
  return walked;
}

// Runs piece(i) for every i below `count`, on the search's workers when
// there are several pieces and cores.
void for_each_piece(std::size_t count, const std::function<void(std::size_t)>& piece) {
  if (count <= 1 || usable_cores() == 1) {
    for (std::size_t i = 0; i < count; ++i) piece(i);
    return;
  }
  search_workers().pool.run(count, [&](std::size_t, std::size_t i) { piece(i); });
}

// One of 64 bits for a folded character: letters and digits their own,
// the rest shared.
constexpr int char_bit(char32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= '0' && c <= '9') return 26 + static_cast<int>(c - '0');
  if (c < 0x80) return 36 + static_cast<int>(c % 12);
  return 48 + static_cast<int>((c * 2654435761u) >> 28);
}

// One of 28 bits for the script of a character other than ASCII: its
// block of 128 code points, with the large scripts (Han, Hangul syllables,
// the supplementary planes) each one block.
constexpr std::uint64_t script_bit(char32_t c) {
  std::uint32_t block = c >> 7;
  if (c >= 0x3400 && c < 0xA000) block = 0x3400 >> 7;
  else if (c >= 0xAC00 && c < 0xD800) block = 0xAC00 >> 7;
  else if (c >= 0x10000) block = 0x10000 >> 7;
  return std::uint64_t{1} << (((block * 2654435761u) >> 16) % 28);
}

constexpr bool is_ascii_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Letters and digits never extend the cluster before them.
bool is_letter_or_digit(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

constexpr std::size_t kPiece = 4096;

std::size_t piece_count(std::size_t clips) { return (clips + kPiece - 1) / kPiece; }

std::span<const Clip> piece_of(std::span<const Clip> clips, std::size_t i) {
  return clips.subspan(i * kPiece, std::min(kPiece, clips.size() - i * kPiece));
}

// The fingerprint of the whole list, from its pieces'.
std::uint64_t list_signature(std::span<const std::uint64_t> pieces, std::size_t clips) {
  std::uint64_t h = clips;
  for (const std::uint64_t piece : pieces) h = (h ^ piece) * 0xFF51AFD7ED558CCDULL;
  return h;
}

// A change to the clips that nobody marked would leave the search reading
// stale sketches and matches: builds with assertions look for one at every
// search that trusts the mark.
void check_marked([[maybe_unused]] const SearchIndex& index, [[maybe_unused]] std::span<const Clip> clips) {
#ifndef NDEBUG
  std::vector<std::uint64_t> pieces(piece_count(clips.size()));
  for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i] = clip_list_signature(piece_of(clips, i));
  if (list_signature(pieces, clips.size()) != index.signature) {
    fatal("the clip list changed without History::mark_changed");
  }
#endif
}

// Brings the sketches up to date and gives the list's signature: at no cost
// while the history has not changed since the last time; else the pieces
// whose fingerprint changed are worked out again.
std::uint64_t refresh_index(SearchIndex& index, std::span<const Clip> clips, std::uint64_t changes) {
  if (index.current_at == changes) {
    check_marked(index, clips);
    return index.signature;
  }
  const std::size_t count = piece_count(clips.size());
  index.pieces.resize(count, 0);
  index.sketches.resize(clips.size());
  for_each_piece(count, [&](std::size_t i) {
    const std::span<const Clip> piece = piece_of(clips, i);
    const std::uint64_t signature = clip_list_signature(piece);
    if (index.pieces[i] == signature) return;
    std::string haystack;
    for (std::size_t k = 0; k < piece.size(); ++k) {
      build_haystack(piece[k], haystack);
      index.sketches[i * kPiece + k] = sketch_haystack(haystack);
    }
    index.pieces[i] = signature;
  });
  index.current_at = changes;
  index.signature = list_signature(index.pieces, clips.size());
  return index.signature;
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

ClipSketch sketch_haystack(std::string_view haystack) {
  // Per ASCII byte: the bit of its lower case, and whether it is white space.
  static constexpr auto kAscii = [] {
    std::array<std::uint64_t, 128> bits{};
    for (char32_t c = 0; c < 128; ++c) bits[c] = std::uint64_t{1} << char_bit(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return bits;
  }();
  // Folded bits of recent other characters, and whether they are letters or digits.
  struct Folded {
    char32_t c = 0;
    std::uint64_t bits = 0;
    std::uint64_t scripts = 0;
    bool word = false;
    bool white = false;
  };
  thread_local std::array<Folded, 1024> cache{};
  constexpr std::uint64_t kStartBits = (std::uint64_t{1} << 36) - 1;  // letters and digits
  std::uint64_t chars = 0;
  std::uint64_t starts = 0;
  std::uint64_t scripts = 0;
  // Whether the next character may start a word after white space. In a
  // text that is not ASCII the matcher reads grapheme clusters, and a
  // cluster that begins with white space may go on with marks or joiners:
  // what follows those may start a word too.
  std::uint64_t after_white = ~std::uint64_t{0};
  for (std::size_t pos = 0; pos < haystack.size();) {
    const auto b = static_cast<unsigned char>(haystack[pos]);
    if (b < 0x80) {
      const std::uint64_t bit = kAscii[b];
      chars |= bit;
      starts |= bit & after_white;
      after_white = is_ascii_white(b) ? ~std::uint64_t{0} : 0;
      ++pos;
      continue;
    }
    const char32_t c = next_char(haystack, pos);
    Folded& folded = cache[c % cache.size()];
    if (folded.c != c || folded.bits == 0) {
      // What the matcher may compare: the lower case and its base letter.
      const char32_t lower = is_plain_ideograph(c) ? c : simple_lower(c);
      const char32_t base = is_plain_ideograph(c) ? c : base_letter(lower);
      folded = {c, (std::uint64_t{1} << char_bit(lower)) | (std::uint64_t{1} << char_bit(base)),
                (lower >= 0x80 ? script_bit(lower) : 0) | (base >= 0x80 ? script_bit(base) : 0), is_letter_or_digit(c),
                is_white_space(c)};
    }
    chars |= folded.bits;
    starts |= folded.bits & after_white;
    scripts |= folded.scripts;
    after_white = folded.white || (after_white != 0 && !folded.word) ? ~std::uint64_t{0} : 0;
  }
  ClipSketch sketch;
  sketch.chars = chars;
  sketch.starts = starts & kStartBits;
  sketch.scripts = scripts & ((std::uint64_t{1} << 28) - 1);
  return sketch;
}

std::optional<std::uint32_t> sketch_bound(const Pattern& pattern, const ClipSketch& sketch) {
  std::uint32_t bound = 0;
  for (const PatternWord& word : pattern.words()) {
    if (word.negative) continue;
    std::uint64_t needed = 0;
    std::uint64_t scripts = 0;
    for (const char32_t c : word.needle) {
      needed |= std::uint64_t{1} << char_bit(c);
      if (c >= 0x80) scripts |= script_bit(c);
    }
    if ((needed & ~sketch.chars) != 0 || (scripts & ~sketch.scripts) != 0) return std::nullopt;
    std::uint32_t best = best_possible_score(word.needle.size());
    // Only a letter or digit right after white space earns the largest
    // first bonus (other characters earn theirs anywhere).
    const char32_t first = word.needle.front();
    const bool word_char = (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9');
    if (word_char && (sketch.starts & (std::uint64_t{1} << char_bit(first))) == 0) {
      best -= (kBonusBoundaryWhite - kBonusBoundaryDelimiter) * kBonusFirstCharMultiplier;
    }
    bound = saturating_add(bound, best);
  }
  return bound;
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

bool warm_search_index(History& history, std::size_t bytes) {
  // What the step's parts cost, in bytes of text sketched in the same time:
  // a clip's fingerprint, and a clip's sketch besides its text.
  constexpr std::size_t kFingerprintBytes = 8;
  constexpr std::size_t kClipBytes = 64;
  (void)search_workers();
  SearchIndex& index = history.search_index;
  const std::uint64_t changes = history.changes;
  if (index.current_at == changes) return false;
  const std::span<const Clip> clips = history.clips;
  const std::size_t count = piece_count(clips.size());
  index.pieces.resize(count, 0);
  // Room for every sketch, its fresh pages first touched piece by piece: a
  // page fault each, which would keep the lock for milliseconds at once.
  if (index.sketches.size() > clips.size()) index.sketches.resize(clips.size());
  index.sketches.reserve(clips.size());
  // What the piece begun held may have moved since: it starts over.
  if (index.warm_piece_at != changes) index.warm_done = 0;
  std::string haystack;
  for (std::size_t spent = 0; spent < bytes;) {
    if (index.warm_piece >= count) {
      index.warm_piece = 0;
      // Every piece was found current or worked out, and nothing changed
      // meanwhile: the whole list is current. Else another pass checks.
      // An empty list has no piece to work out: it is current at once.
      if (index.warm_pass_at == changes || count == 0) {
        index.current_at = changes;
        index.signature = list_signature(index.pieces, clips.size());
        return false;
      }
      index.warm_pass_at = changes;
    }
    const std::size_t i = index.warm_piece;
    const std::span<const Clip> piece = piece_of(clips, i);
    const std::size_t end = i * kPiece + piece.size();
    if (index.warm_done == 0) {
      index.warm_piece_at = changes;
      spent += piece.size() * kFingerprintBytes;
      if (index.sketches.size() >= end && index.pieces[i] == clip_list_signature(piece)) {
        ++index.warm_piece;
        continue;
      }
      if (index.sketches.size() < end) index.sketches.resize(end);
    }
    do {  // at least one clip, so that every step gets on
      build_haystack(piece[index.warm_done], haystack);
      index.sketches[i * kPiece + index.warm_done] = sketch_haystack(haystack);
      spent += haystack.size() + kClipBytes;
    } while (++index.warm_done < piece.size() && spent < bytes);
    if (index.warm_done < piece.size()) return true;
    // Worked out whole at one state of the list: from now on a search may use it.
    index.pieces[i] = clip_list_signature(piece);
    index.warm_done = 0;
    ++index.warm_piece;
  }
  return true;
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
    // Typing on narrows the query: only the clips the last search may have
    // matched can match now, as long as nothing else changed.
    SearchMemo& memo = history.search_memo;
    SearchFilter filter_words = filter;
    filter_words.text.clear();
    const std::uint64_t signature = refresh_index(history.search_index, clips, history.changes);
    const std::vector<ClipSketch>& sketches = history.search_index.sketches;
    const bool narrowed = memo.valid && memo.signature == signature && now >= memo.now &&
                          memo.filter == filter_words && pattern.narrows(memo.pattern);
    std::vector<SearchCandidate> candidates;
    const auto add = [&](std::uint32_t index, std::uint32_t bound) {
      if (!clip_passes_filter(clips[index], filter, now)) return;
      const std::optional<std::uint32_t> sketched = sketch_bound(pattern, sketches[index]);
      if (sketched) candidates.push_back({index, std::min(bound, *sketched)});
    };
    if (narrowed) {
      const std::uint32_t growth = bound_growth(memo.pattern, pattern);
      candidates.reserve(memo.candidates.size());
      for (const SearchCandidate& c : memo.candidates) add(c.index, saturating_add(c.bound, growth));
    } else {
      candidates.reserve(clips.size());
      for (std::size_t i = 0; i < clips.size(); ++i) add(static_cast<std::uint32_t>(i), UINT32_MAX);
    }
    Walked walked = walk_candidates(clips, pattern, search_threshold(filter.text), std::move(candidates), history.matcher);
    kept = std::move(walked.best);
    memo = SearchMemo{true, signature, now, std::move(filter_words), std::move(pattern), std::move(walked.may_match)};
  }
  // Best score, then most recently used, then list order: a total order, so
  // the partial sort gives what a stable sort of everything would.
  const std::size_t count = std::min(kept.size(), kMaxSearchResults);
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end(), ranks_before);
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
