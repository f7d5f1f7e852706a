#pragma once
// Where a window opens: sized for the scale of the monitor under the cursor,
// centred horizontally on it with its top a quarter of the free height down.

#include <optional>
#include <vector>

#include "kelo/platform/shell.hpp"
#include "kelo/platform/types.hpp"

namespace kelo::desktop {

struct Placement {
  std::optional<platform::PhysicalSize> size{};          // none: keep the window's size
  std::optional<platform::PhysicalPosition> position{};  // none: keep its position
  bool operator==(const Placement&) const = default;
};

// `cursor_monitor` is the system's lookup of the monitor holding the cursor
// (it gives the scale); `definition` the window's logical size when the
// program defines one. The position comes from the first monitor of the
// list whose full area contains the cursor.
Placement place_under_cursor(platform::Point cursor, const std::vector<platform::Monitor>& monitors,
                             const std::optional<platform::Monitor>& cursor_monitor, platform::PhysicalSize outer,
                             const std::optional<platform::LogicalSize>& definition);

// A logical length times a scale, rounded half away from zero and held to
// 0 .. 2^32 - 1 (NaN: 0). A scale that is not finite or not above 0 counts as 1.
std::uint32_t scaled_length(double logical, double scale);

}  // namespace kelo::desktop
