/*
 * Carries out the popup's paste once the clipboard holds the text. perform_paste refuses a target
 * that runs elevated while this process does not, telling the popup through kNotPastedEvent.
 * Otherwise it hides the popup and hands the target's window, its pid, the chord and any fleeting
 * primary write to a detached thread. That thread posts the focus change to the main thread, waits
 * kPasteDelayMs and sends the chord. For a fleeting primary write, it then waits for the selection
 * to be read before giving it up.
 */
#include "paste/paste_road.hpp"

#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "state/page_windows.hpp"
#include "state/selection_clearing.hpp"

namespace kelo::desktop {

namespace {

std::string not_pasted_json(const std::optional<std::string>& app_name) {
  nlohmann::ordered_json out;
  // Elevation is the only reason this event reports.
  out["reason"] = "elevated";
  out["app"] = app_name ? nlohmann::ordered_json(*app_name) : nullptr;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The program's write to the primary selection when it is fleeting and
// still there.
std::optional<std::uint64_t> fleeting_primary(App& app) {
  platform::Clipboard* primary = app.platform.clipboard.primary_selection();
  if (!primary) return std::nullopt;
  const OwnPrimary own = app.state.own_primary.copy();
  // A sequence of 0 means the program made no write. A write that no longer matches the
  // selection's sequence number was replaced, and is not the program's to give up.
  if (!own.fleeting || own.seq == 0 || own.seq != primary->sequence_number()) return std::nullopt;
  return own.seq;
}

// Waits until another application read the selection, it changed, or the
// time is up; then empties it while it still holds the write `seq`.
void give_up_primary_once_read(App& app, platform::Clipboard& primary, std::uint64_t seq, std::uint64_t reads_before) {
  platform::Clock& clock = app.platform.clock;
  // For example, at monotonic time 5000 the loop polls every 10 ms until 8000, unless a read or a
  // change ends it earlier.
  const std::int64_t until = clock.monotonic_ms() + kFleetingPrimaryMs;
  while (primary.reads_answered() == reads_before && primary.sequence_number() == seq &&
         clock.monotonic_ms() < until) {
    clock.sleep_ms(kFleetingPrimaryPollMs);
  }
  (void)give_up_own_primary(primary, clock, seq);
}

}  // namespace

void perform_paste(App& app, PasteChord chord) {
  platform::Desktop& desktop = app.platform.desktop;
  std::optional<std::string> elevated_name;
  bool elevated = false;
  {
    auto target = app.state.paste_target.lock();
    // Only an elevated target of a process that is not itself elevated is refused.
    if (*target && desktop.is_process_elevated((*target)->pid) &&
        !desktop.is_process_elevated(desktop.current_process_id())) {
      elevated = true;
      elevated_name = (*target)->name;
    }
  }
  if (elevated) {
    (void)app.platform.shell.emit_to(kPopupLabel, kNotPastedEvent, not_pasted_json(elevated_name));
    return;
  }
  // The popup is hidden only after the elevation check, so a refusal can still be shown in it.
  hide_popup(app);
  std::optional<platform::WindowId> window;
  std::uint32_t pid = 0;
  if (auto target = app.state.paste_target.lock(); *target) {
    window = (*target)->window;
    pid = (*target)->pid;
  }
  // Only Shift+Insert looks for a fleeting primary write; other chords leave the selection alone.
  const std::optional<std::uint64_t> fleeting = chord == PasteChord::ShiftInsert ? fleeting_primary(app) : std::nullopt;
  // The thread captures `app` by reference, so App must outlive it; detaching spares the caller
  // the delay and the wait of up to kFleetingPrimaryMs.
  std::thread([&app, window, pid, chord, fleeting] { paste_into_target(app, window, pid, chord, fleeting); }).detach();
}

void paste_into_target(App& app, std::optional<platform::WindowId> window, std::uint32_t pid, PasteChord chord,
                       std::optional<std::uint64_t> fleeting_primary) {
  // The focus change is posted without waiting; the following sleep gives the main thread time to
  // run it before the keys go out.
  if (window) {
    (void)app.platform.shell.post_to_main([&app, w = *window, pid] { focus_paste_target(app, w, pid); });
  }
  app.platform.clock.sleep_ms(kPasteDelayMs);
  platform::Clipboard* primary = app.platform.clipboard.primary_selection();
  // Reads before the keys are not the paste's: a clipboard manager may read
  // every new selection.
  const std::uint64_t reads_before = primary ? primary->reads_answered() : 0;
  send_paste_chord(app.platform.input, chord);
  if (primary && fleeting_primary) give_up_primary_once_read(app, *primary, *fleeting_primary, reads_before);
}

void give_up_fleeting_primary(App& app) {
  if (const std::optional<std::uint64_t> seq = fleeting_primary(app)) {
    (void)give_up_own_primary(*app.platform.clipboard.primary_selection(), app.platform.clock, *seq);
  }
}

void focus_paste_target(App& app, platform::WindowId window, std::uint32_t pid) {
  platform::Desktop& desktop = app.platform.desktop;
  if (desktop.window_exists(window)) {
    (void)desktop.focus_window(window);
    return;
  }
  // A pid beyond the signed 32-bit range is not looked for among the windows.
  if (pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return;
  // The first visible window of the process, in the order top_level_windows lists them, receives
  // the focus.
  for (const platform::WindowId candidate : desktop.top_level_windows()) {
    if (desktop.is_visible(candidate) && desktop.window_process_id(candidate) == pid) {
      (void)desktop.focus_window(candidate);
      return;
    }
  }
}

}  // namespace kelo::desktop
