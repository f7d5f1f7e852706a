/*
 * Decides whether a popup paste must be confirmed first. check_paste_guard reads the warn switch
 * and the recorded paste target, then rates with rating_of_write exactly what the writer would put
 * on the clipboard. The source it rates with is taken from the first clip whose source is the
 * universal clipboard or a watched one. The rating and the target's id then choose between no
 * warning and a PasteWarning, which paste_warning_json turns into the popup's JSON. The history
 * lock stays held for the whole rating.
 */
#include "paste/paste_guard.hpp"

#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "clipboard/picture_file.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/sources.hpp"

namespace kelo::desktop {

namespace {

// The source of the first taken clip that has a watched or counted one.
std::optional<std::string_view> rated_source(const core::History& history, std::span<const std::int64_t> ids) {
  const core::Clip* clip = rating_source_clip(history, ids);
  if (!clip) return std::nullopt;
  // The view points into the clip held by the history, so it lasts only while the caller keeps the
  // history locked, as check_paste_guard does.
  return *clip->source_bundle;
}

// The rating of what the writer would put on the clipboard (for a file
// list, the files still there); none when it would write nothing.
std::optional<core::PasteRisk> rating_of_write(const core::History& history, std::span<const std::int64_t> ids,
                                               PasteKind kind) {
  const core::SourceChoices& choices = history.settings.paste_sources;
  if (kind == PasteKind::Single) {
    if (ids.empty()) return std::nullopt;
    const core::Clip* clip = history.find_clip(ids.front());
    if (!clip) return std::nullopt;
    // Only the first id counts for a single paste, for both its text and its source, even when the
    // span holds more ids.
    const std::optional<std::string_view> source = rated_source(history, ids.first(1));
    if (clip->files.empty()) return core::assess_paste(clip->text, source, choices);
    const std::vector<std::string> files = existing_files(clip->files);
    // Every listed file is gone: the writer would write nothing, so there is no rating and no
    // warning.
    if (files.empty()) return std::nullopt;
    return core::assess_file_list(files, source, choices);
  }
  // The source is looked for among the ids combine_clips actually joined, not among all the given
  // ids.
  const auto combined = core::combine_clips(history, ids);
  if (!combined) return std::nullopt;
  return core::assess_paste(combined->text, rated_source(history, combined->ids), choices);
}

}  // namespace

std::string paste_warning_json(const PasteWarning& warning) {
  nlohmann::ordered_json out;
  out["app"] = warning.app ? nlohmann::ordered_json(*warning.app) : nullptr;
  out["run_dialog"] = warning.run_dialog;
  out["command"] = warning.command;
  out["reason"] = warning.reason ? nlohmann::ordered_json(std::string(core::risk_category_name(*warning.reason)))
                                 : nullptr;
  out["hidden"] = warning.hidden;
  // The replace handler turns invalid UTF-8, for example in an app name, into a replacement
  // character instead of throwing.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const core::Clip* rating_source_clip(const core::History& history, std::span<const std::int64_t> ids) {
  for (const std::int64_t id : ids) {
    const core::Clip* clip = history.find_clip(id);
    if (!clip || !clip->source_bundle) continue;
    const std::string& bundle = *clip->source_bundle;
    // The universal clipboard counts even when it is not among the watched paste sources.
    if (bundle == core::kUniversalClipboardId || core::is_watched_source(bundle, history.settings.paste_sources)) {
      return clip;
    }
  }
  return nullptr;
}

std::optional<std::string> rating_source(const core::History& history, std::span<const std::int64_t> ids) {
  const core::Clip* clip = rating_source_clip(history, ids);
  return clip ? clip->source_bundle : std::nullopt;
}

std::optional<PasteWarning> check_paste_guard(App& app, std::span<const std::int64_t> ids, bool confirmed,
                                              PasteKind kind) {
  // A paste the user already confirmed is never stopped a second time.
  if (confirmed) return std::nullopt;
  const bool warn_paste = app.state.config.lock()->warn_paste;
  std::optional<PasteTarget> target = *app.state.paste_target.lock();
  // Without the switch, a recorded target or its id, nothing is rated.
  if (!warn_paste || !target || !target->id) return std::nullopt;

  auto history = app.state.history.lock();
  const std::optional<core::PasteRisk> rated = rating_of_write(*history, ids, kind);
  if (!rated) return std::nullopt;
  const core::PasteRisk risk = *rated;

  const std::string& id = *target->id;
  const bool warn_or_hidden = risk.warn() || risk.hidden();
  bool command = false;
  // For the run dialog and the address bar, a watched source alone is enough to warn, as a
  // command. Otherwise they warn only on warn or hidden, marked as a command only on warn. For
  // example, a hidden-only text from an unwatched source gives command false and hidden true.
  if (id == kRunDialogId || id == kAddressBarId) {
    if (risk.watched()) {
      command = true;
    } else if (warn_or_hidden) {
      command = risk.warn();
    } else {
      return std::nullopt;
    }
  } else if (runs_commands(id, target->terminal) && warn_or_hidden) {
    command = risk.warn();
  } else {
    return std::nullopt;
  }
  PasteWarning warning;
  warning.run_dialog = id == kRunDialogId;
  // The address bar keeps the target's name; only the run dialog goes without one.
  if (!warning.run_dialog) warning.app = target->name;
  warning.command = command;
  warning.hidden = risk.hidden();
  warning.reason = risk.category();
  return warning;
}

}  // namespace kelo::desktop
