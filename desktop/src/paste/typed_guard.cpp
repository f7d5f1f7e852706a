#include "paste/typed_guard.hpp"

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "clipboard/clipboard_access.hpp"
#include "kelo/core/sources.hpp"
#include "kelo/core/text.hpp"
#include "state/paste_target.hpp"
#include "paste/paste_targets.hpp"
#include "state/page_windows.hpp"

namespace kelo::desktop {

namespace {

// Guard ids: a process-wide counter, so a time-out never mistakes a newer
// guard made in the same millisecond for its own.
std::atomic<std::int64_t> next_guard_id{1};

std::int64_t now_unix_ms(App& app) { return std::max<std::int64_t>(app.platform.clock.now_ms(), 0); }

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

bool on_paste_chord(App& app) {
  if (app.state.paused.load()) return false;
  const std::uint64_t seq = app.platform.clipboard.sequence_number();
  LastCapture capture;
  {
    auto last = app.state.last_capture.try_lock();
    if (!last) return false;
    capture = **last;
  }
  if (capture.state == LastCapture::kNothingYet || capture.seq != seq) return false;
  if (capture.risk.word == core::PasteRisk::kUnrated || is_empty_rating(capture.risk)) return false;
  const std::optional<ForegroundTarget> target = read_foreground_target(app.platform.desktop);
  if (!target || !target->id) return false;
  const std::string& id = *target->id;

  auto lock = app.state.pending_guard.try_lock();
  if (!lock) return false;
  std::optional<PendingGuard>& pending = **lock;
  const PasteDecision decision = decide_paste(capture.risk, seq, id, pending ? &*pending : nullptr, now_unix_ms(app));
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
  pending = PendingGuard{.target_id = id,
                         .clipboard_seq = seq,
                         .created_at = now_unix_ms(app),
                         .id = next_guard_id.fetch_add(1),
                         .anchor = {},
                         .app = is_special_target(id) ? std::nullopt : target->name,
                         .run_dialog = id == kRunDialogId,
                         .address_bar = id == kAddressBarId,
                         .command = decision.command,
                         .reason = decision.reason,
                         .hidden = decision.hidden,
                         .line = {},
                         .precise = false};
  lock.reset();
  post_show_guard(app);
  return true;
}

}  // namespace

bool is_special_target(std::string_view id) { return id == kAddressBarId || id == kRunDialogId; }

PasteDecision decide_paste(core::PasteRisk risk, std::uint64_t clipboard_seq, std::string_view target_id,
                           const PendingGuard* pending, std::int64_t now_ms) {
  using Kind = PasteDecision::Kind;
  if (pending && pending->clipboard_seq == clipboard_seq && pending->target_id == target_id) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now_ms, pending->created_at, &age)) age = now_ms < 0 ? INT64_MIN : INT64_MAX;
    return {age < kGuardRepeatMs ? Kind::Swallow : Kind::Pass};
  }
  const bool warn_or_hidden = risk.warn() || risk.hidden();
  const auto hold = [&](bool command) { return PasteDecision{Kind::Hold, command, risk.hidden(), risk.category()}; };
  if (is_special_target(target_id)) {
    if (risk.watched()) return hold(true);
    if (warn_or_hidden) return hold(risk.warn());
    return {};
  }
  if (warn_or_hidden && core::is_command_target(target_id)) return hold(risk.warn());
  return {};
}

bool on_paste_key(App& app, bool chord) { return chord ? on_paste_chord(app) : on_plain_key(app); }

std::string guard_line(const std::optional<std::string>& clipboard_text) {
  if (!clipboard_text) return {};
  const std::string text = core::to_valid_utf8(*clipboard_text);
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_white_space(line);
    if (!line.empty()) {
      if (core::count_chars(line) <= kGuardLineChars) return std::string(line);
      return std::string(core::first_chars(line, kGuardLineChars)) + "\u2026";
    }
    if (end == std::string_view::npos) return {};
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
  out["line"] = guard.line;
  out["precise"] = guard.precise;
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

void post_show_guard(App& app) {
  // The clipboard read can take a request's time limit on X11: it happens
  // here, with no lock held, so the keyboard hook is never kept waiting; on
  // the guard's own lane, which network tasks cannot fill.
  app.guard_tasks.spawn([&app] {
    std::string line = guard_line(read_clipboard_text(app.platform.clipboard, app.platform.clock));
    (void)app.platform.shell.post_to_main([&app, line = std::move(line)]() mutable { show_guard(app, std::move(line)); });
  });
}

void show_guard(App& app, std::string line) {
  if (!open_guard_window(app)) return;
  const GuardAnchor anchor = find_guard_anchor(app.platform.desktop);
  PendingGuard copy;
  {
    auto pending = app.state.pending_guard.lock();
    if (!*pending) return;  // a key dismissed it meanwhile
    (*pending)->anchor = anchor;
    (*pending)->precise = anchor.kind == AnchorKind::Caret;
    (*pending)->line = std::move(line);
    copy = **pending;
  }
  // The held text's first line is for the guard alone.
  (void)app.platform.shell.emit_to(kGuardLabel, kGuardEvent, guard_view_json(copy));
  std::thread([&app, id = copy.id] { run_guard_timeout(app, id); }).detach();
}

void run_guard_timeout(App& app, std::int64_t guard_id) {
  app.platform.clock.sleep_ms(kGuardTimeoutMs);
  bool removed = false;
  {
    auto pending = app.state.pending_guard.lock();
    if (*pending && (*pending)->id == guard_id) {
      pending->reset();
      removed = true;
    }
  }
  if (removed) post_hide_guard_window(app);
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
}

void post_hide_guard_window(App& app) {
  (void)app.platform.shell.post_to_main([&app] { hide_guard_window(app); });
}

}  // namespace kelo::desktop
