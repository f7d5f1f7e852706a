// Search, listing and editing of clips.
#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "state/file_pruning.hpp"
#include "state/selection_clearing.hpp"
#include "clipboard/picture_file.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_call.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/search.hpp"
#include "kelo/core/secrets.hpp"
#include "kelo/core/text.hpp"
#include "kelo/core/views.hpp"
#include "paste/paste_guard.hpp"

namespace kelo::desktop::commands {

namespace {

using core::CoreError;
using core::CoreErrorKind;

void reject(CommandCall& call, const CoreError& error) { call.reject_text(error.message()); }

// The clip's text may be opened in the editor: an ordinary text clip.
std::expected<const core::Clip*, CoreError> editable_clip(const core::History& history, std::int64_t id) {
  const core::Clip* clip = history.find_clip(id);
  if (!clip) return std::unexpected(CoreError::not_found(id));
  if (clip->secret) return std::unexpected(CoreError(CoreErrorKind::SecretProtected));
  if (clip->image || !clip->files.empty()) return std::unexpected(CoreError(CoreErrorKind::NotText));
  return clip;
}

// A search answer carries whole previews only for the rows the popup shows
// before any scrolling: 560 px high by default, its list holds about 12
// rows of 36 px; 30 still cover a popup stretched to a 1200-pixel screen.
// Every later row's preview is cut to a couple of the pane's lines, which
// the pane shows until the page has asked `clip_view` for the whole one;
// the rows themselves show only the title.
constexpr core::PreviewLimit kAnswerPreviews{30, 120};

}  // namespace

void search(CommandCall& call) {
  core::Scope scope = core::Scope::all();
  if (const nlohmann::ordered_json* value = call.optional_record("scope")) {
    auto read = core::read_scope(value->dump());
    if (!read) return call.reject_arg("scope", read.error());
    scope = *read;
  }
  const std::string query = call.text("query");
  std::vector<core::ClipView> views;
  {
    auto history = call.app.state.history.lock();
    views = core::search_clips(*history, query, scope, call.app.platform.clock.now_ms());
  }
  call.resolve(core::clip_views_json(views, kAnswerPreviews));
}

// One clip's view as a search row would carry it, with the whole preview;
// a clip that no search shows (gone or expired) is not found.
void clip_view(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  std::string json;
  {
    auto history = call.app.state.history.lock();
    const core::Clip* clip = history->find_clip(id);
    if (!clip || !core::is_live(*clip, call.app.platform.clock.now_ms())) return reject(call, CoreError::not_found(id));
    core::append_clip_view_json(json, core::build_clip_view(*clip, history->text_facts.of(*clip)));
  }
  call.resolve(json);
}

void files_exist(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  std::vector<std::string> paths;
  {
    auto history = call.app.state.history.lock();
    const core::Clip* clip = history->find_clip(id);
    if (clip && core::is_live(*clip, call.app.platform.clock.now_ms())) paths = clip->files;
  }
  const std::vector<bool> present = file_path_exists(paths);
  call.resolve(nlohmann::json(present).dump());
}

void save_combined(CommandCall& call) {
  const std::vector<std::int64_t> ids = call.integer_list("ids");
  auto saved = [&]() -> std::expected<std::int64_t, CoreError> {
    auto history = call.app.state.history.lock();
    const std::int64_t now = call.app.platform.clock.now_ms();
    auto combined = core::combine_clips(*history, ids);
    if (!combined) return std::unexpected(combined.error());
    if (core::count_chars(combined->text) > history->settings.max_chars) {
      return std::unexpected(CoreError(CoreErrorKind::InvalidText));
    }
    core::CaptureInput input;
    input.text = std::move(combined->text);
    // A watched source among the parts stays the source: the saved clip is
    // rated for pasting as its parts are.
    if (const core::Clip* source = rating_source_clip(*history, combined->ids)) {
      input.source_app = source->source_app;
      input.source_bundle = source->source_bundle;
    } else {
      input.source_app = call.app.context.product_name;
      input.source_bundle = call.app.context.identifier;
    }
    std::optional<core::SecretKind> secret;
    if (history->settings.detect_secrets) secret = core::classify_secret(input.text);
    if (secret) return core::add_secret(*history, std::move(input), *secret, now).id;
    auto recorded = core::record_text(*history, std::move(input), now);
    if (!recorded) return std::unexpected(recorded.error());
    return recorded->id;
  }();
  if (!saved) return reject(call, saved.error());
  call.resolve_integer(*saved);
}

void clip_text(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  std::string text;
  {
    auto history = call.app.state.history.lock();
    auto clip = editable_clip(*history, id);
    if (!clip) return reject(call, clip.error());
    text = (*clip)->text;
  }
  call.resolve(json_text(text));
}

void edit_clip(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  const std::string original = call.text("original");
  std::string text = call.text("text");
  auto edited = [&]() -> std::expected<std::int64_t, std::string> {
    auto history = call.app.state.history.lock();
    auto clip = editable_clip(*history, id);
    if (!clip) return std::unexpected(clip.error().message());
    if ((*clip)->text != original) return std::unexpected(std::string("the clip changed while it was being edited"));
    if (core::trim_white_space(text).empty() || core::count_chars(text) > history->settings.max_chars) {
      return std::unexpected(CoreError(CoreErrorKind::InvalidText).message());
    }
    if ((*clip)->text == text) return id;
    const std::size_t position = *history->clip_index(id);
    // An edit is no use and no capture: the clip keeps its place and its
    // times, so "clear recent" never takes an older clip the user edited.
    auto stored = core::edit_clip_text(*history, position, std::move(text), std::nullopt,
                                       call.app.platform.clock.now_ms(), false);
    if (!stored) return std::unexpected(stored.error().message());
    return *stored;
  }();
  if (!edited) return call.reject_text(edited.error());
  call.resolve_integer(*edited);
}

void delete_clip(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  std::expected<void, CoreError> deleted;
  // A secret or a clip with an expiry leaves the selections as its expiry would.
  remove_clearing_selections(call.app, [&](core::History& history) {
    deleted = core::delete_clip(history, id);
    return deleted.has_value();
  });
  if (!deleted) return reject(call, deleted.error());
  prune_files(call.app.state, call.app.platform.clock);
  call.resolve_null();
}

void toggle_pin(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  auto pinned = [&]() -> std::expected<bool, CoreError> {
    auto history = call.app.state.history.lock();
    core::Clip* clip = history->find_clip(id);
    if (!clip) return std::unexpected(CoreError::not_found(id));
    if (clip->secret) return false;  // secrets live in memory only and cannot be kept
    core::Clip changed = core::clone_clip(*clip);
    changed.pinned = !changed.pinned;
    if (changed.pinned) {
      changed.expires_at.reset();
      changed.burn_after_paste = false;
    }
    if (auto stored = core::update_clip_flags(history->store, changed); !stored) return std::unexpected(stored.error());
    *clip = std::move(changed);
    history->mark_changed();
    return clip->pinned;
  }();
  if (!pinned) return reject(call, pinned.error());
  call.resolve_bool(*pinned);
}

void set_expiry(CommandCall& call) {
  const std::int64_t id = call.integer("id");
  // The reader takes the text, so that it can refuse a repeated member.
  auto expiry = core::expiry_arg_from_json(call.record("expiry").dump());
  if (!expiry) return call.reject_arg("expiry", expiry.error());
  std::expected<void, CoreError> applied;
  {
    auto history = call.app.state.history.lock();
    applied = core::apply_expiry(*history, id, *expiry, call.app.platform.clock.now_ms());
  }
  if (!applied) return reject(call, applied.error());
  call.resolve_null();
}

}  // namespace kelo::desktop::commands
