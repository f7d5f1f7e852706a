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

}  // namespace kelo::core
