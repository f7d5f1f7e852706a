#pragma once
// Anonymous hourly usage counters, kept in the history database. They count
// actions, never content.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kelo/core/error.hpp"
#include "kelo/core/model.hpp"

namespace kelo::core {

struct History;
struct HistoryStore;

// Member order is the column order of `usage` and the order of the JSON forms.
struct UsageCounters {
  std::uint32_t copied = 0;
  std::uint32_t used = 0;
  std::uint32_t pasted = 0;
  std::uint32_t older = 0;
  std::uint32_t other_app = 0;
  std::uint32_t kept = 0;
  std::uint32_t merged = 0;

  bool operator==(const UsageCounters&) const = default;
};

// One row of `usage`: hour = ms since the epoch / 3 600 000.
struct UsageHour {
  std::int64_t hour = 0;
  UsageCounters counters;

  bool operator==(const UsageHour&) const = default;
};

// The counters of one UTC day ("YYYY-MM-DD").
struct UsageDay {
  std::string day;
  UsageCounters counters;

  bool operator==(const UsageDay&) const = default;
};

// The one-row time tables. The table name comes from this enum only.
enum class UsageMarker { Sent, Asked };

inline constexpr std::int64_t kMsPerHour = 3'600'000;
inline constexpr std::int64_t kMsPerDay = 86'400'000;
// 2026-10-31: days before it are never reported.
inline constexpr std::int64_t kFirstUsageDay = 20'757;
inline constexpr std::uint32_t kMaxDailyCount = 10'000;
inline constexpr std::size_t kMaxUsageDays = 400;
inline constexpr std::int64_t kAskUsageAfterMs = 14 * kMsPerDay;

std::string_view usage_marker_table(UsageMarker marker);

// The counters of one use of clips (copy or paste), computed before the
// clips are marked used. Reads only.
UsageCounters count_use(const History& history, std::span<const std::int64_t> ids,
                        std::optional<std::string_view> target, bool pasted);
UsageCounters count_use(std::span<const Clip> clips, std::span<const std::int64_t> ids,
                        std::optional<std::string_view> target, bool pasted);

// Adds the counters to the row of now's hour. Best effort: a failure is dropped.
void add_usage(HistoryStore& store, const UsageCounters& counters, std::int64_t now);

std::expected<std::vector<UsageHour>, CoreError> read_usage(HistoryStore& store);
std::expected<std::vector<UsageDay>, CoreError> sum_usage_by_day(HistoryStore& store, std::int64_t now);
// The per-day summary of the given hour rows (what sum_usage_by_day returns).
std::vector<UsageDay> summarize_usage_days(std::span<const UsageHour> hours, std::int64_t now);

std::expected<std::optional<std::int64_t>, CoreError> read_usage_marker(HistoryStore& store, UsageMarker marker);
std::expected<void, CoreError> write_usage_marker(HistoryStore& store, UsageMarker marker,
                                                  std::optional<std::int64_t> at);
std::expected<bool, CoreError> should_ask_usage(HistoryStore& store, bool agreed, std::int64_t now);

// Days since the epoch as the proleptic Gregorian UTC date "YYYY-MM-DD".
std::string civil_date(std::int64_t days_since_epoch);

// JSON forms, members in declaration order.
void to_json(nlohmann::ordered_json& out, const UsageHour& hour);
void to_json(nlohmann::ordered_json& out, const UsageDay& day);

}  // namespace kelo::core
