/*
 * Computes where the popup opens. The logical size is scaled to physical pixels with the scale of
 * the cursor's monitor, then the window is centred horizontally on the first monitor containing
 * the cursor, with its top a quarter of the free height down. Positions are computed in 64 bits
 * and clamped to int32.
 */
#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelo::desktop {

std::uint32_t scaled_length(double logical, double scale) {
  // Example: a NaN or a zero scale becomes 1, so the logical length passes through unscaled.
  if (!std::isfinite(scale) || scale <= 0) scale = 1;
  // Example: 100.4 × 1.5 = 150.6 rounds to 151. A negative or NaN result becomes 0.
  const double value = std::round(logical * scale);
  if (std::isnan(value) || value <= 0) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Values at or above the uint32 maximum saturate to it rather than overflowing the cast.
  return value >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(value);
}

namespace {
std::int32_t to_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

Placement place_under_cursor(platform::Point cursor, const std::vector<platform::Monitor>& monitors,
                             const std::optional<platform::Monitor>& cursor_monitor, platform::PhysicalSize outer,
                             const std::optional<platform::LogicalSize>& definition) {
  Placement out;
  platform::PhysicalSize size = outer;
  // The size is only replaced when both are known. Otherwise the outer size is used for centring,
  // and out.size stays empty.
  if (definition && cursor_monitor) {
    size = {scaled_length(definition->width, cursor_monitor->scale),
            scaled_length(definition->height, cursor_monitor->scale)};
    out.size = size;
  }
  for (const platform::Monitor& monitor : monitors) {
    const platform::Rect& area = monitor.area;
    if (!area.contains(cursor)) continue;
    // Exact in 64 bits; division truncates toward zero, so -101 / 2 is -50.
    const std::int64_t x = area.x + (static_cast<std::int64_t>(area.width) - size.width) / 2;
    // Example: with height 1080 and a window 600 tall, y = area.y + 480 / 4 = area.y + 120.
    const std::int64_t y = area.y + (static_cast<std::int64_t>(area.height) - size.height) / 4;
    out.position = platform::PhysicalPosition{to_int32(x), to_int32(y)};
    // Only the first containing monitor counts. If none contains the cursor, the position stays
    // empty.
    break;
  }
  return out;
}

}  // namespace kelo::desktop
