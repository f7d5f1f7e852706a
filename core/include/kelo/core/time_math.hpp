#pragma once
// Saturating arithmetic on millisecond times: settings come from the user,
// and `now + ttl * 1000` must never wrap.

#include <cstdint>
#include <limits>

namespace kelo::core {

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

constexpr std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// `now_ms + secs * 1000`, saturating.
constexpr std::int64_t add_secs(std::int64_t now_ms, std::int64_t secs) {
  return saturating_add(now_ms, saturating_mul(secs, 1000));
}

// `now_ms - secs * 1000`, saturating.
constexpr std::int64_t sub_secs(std::int64_t now_ms, std::int64_t secs) {
  const std::int64_t ms = saturating_mul(secs, 1000);
  if (ms == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
  return saturating_add(now_ms, -ms);
}

// A proleptic Gregorian date in UTC.
struct CivilDate {
  std::int64_t year = 1970;
  std::int64_t month = 1;  // 1 to 12
  std::int64_t day = 1;    // 1 to 31
};

// Days since the Unix epoch (negative before it) as a date; Howard Hinnant's
// civil_from_days.
constexpr CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace kelo::core
