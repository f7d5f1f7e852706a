#pragma once
// The popup's search: filter words ("a:", "in:", "s:", "p:", "u:", "i:",
// "f:" and "#" tags) restrict the list, free words are fuzzy-matched, and at
// most 300 views come back, best first.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelo/core/history.hpp"
#include "kelo/core/matcher.hpp"
#include "kelo/core/model.hpp"
#include "kelo/core/search_memo.hpp"
#include "kelo/core/views.hpp"

namespace kelo::core {

inline constexpr std::size_t kMaxSearchResults = 300;
// Text clips contribute at most this many characters to their haystack.
inline constexpr std::size_t kHaystackChars = 10000;

// Bounds on what one query may ask, so that no query costs more than a few
// ordinary ones: characters past the first 256 are ignored, and so are free
// words past the eighth.
inline constexpr std::size_t kMaxQueryChars = 256;
inline constexpr std::size_t kMaxFreeWords = 8;

enum class ScopeKind : std::uint8_t { All = 0, Pinned = 1, Collection = 2 };

struct Scope {
  ScopeKind kind = ScopeKind::All;
  std::int64_t id = 0;  // the collection, for Collection only

  static Scope all() { return {}; }
  static Scope pinned() { return {ScopeKind::Pinned, 0}; }
  static Scope collection(std::int64_t id) { return {ScopeKind::Collection, id}; }
  bool operator==(const Scope&) const = default;
};

// Reads the page's JSON form: {"kind": "all" | "pinned" | "collection",
// "id": ...}, or the same two values as an array; null is All. The error is
// the message the page is shown.
std::expected<Scope, std::string> read_scope(std::string_view json);

// "invalid type: <what was found>, expected <expected>".
std::string scope_type_error(const nlohmann::json& found, std::string_view expected);

// White space dropped, every other character lower-cased.
std::string fold_filter_text(std::string_view text);

// Step one of a search: the typed text as filter words and free words.
SearchFilter parse_search_query(std::string_view query);

// Resolves "in:" and "#" against the collections (in their order).
void resolve_collection_filter(SearchFilter& filter, std::span<const Collection> collections);

bool clip_passes_filter(const Clip& clip, const SearchFilter& filter, std::int64_t now);

// Whether the folded source_app contains the folded filter.
bool app_matches(std::string_view folded_app, std::string_view source_app);

// The fixed words a secret of this kind is found by; never its content.
std::string_view secret_search_words(SecretKind kind);

struct ScoredClip {
  std::size_t index;  // in the clip list
  std::uint32_t score;
};

// The scoring walk over the clip list; one haystack buffer serves every clip.
struct ScoreWalk {
  std::span<const Clip> clips;
  const SearchFilter& filter;
  const Pattern& pattern;
  std::int64_t now;
  // The least score worth keeping; a matching clip below it may be scored
  // low without the full alignment.
  std::uint32_t threshold;
  std::size_t next = 0;
  std::string haystack;
  // When set, only these positions (ascending) are walked, `next` counting in it.
  const std::vector<std::uint32_t>* only = nullptr;
  // When set, receives every walked position whose clip matched, whatever its score.
  std::vector<std::uint32_t>* matched = nullptr;
  // The walk stops here (counting like `next`); past the end means at the end.
  std::size_t end = SIZE_MAX;
  // When set, a floor that other walks raise; the threshold follows it.
  const std::atomic<std::uint32_t>* shared_floor = nullptr;
};

// The next clip that passes the filter and scores at least the threshold,
// or nothing at the end of the list.
std::optional<ScoredClip> next_scored_clip(ScoreWalk& walk, Matcher& matcher);

// A fingerprint of what a search reads of the clip list; a search's
// matches are reused by the next one only while it is the same.
std::uint64_t clip_list_signature(std::span<const Clip> clips);

// 16 per grapheme cluster of the free text that is not white space, saturating.
std::uint32_t search_threshold(std::string_view text);

// Cannot fail: a query that parses to nothing lists by recency.
std::vector<ClipView> search_clips(History& history, std::string_view query, const Scope& scope, std::int64_t now);

}  // namespace kelo::core
