/*
 * Counts how clips get used, stores the counts per hour, and turns them into per-day totals and
 * JSON. count_use derives a set of 0-or-1 flags for one use from the history. add_usage adds those
 * flags into the row for the current hour with an upsert. read_usage and summarize_usage_days read
 * the rows back and total them by civil day, with saturation and plausibility limits. Two one-row
 * marker tables store a timestamp each, and should_ask_usage reads the asked marker together with
 * the oldest usage hour.
 */
#include "kelo/core/usage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/sqlite.hpp"
#include "kelo/core/time_math.hpp"

namespace kelo::core {

namespace {

// The counter order is shared by to_array, from_array, kCounterNames and the column order of
// kAddUsage and kReadUsage. read_usage maps column i + 1 to index i, so all of these must change
// together.
constexpr std::size_t kCounterCount = 7;
using CounterArray = std::array<std::uint32_t, kCounterCount>;

CounterArray to_array(const UsageCounters& c) {
  return {c.copied, c.used, c.pasted, c.older, c.other_app, c.kept, c.merged};
}

UsageCounters from_array(const CounterArray& a) {
  return {a[0], a[1], a[2], a[3], a[4], a[5], a[6]};
}

constexpr std::array<const char*, kCounterCount> kCounterNames = {
    "copied", "used", "pasted", "older", "other_app", "kept", "merged"};

// Rounds toward negative infinity: floor_div(-1, 24) is -1, where -1 / 24 is 0. b must not be
// zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void put_counters(nlohmann::ordered_json& out, const UsageCounters& counters) {
  const CounterArray values = to_array(counters);
  for (std::size_t i = 0; i < kCounterCount; ++i) out[kCounterNames[i]] = values[i];
}

// An existing row for the hour gets each counter increased by the new values; a missing row is
// inserted.
constexpr std::string_view kAddUsage =
    "INSERT INTO usage (hour, copied, used, pasted, older, other_app, kept, merged) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (hour) DO UPDATE SET "
    "copied = copied + excluded.copied, used = used + excluded.used, pasted = pasted + excluded.pasted, "
    "older = older + excluded.older, other_app = other_app + excluded.other_app, "
    "kept = kept + excluded.kept, merged = merged + excluded.merged";

constexpr std::string_view kReadUsage =
    "SELECT hour, copied, used, pasted, older, other_app, kept, merged FROM usage ORDER BY hour";

// Fixed statements per marker table: no SQL text is ever built from input.
struct MarkerSql {
  std::string_view read;
  std::string_view write;
  std::string_view clear;
};

// A value outside the two listed cases gets the Sent statements.
MarkerSql marker_sql(UsageMarker marker) {
  switch (marker) {
    case UsageMarker::Sent:
      return {"SELECT at FROM usage_sent WHERE id = 1",
              "INSERT INTO usage_sent (id, at) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET at = excluded.at",
              "DELETE FROM usage_sent"};
    case UsageMarker::Asked:
      return {"SELECT at FROM usage_asked WHERE id = 1",
              "INSERT INTO usage_asked (id, at) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET at = excluded.at",
              "DELETE FROM usage_asked"};
  }
  return marker_sql(UsageMarker::Sent);
}

}  // namespace

std::string_view usage_marker_table(UsageMarker marker) {
  switch (marker) {
    case UsageMarker::Sent: return "usage_sent";
    case UsageMarker::Asked: return "usage_asked";
  }
  return "usage_sent";
}

UsageCounters count_use(const History& history, std::span<const std::int64_t> ids,
                        std::optional<std::string_view> target, bool pasted) {
  return count_use(history.clips, ids, target, pasted);
}

// Every counter is 0 or 1, describing a single use. Repeated ids count once and ids missing from
// clips are skipped. For example, ids {5, 5, 9} with both clips present give found = 2, so merged
// = 1. older is set when a chosen clip was used before the newest clip in the history.
UsageCounters count_use(std::span<const Clip> clips, std::span<const std::int64_t> ids,
                        std::optional<std::string_view> target, bool pasted) {
  std::int64_t newest = std::numeric_limits<std::int64_t>::min();
  for (const Clip& clip : clips) newest = std::max(newest, clip.used_at);

  UsageCounters out;
  out.used = 1;
  out.pasted = pasted ? 1 : 0;
  std::vector<std::int64_t> seen;
  std::size_t found = 0;
  for (const std::int64_t id : ids) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    auto clip = std::ranges::find(clips, id, &Clip::id);
    if (clip == clips.end()) continue;
    ++found;
    if (clip->used_at < newest) out.older = 1;
    // other_app needs a paste, a known target and a recorded source bundle. If any of these is
    // missing, the flag stays 0.
    if (pasted && target && clip->source_bundle && *clip->source_bundle != *target) out.other_app = 1;
    if (clip->pinned || clip->collection) out.kept = 1;
  }
  out.merged = found > 1 ? 1 : 0;
  return out;
}

std::string civil_date(std::int64_t days_since_epoch) {
  const CivilDate date = civil_from_days(days_since_epoch);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

// Row hours are counted from the epoch, so floor_div(hour, 24) is the day: hour 49 falls on day 2.
// Days before kFirstUsageDay or after tomorrow are dropped.
std::vector<UsageDay> summarize_usage_days(std::span<const UsageHour> hours, std::int64_t now) {
  const std::int64_t last = floor_div(now, kMsPerDay) + 1;
  std::map<std::int64_t, CounterArray> sums;
  for (const UsageHour& row : hours) {
    const std::int64_t day = floor_div(row.hour, 24);
    if (day < kFirstUsageDay || day > last) continue;
    CounterArray& sum = sums[day];
    const CounterArray add = to_array(row.counters);
    for (std::size_t i = 0; i < kCounterCount; ++i) {
      std::uint32_t total = 0;
      // Sums stop at the largest uint32 instead of wrapping around.
      sum[i] = __builtin_add_overflow(sum[i], add[i], &total) ? std::numeric_limits<std::uint32_t>::max() : total;
    }
  }
  std::vector<UsageDay> days;
  for (const auto& [day, sum] : sums) {
    // A day with any counter above kMaxDailyCount is left out entirely.
    const bool implausible = std::any_of(sum.begin(), sum.end(), [](std::uint32_t v) { return v > kMaxDailyCount; });
    if (implausible) continue;
    days.push_back({civil_date(day), from_array(sum)});
  }
  // The map keeps days in ascending order, so only the newest kMaxUsageDays days are kept.
  if (days.size() > kMaxUsageDays) {
    days.erase(days.begin(), days.end() - static_cast<std::ptrdiff_t>(kMaxUsageDays));
  }
  return days;
}

void add_usage(HistoryStore& store, const UsageCounters& c, std::int64_t now) {
  // Plain division rounds toward zero, not down.
  const std::int64_t hour = now / kMsPerHour;
  // Counting is best effort: it must never make a capture or a paste fail.
  (void)store.connection.execute(kAddUsage, hour, c.copied, c.used, c.pasted, c.older, c.other_app, c.kept,
                                 c.merged);
}

// Rows come back in ascending hour order. A counter outside 0 to the largest uint32 fails the
// whole read instead of being cut down.
std::expected<std::vector<UsageHour>, CoreError> read_usage(HistoryStore& store) {
  auto statement = store.connection.prepare(kReadUsage);
  if (!statement) return std::unexpected(CoreError::db(statement.error()));
  std::vector<UsageHour> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(CoreError::db(row.error()));
    if (!*row) break;
    UsageHour hour;
    auto h = statement->read_int(0);
    if (!h) return std::unexpected(CoreError::db(h.error()));
    hour.hour = *h;
    CounterArray values{};
    for (std::size_t i = 0; i < kCounterCount; ++i) {
      auto v = statement->read_int_in(static_cast<int>(i) + 1, 0, std::numeric_limits<std::uint32_t>::max());
      if (!v) return std::unexpected(CoreError::db(v.error()));
      values[i] = static_cast<std::uint32_t>(*v);
    }
    hour.counters = from_array(values);
    rows.push_back(hour);
  }
  return rows;
}

std::expected<std::vector<UsageDay>, CoreError> sum_usage_by_day(HistoryStore& store, std::int64_t now) {
  auto hours = read_usage(store);
  if (!hours) return std::unexpected(hours.error());
  return summarize_usage_days(*hours, now);
}

std::expected<std::optional<std::int64_t>, CoreError> read_usage_marker(HistoryStore& store, UsageMarker marker) {
  auto at = store.connection.query_int(marker_sql(marker).read);
  if (!at) return std::unexpected(CoreError::db(at.error()));
  return *at;
}

// nullopt deletes the row. A value inserts row 1 or overwrites its time.
std::expected<void, CoreError> write_usage_marker(HistoryStore& store, UsageMarker marker,
                                                  std::optional<std::int64_t> at) {
  const MarkerSql sql = marker_sql(marker);
  auto done = at ? store.connection.execute(sql.write, *at) : store.connection.execute(sql.clear);
  if (!done) return std::unexpected(CoreError::db(done.error()));
  return {};
}

// Returns false when the user was already asked, has agreed, or has no usage rows. Otherwise it
// returns true once kAskUsageAfterMs has passed since the start of the oldest recorded hour.
std::expected<bool, CoreError> should_ask_usage(HistoryStore& store, bool agreed, std::int64_t now) {
  auto asked = read_usage_marker(store, UsageMarker::Asked);
  if (!asked) return std::unexpected(asked.error());
  auto statement = store.connection.prepare("SELECT MIN(hour) FROM usage");
  if (!statement) return std::unexpected(CoreError::db(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(CoreError::db(row.error()));
  std::optional<std::int64_t> first_hour;
  // MIN over an empty table still returns one row holding NULL, which leaves first_hour empty.
  if (*row) {
    auto value = statement->read_optional_int(0);
    if (!value) return std::unexpected(CoreError::db(value.error()));
    first_hour = *value;
  }
  statement->reset();
  if (*asked || !first_hour || agreed) return false;
  // Saturating: an hour far off in the stored table must not wrap around.
  const std::int64_t first_ms = saturating_mul(*first_hour, kMsPerHour);
  return saturating_sub(now, first_ms) >= kAskUsageAfterMs;
}

// ordered_json keeps insertion order, so "hour" comes first, followed by the counters in
// kCounterNames order.
void to_json(nlohmann::ordered_json& out, const UsageHour& hour) {
  out = nlohmann::ordered_json::object();
  out["hour"] = hour.hour;
  put_counters(out, hour.counters);
}

void to_json(nlohmann::ordered_json& out, const UsageDay& day) {
  out = nlohmann::ordered_json::object();
  out["day"] = day.day;
  put_counters(out, day.counters);
}

}  // namespace kelo::core
