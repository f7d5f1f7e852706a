// Semantic versions: the strict form and precedence, with build metadata
// never ranking.
#include "service/semver.hpp"

#include <gtest/gtest.h>

using namespace kelo::desktop;

// The accepted list covers hyphens inside pre-release identifiers, build metadata, both together,
// and a major number at the parser's upper bound. The refused list covers missing or extra parts,
// a "v" prefix, surrounding spaces, leading zeros in numeric parts, empty identifiers, a
// leading-zero numeric identifier, characters outside letters, digits and hyphens, and a major
// number one past that bound. Overflow is therefore reported as a failure and does not wrap.
TEST(SemVer, ParsesOnlyTheStrictForm) {
  for (const char* text : {"0.0.0", "1.3.2", "1.4.0-rc.2", "1.0.0-alpha-1.0", "1.0.0+build.7",
                           "1.0.0-0.3.7+exp.sha.5114f85", "18446744073709551615.0.0"}) {
    EXPECT_TRUE(parse_semver(text)) << text;
  }
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3",
                           "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", "1.2.3+a/b",
                           "18446744073709551616.0.0", "1.-2.3", "1.2.3-é"}) {
    EXPECT_FALSE(parse_semver(text)) << text;
  }
  // Parsing splits the pre-release on dots into separate identifiers, and keeps the build metadata
  // after "+" as one unsplit string.
  const auto v = parse_semver("1.4.0-rc.2+b5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "2"}));
  EXPECT_EQ(v->build, "b5");
}

// Each adjacent pair is checked in both directions, which proves a strict order. Numeric
// identifiers compare as numbers (beta.2 before beta.11), and a numeric identifier ranks below an
// alphanumeric one (alpha.1 before alpha.beta). With equal leading identifiers, fewer identifiers
// rank lower. Any pre-release ranks below its release, and each core part compares numerically
// (1.2.0 before 1.10.0).
TEST(SemVer, PrecedenceFollowsTheStandardOrder) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",
                             "1.0.1",        "1.2.0",         "1.10.0",       "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(is_newer_version(ascending[i + 1], ascending[i])) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_FALSE(is_newer_version(ascending[i], ascending[i + 1])) << ascending[i] << " > " << ascending[i + 1];
  }
}

TEST(SemVer, BuildMetadataNeverMakesAVersionNewer) {
  EXPECT_FALSE(is_newer_version("1.4.0+2", "1.4.0"));
  EXPECT_FALSE(is_newer_version("1.4.0", "1.4.0+2"));
  EXPECT_FALSE(is_newer_version("1.4.0+b", "1.4.0+a"));
  EXPECT_EQ(semver_precedence(*parse_semver("1.4.0+zzz"), *parse_semver("1.4.0")), std::strong_ordering::equal);
  // When either side does not parse, is_newer_version answers false and does not signal an error.
  EXPECT_FALSE(is_newer_version("not a version", "1.0.0"));
  EXPECT_FALSE(is_newer_version("2.0.0", "garbage"));
}
