#include "paste/typed_guard.hpp"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "base/log.hpp"
#include "clipboard/clipboard_access.hpp"
#include "clipboard/pasted_form.hpp"
#include "clipboard/source_app.hpp"
#include "kelo/core/file_list_text.hpp"
#include "kelo/core/sources.hpp"
#include "kelo/core/text.hpp"
#include "state/paste_target.hpp"
#include "paste/guard_notice.hpp"
#include "paste/paste_targets.hpp"
#include "state/page_windows.hpp"

namespace kelo::desktop {

namespace {

// Guard ids: a process-wide counter, so a time-out never mistakes a newer
// guard made in the same millisecond for its own.
std::atomic<std::int64_t> next_guard_id{1};

// A selection is read this far for its rating; a longer text is rated as
// too long.
constexpr std::size_t kPasteReadBytes = 1u << 20;

bool is_empty_rating(core::PasteRisk risk) {
  return !risk.watched() && !risk.warn() && !risk.hidden() && !risk.category();
}

bool on_plain_key(App& app) {
  std::int64_t seen = 0;
  {
    auto pending = app.state.pending_guard.try_lock();
    if (!pending || !**pending) return false;
    seen = (**pending)->id;
  }
  bool removed = false;
  {
    auto pending = app.state.pending_guard.lock();
    // Only the guard this key saw: a newer one made meanwhile stays.
    if (*pending && (*pending)->id == seen) {
      pending->reset();
      removed = true;
    }
  }
  if (removed) post_hide_guard_window(app);
  return false;
}

bool is_risky(core::PasteRisk risk) { return risk.word != core::PasteRisk::kUnrated && !is_empty_rating(risk); }

// The same chord and selections pressed again while their guard is pending:
// passed only 700 ms after the user could see why the keys were held (the
// card or a native notice showed), swallowed before.
std::optional<PasteDecision> repeat_of_pending(const ChordPress& press, std::string_view target_id,
                                               const PendingGuard* pending, std::int64_t now_ms) {
  if (!pending || pending->target_id != target_id || pending->selections != press.selections) return std::nullopt;
  if (press.selections.clipboard && pending->clipboard_seq != press.clipboard_seq) return std::nullopt;
  if (press.selections.primary && pending->primary_seq != press.primary_seq) return std::nullopt;
  // Nothing shown yet (a card whose page still loads, a notice on its way):
  // however old the guard, the user has not been told.
  if (!pending->shown_at) return PasteDecision{PasteDecision::Kind::Swallow};
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, *pending->shown_at, &age)) age = now_ms < 0 ? INT64_MIN : INT64_MAX;
  return PasteDecision{age < kGuardRepeatMs ? PasteDecision::Kind::Swallow : PasteDecision::Kind::Pass};
}

// Whether a rating could hold anything back in this target.
bool may_hold(const ForegroundTarget& target) {
  return is_special_target(*target.id) || runs_commands(*target.id, target.terminal);
}

// Applies a decision to the pending guard, under its lock. True: swallow.
// The lines of a new guard come from `line_source` (read on a task), or are
// given.
using PendingLock = std::optional<Guarded<std::optional<PendingGuard>>::Lock>;

bool apply_decision(App& app, PendingLock lock, const PasteDecision& decision,
                    const ChordPress& press, const ForegroundTarget& target, platform::Clipboard& line_source,
                    std::optional<HeldLines> lines = std::nullopt) {
  std::optional<PendingGuard>& pending = **lock;
  switch (decision.kind) {
    case PasteDecision::Kind::Swallow: return true;
    case PasteDecision::Kind::Pass: {
      const bool had = pending.has_value();
      pending.reset();
      lock.reset();  // released before posting
      if (had) post_hide_guard_window(app);
      return false;
    }
    case PasteDecision::Kind::Hold: break;
  }
  const std::string& id = *target.id;
  pending = PendingGuard{.target_id = id,
                         .clipboard_seq = press.clipboard_seq,
                         .primary_seq = press.primary_seq,
                         .chord = press.chord,
                         .selections = press.selections,
                         .shown_at = std::nullopt,
                         .id = next_guard_id.fetch_add(1),
                         .anchor = {},
                         .app = is_special_target(id) ? std::nullopt : target.name,
                         .run_dialog = id == kRunDialogId,
                         .address_bar = id == kAddressBarId,
                         .command = decision.command,
                         .reason = decision.reason,
                         .hidden = decision.hidden,
                         .lines = {},
                         .precise = false,
                         .nothing_by_default = pastes_nothing_by_default(press.chord, target.terminal)};
  lock.reset();
  if (lines) {
    post_show_guard_lines(app, std::move(*lines));
  } else {
    post_show_guard(app, line_source);
  }
  return true;
}

// The rating of each selection a press pastes, where the hook knew it (a
// selection it does not paste counts as harmless); none where it must be
// read first.
struct PressRatings {
  std::optional<core::PasteRisk> clipboard;
  std::optional<core::PasteRisk> primary;
};

// What the program itself last rated of each selection the press pastes:
// the clipboard by its last capture or write, the primary selection by what
// the program put there. A selection that changed since, or whose record is
// busy (the hook never waits), is left to be read.
PressRatings recorded_ratings(App& app, const ChordPress& press) {
  PressRatings out{core::PasteRisk{}, core::PasteRisk{}};
  if (press.selections.clipboard) {
    out.clipboard.reset();
    if (auto last = app.state.last_capture.try_lock()) {
      const LastCapture& capture = **last;
      if (capture.state != LastCapture::kNothingYet && capture.seq == press.clipboard_seq) out.clipboard = capture.risk;
    }
  }
  if (press.selections.primary) {
    out.primary.reset();
    if (auto own = app.state.own_primary.try_lock(); own && (*own)->seq != 0 && (*own)->seq == press.primary_seq) {
      out.primary = (*own)->risk;
    }
  }
  return out;
}

// A selection as the guard looked at it after the key: its rating, and the
// text it read, for the card.
struct SelectionLook {
  core::PasteRisk risk{};
  std::optional<std::string> text{};
  bool read = false;
};

// How often the guard looks again when a selection could not be opened (the
// watcher may be reading it) or changed before the key could be sent on.
constexpr int kLookAttempts = 3;

// Looks at one selection for a press: rated as recorded, or read now with
// the sequence number it had before the read (`seq`). None when it could
// not be opened.
std::optional<SelectionLook> look_at(App& app, platform::Clipboard* selection,
                                     std::optional<core::PasteRisk> recorded, std::uint64_t& seq) {
  if (recorded) return SelectionLook{.risk = *recorded};
  seq = selection->sequence_number();  // a change during the read shows before the send
  std::optional<RatedText> rated = rate_selection(app, *selection);
  if (!rated) return std::nullopt;
  return SelectionLook{.risk = rated->risk, .text = std::move(rated->text), .read = true};
}

// Whether every selection the press pastes still holds what was rated.
bool selections_unchanged(App& app, const ChordPress& press) {
  platform::Clipboard* primary = app.platform.clipboard.primary_selection();
  if (press.selections.clipboard && app.platform.clipboard.sequence_number() != press.clipboard_seq) return false;
  return !press.selections.primary || (primary && primary->sequence_number() == press.primary_seq);
}

// Runs on a task after a chord the hook could not decide (a selection it
// pastes changed since the program rated it, or a lock was busy): reads and
// rates what the chord pastes, then holds it back with its card, keeps it
// swallowed (a repeat too soon), or sends it again into the same target.
void check_then_paste(App& app, ChordPress press, const ForegroundTarget& target, PressRatings recorded) {
  struct Done {
    std::atomic<bool>& running;
    ~Done() { running.store(false); }
  } done{app.state.selection_check_running};
  platform::Clipboard* primary = app.platform.clipboard.primary_selection();
  for (int attempt = 0; attempt < kLookAttempts; ++attempt) {
    if (attempt > 0) {
      press.clipboard_seq = app.platform.clipboard.sequence_number();
      if (primary) press.primary_seq = primary->sequence_number();
      recorded = recorded_ratings(app, press);
    }
    const auto clipboard = look_at(app, &app.platform.clipboard, recorded.clipboard, press.clipboard_seq);
    const auto selection = clipboard ? look_at(app, primary, recorded.primary, press.primary_seq) : std::nullopt;
    if (!selection) continue;
    // The card shows the lines of the risky one, the primary selection first.
    const bool primary_lines = is_risky(selection->risk);
    const SelectionLook& shown = primary_lines ? *selection : *clipboard;
    platform::Clipboard& line_source = primary_lines ? *primary : app.platform.clipboard;
    std::optional<HeldLines> lines;
    if (shown.read) lines = guard_lines(shown.text);
    bool send = false;
    {
      PendingLock lock(app.state.pending_guard.lock());
      const std::optional<PendingGuard>& pending = **lock;
      const PasteDecision decision = decide_paste(combine_ratings(clipboard->risk, selection->risk), press, target,
                                                  pending ? &*pending : nullptr, now_unix_ms(app));
      send = !apply_decision(app, std::move(lock), decision, press, target, line_source, std::move(lines));
    }
    if (!send) return;
    // Changed since it was rated: what the key would paste now is looked at again.
    if (!selections_unchanged(app, press)) continue;
    // Only into the window the keys were meant for.
    const std::optional<ForegroundTarget> front = read_foreground_target(app.platform.desktop);
    if (front && front->id == target.id && front->pid == target.pid) send_paste_chord(app.platform.input, press.chord);
    return;
  }
  // Never sent unrated: the user presses again.
  write_log(app.state.data_dir, "a paste was held back: what it pastes could not be read, or kept changing");
}

bool on_paste_chord(App& app, PasteChord chord) {
  if (app.state.paused.load()) return false;
  const std::optional<ForegroundTarget> target = read_foreground_target(app.platform.desktop);
  if (!target || !target->id) return false;
  platform::Clipboard* primary = app.platform.clipboard.primary_selection();
  const ChordPress press{.chord = chord,
                         .selections = pasted_selections(chord, target->terminal, target->exe, primary != nullptr),
                         .clipboard_seq = app.platform.clipboard.sequence_number(),
                         .primary_seq = primary ? primary->sequence_number() : 0};
  const bool holds = may_hold(*target);
  const PressRatings recorded = holds ? recorded_ratings(app, press) : PressRatings{};
  if (PendingLock lock = app.state.pending_guard.try_lock()) {
    const std::optional<PendingGuard>& pending = **lock;
    const PendingGuard* pending_guard = pending ? &*pending : nullptr;
    const std::int64_t now = now_unix_ms(app);
    std::optional<PasteDecision> decision;
    if (!holds) {
      decision = PasteDecision{};
    } else if (recorded.clipboard && recorded.primary) {
      decision = decide_paste(combine_ratings(*recorded.clipboard, *recorded.primary), press, *target, pending_guard, now);
    } else {
      decision = repeat_of_pending(press, *target->id, pending_guard, now);
    }
    if (decision) {
      const bool primary_lines = recorded.primary && is_risky(*recorded.primary);
      platform::Clipboard& line_source = primary_lines ? *primary : app.platform.clipboard;
      return apply_decision(app, std::move(lock), *decision, press, *target, line_source);
    }
  } else if (!holds) {
    return false;  // nothing to hold there: only a pending guard would have gone
  }
  // A chord pressed while a check runs waits for that check's answer.
  if (app.state.selection_check_running.exchange(true)) return true;
  app.guard_tasks.spawn([&app, press, target = *target, recorded] { check_then_paste(app, press, target, recorded); });
  return true;
}

}  // namespace

std::int64_t now_unix_ms(App& app) { return std::max<std::int64_t>(app.platform.clock.now_ms(), 0); }

bool is_special_target(std::string_view id) { return id == kAddressBarId || id == kRunDialogId; }

core::PasteRisk combine_ratings(core::PasteRisk a, core::PasteRisk b) {
  if (a.word == core::PasteRisk::kUnrated) return b;
  if (b.word == core::PasteRisk::kUnrated) return a;
  std::optional<core::RiskCategory> category = a.category();
  if (const auto other = b.category(); other && (!category || *other < *category)) category = other;
  return core::PasteRisk::make(a.watched() || b.watched(), a.hidden() || b.hidden(), category);
}

PasteDecision decide_paste(core::PasteRisk risk, const ChordPress& press, const ForegroundTarget& target,
                           const PendingGuard* pending, std::int64_t now_ms) {
  using Kind = PasteDecision::Kind;
  const std::string& target_id = *target.id;
  if (auto repeat = repeat_of_pending(press, target_id, pending, now_ms)) return *repeat;
  const bool warn_or_hidden = risk.warn() || risk.hidden();
  const auto hold = [&](bool command) { return PasteDecision{Kind::Hold, command, risk.hidden(), risk.category()}; };
  if (is_special_target(target_id)) {
    if (risk.watched()) return hold(true);
    if (warn_or_hidden) return hold(risk.warn());
    return {};
  }
  if (warn_or_hidden && runs_commands(target_id, target.terminal)) return hold(risk.warn());
  return {};
}

bool on_paste_key(App& app, std::optional<PasteChord> chord) {
  return chord ? on_paste_chord(app, *chord) : on_plain_key(app);
}

std::optional<RatedText> rate_selection(App& app, platform::Clipboard& selection) {
  std::optional<std::string> source;
  if (const auto owner = selection.owner_window()) {
    if (auto owner_app = source_app_of_window(app.platform.desktop, *owner)) source = std::move(owner_app->exe);
  }
  PastedForm form;
  {
    auto session = open_clipboard_session(selection, app.platform.clock);
    if (!session) return std::nullopt;
    form = read_pasted_form(**session, kPasteReadBytes);
    // What the owner did not hand over within the time limit pastes nothing here either.
    if ((*session)->holder_silent()) write_log(app.state.data_dir, "a paste's owner did not answer the guard in time");
  }
  const core::SourceChoices choices = app.state.history.lock()->settings.paste_sources;
  std::optional<std::string_view> source_view;
  if (source) source_view = *source;
  const core::PasteRisk risk = core::assess_copy(form.to_rate(), source_view, choices);
  // A file list that pastes as a text shows as the text that was rated.
  if (form.files && !form.files->empty() && form.text_offered) return RatedText{core::file_list_text(*form.files), risk};
  return RatedText{std::move(form.text), risk};
}

HeldLines guard_lines(const std::optional<std::string>& clipboard_text) {
  HeldLines out;
  if (!clipboard_text) return out;
  const std::string text = core::to_valid_utf8(*clipboard_text);
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (!line.empty()) {
      if (out.shown.size() == kGuardLines) {
        ++out.more;
      } else if (core::count_chars(line) <= kGuardLineChars) {
        out.shown.emplace_back(line);
      } else {
        out.shown.push_back(std::string(core::first_chars(line, kGuardLineChars)) + "\u2026");
      }
    }
    if (end == std::string_view::npos) return out;
    rest.remove_prefix(end + 1);
  }
}

std::string guard_view_json(const PendingGuard& guard) {
  nlohmann::ordered_json out;
  out["app"] = guard.app ? nlohmann::ordered_json(*guard.app) : nullptr;
  out["run_dialog"] = guard.run_dialog;
  out["address_bar"] = guard.address_bar;
  out["command"] = guard.command;
  out["reason"] = guard.reason ? nlohmann::ordered_json(std::string(core::risk_category_name(*guard.reason)))
                               : nlohmann::ordered_json(nullptr);
  out["hidden"] = guard.hidden;
  out["lines"] = guard.lines.shown;
  out["more"] = guard.lines.more;
  out["precise"] = guard.precise;
  out["chord"] = paste_chord_name(guard.chord);
  out["nothing_by_default"] = guard.nothing_by_default;
  // What the held keys paste, which "Don't Paste" clears.
  out["pastes"] = !guard.selections.primary ? "clipboard" : guard.selections.clipboard ? "both" : "selection";
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

GuardAnchor find_guard_anchor(platform::Desktop& desktop) {
  const std::optional<platform::WindowId> front = desktop.foreground_window();
  if (!front) return {};
  if (const std::optional<platform::Rect> caret = desktop.caret_rect(*front)) {
    return {static_cast<double>(caret->x), static_cast<double>(caret->y), static_cast<double>(caret->width),
            static_cast<double>(caret->height), AnchorKind::Caret};
  }
  if (const std::optional<platform::Rect> rect = desktop.window_rect(*front)) {
    return {static_cast<double>(rect->x), static_cast<double>(rect->y), static_cast<double>(rect->width),
            static_cast<double>(rect->height), AnchorKind::Window};
  }
  return {};
}

void post_show_guard(App& app, platform::Clipboard& line_source) {
  // The clipboard read can take a request's time limit on X11: it happens
  // here, with no lock held, so the keyboard hook is never kept waiting; on
  // the guard's own lane, which network tasks cannot fill.
  app.guard_tasks.spawn([&app, &line_source] {
    post_show_guard_lines(app, guard_lines(read_clipboard_text(line_source, app.platform.clock)));
  });
}

void post_show_guard_lines(App& app, HeldLines lines) {
  (void)app.platform.shell.post_to_main(
      [&app, lines = std::move(lines)]() mutable { show_guard(app, std::move(lines)); });
}

void show_guard(App& app, HeldLines lines) {
  // Without its page (stopped for a while) or its window, the card cannot show.
  const bool card = app.platform.shell.pages_available() && open_guard_window(app);
  const GuardAnchor anchor = find_guard_anchor(app.platform.desktop);
  PendingGuard copy;
  {
    auto pending = app.state.pending_guard.lock();
    if (!*pending) return;  // a key dismissed it meanwhile
    (*pending)->anchor = anchor;
    (*pending)->precise = anchor.kind == AnchorKind::Caret;
    (*pending)->lines = std::move(lines);
    copy = **pending;
  }
  if (card) {
    // The held text's first lines are for the guard alone.
    (void)app.platform.shell.emit_to(kGuardLabel, kGuardEvent, guard_view_json(copy));
  } else {
    tell_guard_natively(app, copy);
  }
  // A card whose page is loading (its web process ended), stalled or slow
  // shows late: told natively if it is not on the screen after a short wait.
  const std::int64_t wait = card ? kGuardCardWaitMs : kGuardTimeoutMs;
  std::thread([&app, id = copy.id, wait] { run_guard_timeout(app, id, wait); }).detach();
}

void mark_guard_seen(App& app, std::int64_t guard_id) {
  auto pending = app.state.pending_guard.lock();
  if (*pending && (*pending)->id == guard_id && !(*pending)->shown_at) (*pending)->shown_at = now_unix_ms(app);
}

void tell_guard_natively(App& app, const PendingGuard& guard) {
  const NoticeTexts texts = app.state.notice_texts.copy();
  app.platform.shell.show_notice(guard_notice(guard, texts), [&app, id = guard.id](bool shown) {
    if (shown) return mark_guard_seen(app, id);
    std::optional<PendingGuard> untold;
    {
      auto pending = app.state.pending_guard.lock();
      if (!*pending || (*pending)->id != id) return;  // answered, dismissed or replaced
      untold = std::move(*pending);
      pending->reset();
    }
    // Nothing can tell the user why the keys were held: they go on, as
    // without the guard, rather than be swallowed unexplained.
    write_log(app.state.data_dir, "a held paste could not be shown to the user: its keys were sent on");
    app.guard_tasks.spawn([&app, guard = std::move(*untold)] { paste_held_keys(app, guard); });
  });
}

void paste_held_keys(App& app, const PendingGuard& guard) {
  platform::Clipboard& clipboard = app.platform.clipboard;
  platform::Clipboard* primary = clipboard.primary_selection();
  // Each selection the held keys paste still holds what was rated.
  const bool same_clipboard = clipboard.sequence_number() == guard.clipboard_seq;
  const bool same_primary = primary && primary->sequence_number() == guard.primary_seq;
  if ((guard.selections.clipboard && !same_clipboard) || (guard.selections.primary && !same_primary)) return;
  const std::optional<ForegroundTarget> target = read_foreground_target(app.platform.desktop);
  if (target && target->id == guard.target_id) send_paste_chord(app.platform.input, guard.chord);
}

void tell_unseen_guard(App& app) {
  PendingGuard copy;
  {
    auto pending = app.state.pending_guard.lock();
    if (!*pending || (*pending)->shown_at) return;
    copy = **pending;
  }
  tell_guard_natively(app, copy);
}

void run_guard_timeout(App& app, std::int64_t guard_id, std::int64_t first_wait) {
  std::int64_t wait = first_wait;
  for (;;) {
    app.platform.clock.sleep_ms(wait);
    std::optional<PendingGuard> unseen;
    {
      auto pending = app.state.pending_guard.lock();
      if (!*pending || (*pending)->id != guard_id) return;  // answered, dismissed or replaced
      if (const std::optional<std::int64_t> shown_at = (*pending)->shown_at) {
        // A card that appeared late gets its whole time from then on.
        wait = std::min(*shown_at + kGuardTimeoutMs - now_unix_ms(app), kGuardTimeoutMs);
        if (wait <= 0) {
          pending->reset();
          break;
        }
      } else {
        unseen = **pending;
        wait = kGuardTimeoutMs;
      }
    }
    // Not dropped before the user was told: its card has not shown, or its
    // notice never answered (withdrawn or replaced on its way).
    if (unseen) tell_guard_natively(app, *unseen);
  }
  post_hide_guard_window(app);
}

platform::Result<void> open_guard_window(App& app) {
  platform::Shell& shell = app.platform.shell;
  if (shell.has_window(kGuardLabel)) return {};
  platform::WebWindowOptions options = floating_panel_options(app, kGuardLabel, "guard.html");
  options.size = {340, 100};
  return shell.build_window(options);
}

void hide_guard_window(App& app) {
  platform::Shell& shell = app.platform.shell;
  if (shell.has_window(kGuardLabel)) (void)shell.hide(kGuardLabel);
  shell.withdraw_notice(kGuardNoticeTag);
}

void post_hide_guard_window(App& app) {
  (void)app.platform.shell.post_to_main([&app] { hide_guard_window(app); });
}

void end_guard_before_stop(App& app) {
  app.state.pending_guard.lock()->reset();
  post_hide_guard_window(app);
}

}  // namespace kelo::desktop
