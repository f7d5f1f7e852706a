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

// The characters of a haystack, as the search keeps them for each clip.
ClipSketch sketch_haystack(std::string_view haystack);

// A bound on the score of the pattern's positive words in a haystack with
// this sketch, or nothing when one of them cannot match it.
std::optional<std::uint32_t> sketch_bound(const Pattern& pattern, const ClipSketch& sketch);

// A fingerprint of what a search reads of the clip list; a search's
// matches are reused by the next one only while it is the same.
std::uint64_t clip_list_signature(std::span<const Clip> clips);

// 16 per grapheme cluster of the free text that is not white space, saturating.
std::uint32_t search_threshold(std::string_view text);

// Works out part of what a search keeps of every clip (its sketch), about
// `bytes` of text, so that the first search after opening finds it ready
// (and starts the search's threads); false once it is all current. A caller that holds the history's lock for
// one call at a time never keeps captures or pages waiting long, and a
// search in between uses whatever pieces are done and works out the rest.
inline constexpr std::size_t kWarmStepBytes = 256 * 1024;
bool warm_search_index(History& history, std::size_t bytes = kWarmStepBytes);

// Cannot fail: a query that parses to nothing lists by recency.
std::vector<ClipView> search_clips(History& history, std::string_view query, const Scope& scope, std::int64_t now);

}  // namespace kelo::core
