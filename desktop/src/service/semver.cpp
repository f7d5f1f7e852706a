/*
 * Parses strict semantic version strings and ranks them. parse_semver first removes build metadata
 * after the first '+', then a pre-release after the first '-', and then requires exactly three
 * dot-separated numbers. The helpers above it check numbers and identifiers. semver_precedence
 * compares the three numbers, then the pre-release identifiers, and ignores build metadata.
 * is_newer_version joins the two and answers false when either string fails to parse.
 */
#include "service/semver.hpp"

#include <algorithm>
#include <charconv>

namespace kelo::desktop {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_ascii_digit); }

// Refuses empty text, non-digits and leading zeros other than a lone "0"; from_chars reports
// overflow, so "18446744073709551616" fails.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool is_identifier_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Splits dot-separated identifiers; none may be empty.
std::optional<std::vector<std::string>> split_identifiers(std::string_view s) {
  std::vector<std::string> parts;
  for (;;) {
    const auto dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Two numeric identifiers compare by length first, so "9" < "10", and then by digits. A numeric
// identifier ranks below an alphanumeric one, and two alphanumeric ones compare in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) {
    // Numeric identifiers have no leading zeros, so the longer is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build part is split off first, so a '-' inside it is never taken for a pre-release; build
  // identifiers may keep leading zeros.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!split_identifiers(build)) return std::nullopt;
    version.build = build;
    text = text.substr(0, plus);
  }
  // Only the first '-' separates, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = split_identifiers(text.substr(dash + 1));
    if (!pre) return std::nullopt;
    for (const std::string& id : *pre) {
      // Numeric pre-release identifiers must not start with zero: "01" fails, but "0a" is
      // alphanumeric and passes.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    }
    version.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *fields[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

std::strong_ordering semver_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // With an equal shared prefix, more identifiers ranks higher: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre.size() <=> b.pre.size();
}

bool is_newer_version(std::string_view candidate, std::string_view base) {
  const auto a = parse_semver(candidate);
  const auto b = parse_semver(base);
  return a && b && semver_precedence(*a, *b) > 0;
}

}  // namespace kelo::desktop
