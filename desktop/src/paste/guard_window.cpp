/*
 * Positions the paste guard's card and handles the user's answer to it. place_guard copies the
 * pending guard's anchor under its lock, then takes the scale from the monitor under the anchor,
 * else from the window's current monitor. The pure place_guard_window then turns these into a
 * physical size and position kept inside one monitor. answer_guard takes the pending guard out and
 * hides the window. Pasting sends the held keys; refusing clears the clipboard and primary
 * selection only while they still hold the guarded content, and may delete the clip that copy
 * created.
 */
#include "paste/guard_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "state/app.hpp"
#include "clipboard/clipboard_access.hpp"
#include "state/file_pruning.hpp"
#include "state/page_windows.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "state/paste_chords.hpp"
#include "paste/paste_targets.hpp"
#include "paste/typed_guard.hpp"

namespace kelo::desktop {

namespace {

template <class Int>
Int saturate(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

// Computed in double so that adding the width cannot overflow the integer fields.
double right_of(const platform::Rect& r) { return static_cast<double>(r.x) + r.width; }
double bottom_of(const platform::Rect& r) { return static_cast<double>(r.y) + r.height; }

}  // namespace

std::optional<platform::Rect> monitor_for_point(std::span<const platform::Rect> monitors, double x, double y) {
  if (monitors.empty()) return std::nullopt;
  for (const platform::Rect& m : monitors) {
    if (m.contains({x, y})) return m;
  }
  // A single monitor is returned without measuring, however far outside it the point lies.
  if (monitors.size() == 1) return monitors.front();
  const platform::Rect* best = nullptr;
  double best_distance = 0;
  for (const platform::Rect& m : monitors) {
    const double dx = std::max({static_cast<double>(m.x) - x, x - right_of(m), 0.0});
    const double dy = std::max({static_cast<double>(m.y) - y, y - bottom_of(m), 0.0});
    // Squared distance suffices because only the order matters. The strict comparison below keeps
    // the first of equally near monitors.
    const double distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = &m;
      best_distance = distance;
    }
  }
  return *best;
}

GuardPlacement place_guard_window(const GuardAnchor& anchor, double content_height, double scale,
                                  std::span<const platform::Rect> monitors) {
  const double h = std::isfinite(content_height) ? std::clamp(content_height, kGuardMinHeight, kGuardMaxHeight)
                                                 : kGuardMaxHeight;
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  // At scale 1.5 the width is 340 × 1.5 = 510 physical pixels. A content height of 400 clamps to
  // 320 and becomes 480.
  const double w_px = kGuardWidth * s;
  const double h_px = h * s;
  double x = 0;
  double y = 0;
  double ref_x = 0;
  double ref_y = 0;
  bool above = false;
  bool keep_inside = true;
  switch (anchor.kind) {
    case AnchorKind::Window:
      // The card is centred on the window horizontally, with its bottom kGuardBottomDistance above
      // the window's bottom edge.
      ref_x = anchor.x + anchor.width / 2;
      ref_y = anchor.y + anchor.height / 2;
      x = ref_x - w_px / 2;
      y = anchor.y + anchor.height - h_px - kGuardBottomDistance;
      break;
    case AnchorKind::Caret: {
      ref_x = anchor.x;
      ref_y = anchor.y;
      // The card starts kGuardCaretOffset logical pixels, scaled, left of the caret, and
      // kGuardCaretGap below the caret's line.
      x = anchor.x - kGuardCaretOffset * s;
      y = anchor.y + anchor.height + kGuardCaretGap;
      const auto m = monitor_for_point(monitors, anchor.x, anchor.y);
      // The card flips above the caret when its bottom would come within the margin of that
      // monitor's bottom. Without a monitor it stays below.
      if (m && bottom_of(*m) - kGuardMonitorMargin < y + h_px) {
        y = anchor.y - h_px - kGuardCaretGap;
        above = true;
      }
      break;
    }
    case AnchorKind::None:
      // With no monitors there is nothing to anchor to: the position stays at 0,0 and no clamping
      // is done.
      if (monitors.empty()) {
        keep_inside = false;
        break;
      }
      const platform::Rect& first = monitors.front();
      x = first.x + (first.width - w_px) / 2;
      y = bottom_of(first) - h_px - kGuardBottomDistance;
      // Using the first monitor's corner as the reference makes the clamping below pick that same
      // monitor.
      ref_x = first.x;
      ref_y = first.y;
      break;
  }
  if (keep_inside) {
    if (const auto m = monitor_for_point(monitors, ref_x, ref_y)) {
      const double left = m->x + kGuardMonitorMargin;
      const double top = m->y + kGuardMonitorMargin;
      // The max covers a monitor narrower than the card plus its margins. The card then sits at
      // the left margin, and likewise at the top margin for height.
      x = std::clamp(x, left, std::max(left, right_of(*m) - w_px - kGuardMonitorMargin));
      y = std::clamp(y, top, std::max(top, bottom_of(*m) - h_px - kGuardMonitorMargin));
    }
  }
  return GuardPlacement{{saturate<std::uint32_t>(w_px), saturate<std::uint32_t>(h_px)},
                        {saturate<std::int32_t>(x), saturate<std::int32_t>(y)},
                        above};
}

std::optional<PendingGuard> current_guard(App& app) { return *app.state.pending_guard.lock(); }

bool place_guard(App& app, double content_height) {
  platform::Shell& shell = app.platform.shell;
  if (!shell.has_window(kGuardLabel)) return false;
  std::optional<GuardAnchor> anchor;
  std::int64_t guard_id = 0;
  // Anchor and id are copied out, so the lock is released before any shell or desktop call.
  if (auto pending = app.state.pending_guard.lock(); *pending) {
    anchor = (*pending)->anchor;
    guard_id = (*pending)->id;
  }
  if (!anchor) return false;

  platform::Desktop& desktop = app.platform.desktop;
  std::optional<double> scale;
  // A None anchor has no meaningful point, so its scale comes from the window's current monitor.
  // When neither monitor is found, the scale is 1.
  if (anchor->kind != AnchorKind::None) {
    if (auto m = desktop.monitor_at({anchor->x, anchor->y})) scale = m->scale;
  }
  if (!scale) {
    if (auto m = shell.current_monitor(kGuardLabel)) scale = m->scale;
  }
  std::vector<platform::Rect> monitors;
  if (auto listed = desktop.monitors()) {
    for (const platform::Monitor& m : *listed) monitors.push_back(m.area);
  }
  const GuardPlacement placement = place_guard_window(*anchor, content_height, scale.value_or(1.0), monitors);
  (void)shell.set_physical_size(kGuardLabel, placement.size);
  (void)shell.set_physical_position(kGuardLabel, placement.position);
  (void)shell.show_without_focus(kGuardLabel);  // above all windows; the typed-into application keeps the focus
  // Seen once the card is drawn on the screen, not when it is asked for.
  shell.when_on_screen(kGuardLabel, [&app, guard_id] { mark_guard_seen(app, guard_id); });
  // Returns whether the card went above the caret.
  return placement.above;
}

void answer_guard(App& app, bool paste) {
  std::optional<PendingGuard> guard;
  {
    // The guard is taken and cleared under one lock, so a second answer finds nothing to act on.
    auto pending = app.state.pending_guard.lock();
    guard = std::move(*pending);
    pending->reset();
  }
  // The window is hidden even when no guard was pending.
  post_hide_guard_window(app);
  if (!guard) return;
  if (paste) return paste_held_keys(app, *guard);
  platform::Clipboard& clipboard = app.platform.clipboard;
  platform::Clipboard* primary = app.platform.clipboard.primary_selection();
  // Each selection is cleared only when the guard covered it and its sequence number has not moved
  // since. Content copied after the guard stays.
  const bool same_clipboard = guard->selections.clipboard && clipboard.sequence_number() == guard->clipboard_seq;
  const bool same_primary = guard->selections.primary && primary && primary->sequence_number() == guard->primary_seq;
  if (same_primary) (void)clear_clipboard(*primary, app.platform.clock);
  const LastCapture capture = app.state.last_capture.copy();
  if (!same_clipboard) return;
  const ClipboardWrite cleared = clear_clipboard(clipboard, app.platform.clock);
  // The clearing write's sequence number is recorded as the program's own.
  app.state.own_write_seq.exchange(cleared.seq);
  // Only a clip this very copy created goes: one the user already had
  // (refreshed by the copy, pinned or collected) stays.
  if (capture.seq != guard->clipboard_seq || capture.state != LastCapture::kStored || !capture.created) return;
  bool deleted = false;
  {
    auto history = app.state.history.lock();
    const core::Clip* clip = history->find_clip(capture.clip_id);
    // Pinned clips and clips in a collection are never deleted.
    if (clip && !clip->pinned && !clip->collection) deleted = core::delete_clip(*history, capture.clip_id).has_value();
  }
  // Files are pruned and a change is emitted only after an actual deletion.
  if (!deleted) return;
  prune_files(app.state, app.platform.clock);
  emit_changed(app.platform.shell);
}

}  // namespace kelo::desktop
