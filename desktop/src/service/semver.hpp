#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence.
// Build metadata is kept but never ranks: 1.4.0+7 is neither newer than nor
// older than 1.4.0, so it can never make a version "newer" or "at least" another.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::desktop {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre{};  // dot-separated identifiers after "-"
  std::string build{};             // after "+", without it
};

// Strict: decimal numbers without leading zeros that fit in 64 bits,
// identifiers of ASCII letters, digits and hyphens, no "v", no white space.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence only; build metadata is ignored.
std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b);

// `candidate` ranks above `base`; false when either does not parse.
bool is_newer_version(std::string_view candidate, std::string_view base);

}  // namespace kelo::desktop
