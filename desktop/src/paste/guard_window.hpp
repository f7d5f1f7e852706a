#pragma once
// What the guard page asks of the program: the view of the pending guard,
// placing its window beside the caret without taking the focus, and the
// user's answer (paste after all, or drop the paste and clear the clipboard).

#include <optional>
#include <span>

#include "kelo/platform/shell.hpp"
#include "kelo/platform/types.hpp"
#include "state/pending_guard.hpp"

namespace kelo::desktop {

struct App;

// Logical pixels unless marked.
inline constexpr double kGuardWidth = 340;
inline constexpr double kGuardMinHeight = 100;
inline constexpr double kGuardMaxHeight = 320;
inline constexpr double kGuardCaretOffset = 28;
inline constexpr double kGuardCaretGap = 4;        // physical
inline constexpr double kGuardBottomDistance = 24;  // physical
inline constexpr double kGuardMonitorMargin = 8;   // physical

// The first monitor containing the point, else the only one, else the
// nearest (the first of equally near ones); none without monitors.
std::optional<platform::Rect> monitor_for_point(std::span<const platform::Rect> monitors, double x, double y);

struct GuardPlacement {
  platform::PhysicalSize size{};
  platform::PhysicalPosition position{};
  bool above = false;  // placed above the caret
  bool operator==(const GuardPlacement&) const = default;
};

// The guard window's physical size and position for the page's content
// height (logical; not finite: 320, else clamped to 100..320) at the scale
// (not finite or not positive: 1) among the monitors' rectangles.
GuardPlacement place_guard_window(const GuardAnchor& anchor, double content_height, double scale,
                                  std::span<const platform::Rect> monitors);

// The commands' bodies. `place_guard` shows the pending guard's card (which
// counts as seen once it is drawn on the screen) and answers whether it went
// above the caret; `answer_guard` always answers null.
std::optional<PendingGuard> current_guard(App& app);
bool place_guard(App& app, double content_height);
void answer_guard(App& app, bool paste);

}  // namespace kelo::desktop
