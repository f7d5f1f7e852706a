#pragma once
// Internal: fixed tables of regular expressions matched together with RE2.
// RE2 stays out of the public headers; this header hides it behind a pimpl.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::core::detail {

// Rewrites a pattern whose \w, \s and \d are Unicode-aware into RE2 syntax,
// where they are ASCII only: they become Unicode classes (inside and outside
// brackets; \W \S \D outside). \b stays RE2's ASCII word boundary: a
// Unicode-exact boundary costs a large class at every pattern start in every
// state of the match cache. Fatal on a negated class escape inside brackets.
std::string to_re2_pattern(std::string_view pattern);

struct PatternOptions {
  bool case_insensitive = false;
  // Memory budget of the compiled set and its match cache (RE2 max_mem).
  std::int64_t max_mem = 8 << 20;
};

// Patterns matched together with RE2::Set: one set for the patterns that end
// within a few words, and small sets for those that run on along a line
// (".*"), each consulted only when the first set saw the start of one of its
// patterns. When a set did not compile or a match fails inside the engine, its
// patterns are matched one by one, so a failure never reads as "no match".
class PatternSet {
 public:
  // The patterns are rewritten with to_re2_pattern; a pattern that does not
  // parse is an internal fatal error.
  PatternSet(std::span<const std::string_view> patterns, PatternOptions options);
  ~PatternSet();
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;

  // Indexes of every matching pattern, ascending.
  std::vector<int> matches(std::string_view text) const;
  // Whether any pattern matches (stops at the first).
  bool any(std::string_view text) const;
  // The lowest matching index, or -1.
  int first(std::string_view text) const;

  // Whether the last call on this thread had to match one by one (tests).
  static bool last_fell_back();
  bool set_compiled() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One anchored or unanchored pattern (case-sensitive unless the pattern says
// otherwise), rewritten like the sets.
class Pattern {
 public:
  explicit Pattern(std::string_view pattern);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool full_match(std::string_view text) const;
  bool partial_match(std::string_view text) const;
  // The leftmost match inside `text`, or none.
  std::optional<std::string_view> find(std::string_view text) const;
  // Removes every match; returns whether anything was removed.
  bool remove_all(std::string& text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelo::core::detail
