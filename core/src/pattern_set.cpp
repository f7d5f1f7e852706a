#include "pattern_set.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "kelo/core/fatal.hpp"

namespace kelo::core::detail {

namespace {

// Unicode \w: letters, marks, decimal and letter numbers, connector
// punctuation, the joiners, and the alphabetic symbols (circled and squared
// letters) that are neither letters nor marks.
constexpr std::string_view kWordClass =
    R"(\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D})"
    R"(\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169}\x{1F170}-\x{1F189})";
// Unicode White_Space.
constexpr std::string_view kSpaceClass =
    R"(\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
constexpr std::string_view kDigitClass = R"(\p{Nd})";

// Patterns that run on to the end of a line keep a thread alive in the match
// cache for every combination of them seen on a line; a set of all of them
// needs a new cache state for nearly every byte of a crafted text (measured:
// about 2 s for 64 KiB). Small groups keep the state count bounded.
constexpr std::size_t kLinePatternsPerSet = 4;

std::string bracket(std::string_view contents, bool negated) {
  return std::string(negated ? "[^" : "[") + std::string(contents) + "]";
}

[[noreturn]] void bad_pattern(std::string_view what, std::string_view pattern) {
  fatal(std::string("unsupported pattern (") + std::string(what) + "): " + std::string(pattern));
}

RE2::Options re2_options(bool case_insensitive, std::int64_t max_mem) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!case_insensitive);
  options.set_max_mem(max_mem);
  return options;
}

bool runs_to_line_end(std::string_view pattern) { return pattern.find(".*") != std::string_view::npos; }

thread_local bool tl_fell_back = false;

}  // namespace

std::string to_re2_pattern(std::string_view p) {
  std::string out;
  out.reserve(p.size() * 2);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) bad_pattern("trailing backslash", p);
      const char e = p[i + 1];
      i += 2;
      switch (e) {
        case 'w': out += bracket(kWordClass, false); break;
        case 'W': out += bracket(kWordClass, true); break;
        case 's': out += bracket(kSpaceClass, false); break;
        case 'S': out += bracket(kSpaceClass, true); break;
        case 'd': out += kDigitClass; break;
        case 'D': out += "\\P{Nd}"; break;
        default:
          out += '\\';
          out += e;
      }
      continue;
    }
    out += c;
    ++i;
    if (c != '[') continue;
    // A class: a leading ^ and a leading ] are part of it.
    if (i < p.size() && p[i] == '^') out += p[i++];
    if (i < p.size() && p[i] == ']') out += p[i++];
    while (i < p.size() && p[i] != ']') {
      if (p[i] == '\\' && i + 1 < p.size()) {
        const char e = p[i + 1];
        i += 2;
        switch (e) {
          case 'w': out += kWordClass; break;
          case 's': out += kSpaceClass; break;
          case 'd': out += kDigitClass; break;
          case 'W': case 'S': case 'D': bad_pattern("negated escape in a class", p);
          default:
            out += '\\';
            out += e;
        }
        continue;
      }
      out += p[i++];
    }
    if (i >= p.size()) bad_pattern("missing ]", p);
    out += p[i++];
  }
  return out;
}

namespace {

// The part of a line-long pattern before its first top-level ".*", when every
// match of the pattern begins with a match of it (no top-level alternative).
std::optional<std::string_view> line_head(std::string_view p) {
  std::optional<std::string_view> head;
  int depth = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
      if (i + 1 < p.size() && p[i + 1] == '^') ++i;
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '|' && depth == 0) {
      return std::nullopt;
    } else if (c == '.' && depth == 0 && !head && i > 0 && i + 1 < p.size() && p[i + 1] == '*') {
      head = p.substr(0, i);
    }
  }
  return head;
}

// One RE2::Set over some of the patterns (their indexes in the table),
// followed in the set by the screens of the line groups (`screens`: group
// numbers). A group whose screen did not match cannot match and is skipped.
struct Batch {
  std::vector<int> indexes;
  std::vector<std::size_t> screens;
  std::unique_ptr<RE2::Set> set;  // null when it did not compile
  bool screened = false;           // a line group with a screen in batch 0
};

struct Hits {
  std::vector<int> found;
  std::vector<bool> groups;  // per batch: whether its screen matched
  bool all_groups = false;   // the screens could not be consulted
};

}  // namespace

struct PatternSet::Impl {
  RE2::Options options;
  std::vector<std::string> patterns;
  std::vector<Batch> batches;
  mutable std::once_flag singles_once;
  mutable std::vector<std::unique_ptr<RE2>> singles;

  const RE2& single(int index) const {
    std::call_once(singles_once, [this] {
      // Single patterns fall back to RE2's own NFA when their cache runs
      // out, so they always answer.
      const RE2::Options options_one = re2_options(!options.case_sensitive(), RE2::Options::kDefaultMaxMem);
      for (const std::string& pattern : patterns) {
        auto re = std::make_unique<RE2>(pattern, options_one);
        if (!re->ok()) fatal("pattern does not compile: " + re->error());
        singles.push_back(std::move(re));
      }
    });
    return *singles[static_cast<std::size_t>(index)];
  }

  // Adds the batch's matching indexes to `hits`; stops at the first real match
  // when `first_only`. Returns whether a pattern (not a screen) matched.
  bool match_batch(const Batch& batch, std::string_view text, Hits& hits, bool first_only) const {
    if (batch.set) {
      // Without screens, a yes/no question lets the set stop early.
      const bool early = first_only && batch.screens.empty();
      std::vector<int> local;
      RE2::Set::ErrorInfo info{RE2::Set::kInconsistent};
      const bool matched = batch.set->Match(text, early ? nullptr : &local, &info);
      if (matched && early) return true;
      if (matched || info.kind == RE2::Set::kNoError) {
        bool any = false;
        for (int i : local) {
          const auto local_index = static_cast<std::size_t>(i);
          if (local_index < batch.indexes.size()) {
            hits.found.push_back(batch.indexes[local_index]);
            any = true;
          } else {
            hits.groups[batch.screens[local_index - batch.indexes.size()]] = true;
          }
        }
        return any;
      }
    }
    tl_fell_back = true;
    if (!batch.screens.empty()) hits.all_groups = true;
    bool any = false;
    for (int index : batch.indexes) {
      if (RE2::PartialMatch(text, single(index))) {
        any = true;
        if (first_only) return true;
        hits.found.push_back(index);
      }
    }
    return any;
  }

  // Returns whether any pattern matched; stops there when `first_only`.
  bool match_all(std::string_view text, Hits& hits, bool first_only) const {
    tl_fell_back = false;
    hits.groups.assign(batches.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < batches.size(); ++i) {
      const Batch& batch = batches[i];
      if (batch.indexes.empty() && batch.screens.empty()) continue;
      if (batch.screened && !hits.all_groups && !hits.groups[i]) continue;
      any = match_batch(batch, text, hits, first_only) || any;
      if (any && first_only) return true;
    }
    return any;
  }
};

PatternSet::PatternSet(std::span<const std::string_view> patterns, PatternOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = re2_options(options.case_insensitive, options.max_mem);
  std::vector<int> short_ones;
  std::vector<int> line_ones;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    impl_->patterns.push_back(to_re2_pattern(patterns[i]));
    (runs_to_line_end(patterns[i]) ? line_ones : short_ones).push_back(static_cast<int>(i));
  }
  // Batch 0 holds the short patterns and the screens; then the line groups.
  std::vector<Batch>& batches = impl_->batches;
  batches.emplace_back().indexes = std::move(short_ones);
  std::vector<std::string> screens;
  for (std::size_t i = 0; i < line_ones.size(); i += kLinePatternsPerSet) {
    Batch& group = batches.emplace_back();
    const std::size_t end = std::min(line_ones.size(), i + kLinePatternsPerSet);
    std::string screen;
    bool screenable = true;
    for (std::size_t j = i; j < end; ++j) {
      const int index = line_ones[j];
      group.indexes.push_back(index);
      const auto head = line_head(patterns[static_cast<std::size_t>(index)]);
      screenable = screenable && head.has_value();
      if (head) screen += (screen.empty() ? "(?:" : "|(?:") + to_re2_pattern(*head) + ")";
    }
    if (screenable) {
      group.screened = true;
      batches.front().screens.push_back(batches.size() - 1);
      screens.push_back(std::move(screen));
    }
  }
  for (Batch& batch : batches) {
    std::vector<std::string_view> entries;
    for (int index : batch.indexes) entries.push_back(impl_->patterns[static_cast<std::size_t>(index)]);
    if (&batch == &batches.front()) entries.insert(entries.end(), screens.begin(), screens.end());
    if (entries.empty()) continue;
    batch.set = std::make_unique<RE2::Set>(impl_->options, RE2::UNANCHORED);
    for (std::string_view entry : entries) {
      std::string error;
      if (batch.set->Add(entry, &error) < 0) fatal("pattern does not compile: " + error + ": " + std::string(entry));
    }
    // A set that does not compile is matched one by one.
    if (!batch.set->Compile()) batch.set.reset();
  }
}

PatternSet::~PatternSet() = default;

bool PatternSet::set_compiled() const {
  return std::all_of(impl_->batches.begin(), impl_->batches.end(), [](const Batch& batch) {
    return batch.set != nullptr || (batch.indexes.empty() && batch.screens.empty());
  });
}

bool PatternSet::last_fell_back() { return tl_fell_back; }

std::vector<int> PatternSet::matches(std::string_view text) const {
  Hits hits;
  impl_->match_all(text, hits, false);
  std::sort(hits.found.begin(), hits.found.end());
  return hits.found;
}

bool PatternSet::any(std::string_view text) const {
  Hits hits;
  return impl_->match_all(text, hits, true);
}

int PatternSet::first(std::string_view text) const {
  const std::vector<int> found = matches(text);
  return found.empty() ? -1 : found.front();
}

struct Pattern::Impl {
  explicit Impl(const std::string& pattern) : re(pattern, re2_options(false, RE2::Options::kDefaultMaxMem)) {}
  RE2 re;
};

Pattern::Pattern(std::string_view pattern) : impl_(std::make_unique<Impl>(to_re2_pattern(pattern))) {
  if (!impl_->re.ok()) fatal("pattern does not compile: " + impl_->re.error());
}

Pattern::~Pattern() = default;

bool Pattern::full_match(std::string_view text) const { return RE2::FullMatch(text, impl_->re); }

bool Pattern::partial_match(std::string_view text) const { return RE2::PartialMatch(text, impl_->re); }

std::optional<std::string_view> Pattern::find(std::string_view text) const {
  re2::StringPiece match;
  if (!impl_->re.Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
  return std::string_view(match.data(), match.size());
}

bool Pattern::remove_all(std::string& text) const { return RE2::GlobalReplace(&text, impl_->re, "") > 0; }

}  // namespace kelo::core::detail
