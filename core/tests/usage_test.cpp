/*
 * Tests the usage counters: counting one use of clips, civil dates of day numbers, folding hourly
 * rows into per-day sums over a bounded window, and their JSON member order. It also covers their
 * storage in a history store. Hourly rows are written with add_usage and read back with
 * read_usage, or summed per day with sum_usage_by_day. The Sent and Asked markers and
 * should_ask_usage decide when the usage question is due.
 */
#include "kelo/core/usage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "history_fixture.hpp"
#include "kelo/core/store.hpp"

using namespace kelo::core;
using namespace kelo::core::testing;

namespace {

constexpr std::int64_t kHour = kMsPerHour;
constexpr std::int64_t kDay = kMsPerDay;
// Whole days since 1970-01-01, as civil_date(0) in the first test shows.
constexpr std::int64_t kToday = kNow / kDay;  // 2027-01-01

// Hours are numbered from 1970-01-01 as well: day 2 at 05:00 is hour 2 * 24 + 5 = 53. Only copied
// is set; every other counter stays zero.
UsageHour hour_row(std::int64_t day, std::int64_t hour_of_day, std::uint32_t copied) {
  UsageHour row;
  row.hour = day * 24 + hour_of_day;
  row.counters.copied = copied;
  return row;
}

// Builds a clip with only its id, last-use time and optional source bundle set, enough for
// count_use.
Clip clip_of(std::int64_t id, std::int64_t used_at, std::optional<std::string> bundle = std::nullopt) {
  Clip clip;
  clip.id = id;
  clip.used_at = used_at;
  clip.source_bundle = std::move(bundle);
  return clip;
}

}  // namespace

// Negative day numbers fall before 1970 and -719468 reaches year 0, so civil_date must handle
// dates before the epoch and leap days such as 2000-02-29.
TEST(UsageDays, CivilDates) {
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "1970-01-01"},     {-1, "1969-12-31"},    {11016, "2000-02-29"},
      {20757, "2026-10-31"}, {kToday, "2027-01-01"}, {-719468, "0000-03-01"},
  };
  for (const auto& [day, text] : cases) EXPECT_EQ(civil_date(day), text) << day;
}

TEST(UsageDays, WindowLimitsAndSaturation) {
  const std::vector<UsageHour> rows = {
      hour_row(kFirstUsageDay - 1, 23, 5),  // 2026-10-30: never counted
      hour_row(kFirstUsageDay, 0, 1),
      hour_row(kToday, 3, 2),
      hour_row(kToday, 20, 3),
      hour_row(kToday + 1, 0, 4),    // tomorrow (clock running ahead): counted
      hour_row(kToday + 2, 0, 100),  // later: ignored
      hour_row(kToday - 3, 1, 10'000),
      hour_row(kToday - 4, 1, 10'001),  // implausible day: dropped
  };
  // Now is 05:00 today. Today's two rows fold into one day, 2 + 3 = 5. Tomorrow is kept and any
  // later day is ignored. A day summing 10,001 copies is dropped while 10,000 is kept, so the
  // limit lies between them. Days come out in ascending date order.
  const auto days = summarize_usage_days(rows, kNow + 5 * kHour);
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& d : days) got.emplace_back(d.day, d.counters.copied);
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"2026-10-31", 1}, {"2026-12-29", 10'000}, {"2027-01-01", 5}, {"2027-01-02", 4}};
  EXPECT_EQ(got, expected);

  // Sums saturate instead of wrapping (and such a day is then dropped as implausible).
  UsageHour big = hour_row(kToday, 1, 0);
  big.counters.used = std::numeric_limits<std::uint32_t>::max();
  UsageHour more = hour_row(kToday, 2, 0);
  more.counters.used = 2;
  // The uint32 maximum plus 2 must stop at the maximum rather than wrap to 1; that day is then
  // over the limit, so nothing is left.
  EXPECT_TRUE(summarize_usage_days(std::vector<UsageHour>{big, more}, kNow).empty());
}

TEST(UsageDays, OnlyTheLast400DaysAreKept) {
  const std::int64_t last = kFirstUsageDay + 499;
  std::vector<UsageHour> rows;
  for (std::int64_t d = kFirstUsageDay; d <= last; ++d) rows.push_back(hour_row(d, 12, 1));
  // Five hundred days of rows, one per day, with now at the start of the last day: only days last
  // - 399 through last remain, 400 in all.
  const auto days = summarize_usage_days(rows, last * kDay);
  ASSERT_EQ(days.size(), 400u);
  EXPECT_EQ(days.front().day, civil_date(last - 399));
  EXPECT_EQ(days.back().day, civil_date(last));
}

TEST(CountUse, CountsOneUseOfClips) {
  const std::vector<Clip> clips = {clip_of(1, 100, "word.exe"), clip_of(2, 300, "chrome.exe"),
                                   clip_of(3, 300), clip_of(4, 200)};
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    std::optional<std::string_view> target;
    bool pasted;
    UsageCounters expected;  // copied, used, pasted, older, other_app, kept, merged
  };
  // Clips 1 (time 100) and 4 (time 200) are older than the newest time 300, which clips 2 and 3
  // share. In every case used is 1 and pasted follows the flag. Merged is 1 only when two distinct
  // found clips are used. other_app is 1 only on a paste into a target that differs from a found
  // clip's source bundle.
  const std::vector<Case> cases = {
      {"copy of the newest clip", {2}, std::nullopt, false, {0, 1, 0, 0, 0, 0, 0}},
      {"paste of two clips from other apps", {1, 2}, "notepad.exe", true, {0, 1, 1, 1, 1, 0, 1}},
      {"both share the newest time", {2, 3}, "notepad.exe", true, {0, 1, 1, 0, 1, 0, 1}},
      {"paste into the source app", {2}, "chrome.exe", true, {0, 1, 1, 0, 0, 0, 0}},
      {"clip without a source", {3}, "chrome.exe", true, {0, 1, 1, 0, 0, 0, 0}},
      {"copy never counts other_app", {1}, "notepad.exe", false, {0, 1, 0, 1, 0, 0, 0}},
      {"repeated and missing ids", {4, 4, 99}, std::nullopt, false, {0, 1, 0, 1, 0, 0, 0}},
      {"nothing found", {99}, std::nullopt, true, {0, 1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(count_use(clips, c.ids, c.target, c.pasted), c.expected) << c.name;

  // A clip that belongs to a collection counts as kept.
  std::vector<Clip> kept = clips;
  kept[3].collection = 5;
  const std::vector<std::int64_t> ids = {4};
  EXPECT_EQ(count_use(kept, ids, std::nullopt, false).kept, 1u);
}

// ordered_json keeps members in the order the conversion writes them, so these dumps pin that
// order; an hour number may also be negative.
TEST(UsageJson, MembersInOrder) {
  UsageDay day{"2027-01-01", {1, 2, 3, 4, 5, 6, 7}};
  EXPECT_EQ(nlohmann::ordered_json(day).dump(),
            R"({"day":"2027-01-01","copied":1,"used":2,"pasted":3,"older":4,"other_app":5,"kept":6,"merged":7})");
  UsageHour hour{-3, {}};
  EXPECT_EQ(nlohmann::ordered_json(hour).dump(),
            R"({"hour":-3,"copied":0,"used":0,"pasted":0,"older":0,"other_app":0,"kept":0,"merged":0})");
}

using UsageStore = HistoryTest;

TEST_F(UsageStore, CountersAddUpPerHour) {
  HistoryStore& store = history().store;
  add_usage(store, {1, 0, 0, 0, 0, 0, 0}, kNow);
  // kNow and kNow + kHour - 1 lie in the same hour, so their counters add into one row; kNow +
  // kHour starts the next row.
  add_usage(store, {1, 1, 1, 1, 1, 1, 1}, kNow + kHour - 1);
  add_usage(store, {0, 2, 0, 0, 0, 0, 0}, kNow + kHour);
  auto rows = read_usage(store);
  ASSERT_TRUE(rows);
  const std::vector<UsageHour> expected = {{kNow / kHour, {2, 1, 1, 1, 1, 1, 1}},
                                           {kNow / kHour + 1, {0, 2, 0, 0, 0, 0, 0}}};
  EXPECT_EQ(*rows, expected);
  auto days = sum_usage_by_day(store, kNow);
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 1u);
  // Both hours fall on one day: copied is 1 + 1 = 2 and used is 0 + 1 + 2 = 3.
  EXPECT_EQ(days->front().counters, (UsageCounters{2, 3, 1, 1, 1, 1, 1}));
}

TEST_F(UsageStore, ValueOutOfRangeFailsTheRead) {
  // 4294967296 is 2^32, one past the uint32 maximum, so reading this row must fail with a database
  // error instead of truncating the value.
  ASSERT_TRUE(history().store.connection.execute("INSERT INTO usage (hour, copied) VALUES (1, 4294967296)"));
  auto rows = read_usage(history().store);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind(), CoreErrorKind::Db);
}

TEST_F(UsageStore, MarkersAreSetReadAndCleared) {
  HistoryStore& store = history().store;
  // Each marker starts unset, and a second write replaces the first; clearing Sent afterwards must
  // leave Asked untouched.
  for (UsageMarker marker : {UsageMarker::Sent, UsageMarker::Asked}) {
    EXPECT_EQ(*read_usage_marker(store, marker), std::nullopt);
    ASSERT_TRUE(write_usage_marker(store, marker, 5));
    ASSERT_TRUE(write_usage_marker(store, marker, 7));
    EXPECT_EQ(*read_usage_marker(store, marker), 7);
  }
  ASSERT_TRUE(write_usage_marker(store, UsageMarker::Sent, std::nullopt));
  EXPECT_EQ(*read_usage_marker(store, UsageMarker::Sent), std::nullopt);
  EXPECT_EQ(*read_usage_marker(store, UsageMarker::Asked), 7);
}

TEST_F(UsageStore, QuestionIsDueTwoWeeksAfterTheFirstCountedHour) {
  HistoryStore& store = history().store;
  EXPECT_FALSE(*should_ask_usage(store, false, kNow));  // no usage yet
  add_usage(store, {1, 0, 0, 0, 0, 0, 0}, kNow);
  // The start of the hour in which the first usage was counted; the question becomes due exactly
  // 14 days after it and not an hour sooner.
  const std::int64_t first = (kNow / kHour) * kHour;
  EXPECT_FALSE(*should_ask_usage(store, false, first + 14 * kDay - kHour));
  EXPECT_TRUE(*should_ask_usage(store, false, first + 14 * kDay));
  EXPECT_FALSE(*should_ask_usage(store, true, first + 14 * kDay));  // already agreed
  ASSERT_TRUE(write_usage_marker(store, UsageMarker::Asked, kNow));
  // Once Asked is written, the question is not due again, even 30 days later.
  EXPECT_FALSE(*should_ask_usage(store, false, first + 30 * kDay));

  // A wildly stamped hour must not wrap the arithmetic.
  ASSERT_TRUE(write_usage_marker(store, UsageMarker::Asked, std::nullopt));
  // An hour at the int64 minimum puts the first counted hour far in the past; the due check must
  // still answer true rather than overflow.
  ASSERT_TRUE(store.connection.execute("INSERT INTO usage (hour) VALUES (?1)", std::numeric_limits<std::int64_t>::min()));
  EXPECT_TRUE(*should_ask_usage(store, false, kNow));
}
