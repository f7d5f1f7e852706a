#pragma once
// The one typed paste the guard holds back, and where its window goes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelo/core/paste_risk.hpp"
#include "state/paste_chords.hpp"

namespace kelo::desktop {

enum class AnchorKind : std::uint8_t { Window = 0, Caret = 1, None = 2 };

// Physical screen pixels: the caret's rectangle, or the foreground window's.
struct GuardAnchor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  AnchorKind kind = AnchorKind::None;

  bool operator==(const GuardAnchor&) const = default;
};

// The held text as the card shows it: its first non-blank lines, and how
// many more follow.
struct HeldLines {
  std::vector<std::string> shown{};
  std::size_t more = 0;

  bool operator==(const HeldLines&) const = default;
};

struct PendingGuard {
  std::string target_id{};            // the foreground target's id at the key press
  std::uint64_t clipboard_seq = 0;  // the clipboard sequence number at the key press
  std::uint64_t primary_seq = 0;    // the primary selection's, where the desktop has one
  PasteChord chord = PasteChord::CtrlV;  // the keys held back, sent again to paste; the view's last member
  PastedSelections selections{.clipboard = true};  // what those keys paste into the target, as rated
  // When the user could first see why the keys were held (ms since the Unix
  // epoch): the card was drawn on the screen, or a native notice reached it
  // in its stead. The pause before the same keys paste and the time-out
  // count from here; none passes while it is unset, however old the guard.
  std::optional<std::int64_t> shown_at{};
  std::int64_t id = 0;  // identity for the time-out and the native notice's answer
  // What the guard page sees (GuardView), in this order, then `chord`:
  GuardAnchor anchor{};
  std::optional<std::string> app{};  // the target's name; none for the Run dialog and the address bar
  bool run_dialog = false;
  bool address_bar = false;
  bool command = false;
  std::optional<core::RiskCategory> reason{};
  bool hidden = false;
  HeldLines lines{};
  bool precise = false;
  // Then, after `chord`: the target's defaults paste nothing with these keys,
  // which go on as they are when pressed again (the user may have set them to paste).
  bool nothing_by_default = false;

  bool operator==(const PendingGuard&) const = default;
};

}  // namespace kelo::desktop
