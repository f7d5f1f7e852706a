#include "state/selection_clearing.hpp"

#include <algorithm>

#include "clipboard/clipboard_access.hpp"
#include "kelo/core/clip_ops.hpp"
#include "state/app.hpp"
#include "state/app_state.hpp"

namespace kelo::desktop {

namespace {

bool holds_one_of(const std::optional<std::string>& text, std::span<const std::string> texts) {
  return text && std::ranges::find(texts, *text) != texts.end();
}

}  // namespace

void clear_selections_holding(AppState& state, platform::Clipboard& clipboard, platform::Clock& clock,
                              std::span<const std::string> texts) {
  // Only what was read goes: a copy made between the check and the emptying
  // stays (the system checks again) and is the user's, not the program's.
  const std::uint64_t checked = clipboard.sequence_number();
  if (holds_one_of(read_clipboard_text(clipboard, clock), texts)) {
    const ClipboardWrite cleared = clear_clipboard(clipboard, clock, checked);
    if (cleared.written) state.own_write_seq.exchange(cleared.seq);
  }
  platform::Clipboard* primary = clipboard.primary_selection();
  if (!primary || texts.empty()) return;
  const std::uint64_t own = state.own_primary.copy().seq;
  // Compared first: only the program's own write is read (no other client is asked).
  if (own == 0 || primary->sequence_number() != own) return;
  if (holds_one_of(read_clipboard_text(*primary, clock), texts)) (void)give_up_own_primary(*primary, clock, own);
}

bool give_up_own_primary(platform::Clipboard& primary, platform::Clock& clock, std::uint64_t seq) {
  if (primary.sequence_number() != seq) return false;
  // A selection made between the check and the emptying stays: the system checks again.
  return clear_clipboard(primary, clock, seq).written;
}

ExpiringTexts::ExpiringTexts(const core::History& history) {
  for (const core::Clip& clip : history.clips) {
    if ((clip.secret || clip.expires_at) && !clip.image && clip.files.empty()) noted_.emplace_back(clip.id, clip.text);
  }
}

std::vector<std::string> ExpiringTexts::gone_from(const core::History& history) const {
  std::vector<std::string> gone;
  for (const auto& [id, text] : noted_) {
    if (!history.find_clip(id)) gone.push_back(text);
  }
  return gone;
}

void remove_clearing_selections(App& app, const std::function<bool(core::History&)>& remove) {
  std::vector<std::string> gone;
  {
    auto history = app.state.history.lock();
    const ExpiringTexts expiring(*history);
    if (remove(*history)) gone = expiring.gone_from(*history);
  }
  if (!gone.empty()) clear_selections_holding(app.state, app.platform.clipboard, app.platform.clock, gone);
}

std::expected<std::size_t, core::CoreError> clear_recent_history(App& app, std::int64_t since) {
  std::expected<std::size_t, core::CoreError> removed;
  remove_clearing_selections(app, [&](core::History& history) {
    removed = core::clear_recent_clips(history, since);
    return removed.has_value();
  });
  return removed;
}

}  // namespace kelo::desktop
