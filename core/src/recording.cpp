/*
 * Records clipboard captures into the history. record_capture asks capture_skip_reason whether to
 * drop the input, repairs the text's UTF-8 and trims the formatting, then sends pictures and
 * files, secrets and plain text down separate paths. Stored pictures, files and texts are found by
 * content hash through find_stored. A match is refreshed by refresh_clip and new content is added
 * by insert_new_clip, each in one database transaction that can also count the copy, with memory
 * changed only after the commit. add_secret works on the in-memory list alone, giving ids from
 * next_memory_id and an expiry. A text may instead extend the anchor clip by appending to it or
 * replacing it.
 */
#include "kelo/core/recording.hpp"

#include <limits>

#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/secrets.hpp"
#include "kelo/core/sources.hpp"
#include "kelo/core/sqlite.hpp"
#include "kelo/core/store.hpp"
#include "kelo/core/text.hpp"
#include "kelo/core/time_math.hpp"
#include "kelo/core/usage.hpp"
#include "kelo/core/vault.hpp"

namespace kelo::core {

namespace {

// Binds the clip id as ?1 and the sealed html and rtf as ?2 and ?3, in the order refresh_clip
// passes them.
constexpr std::string_view kUpdateFormatting = "UPDATE clips SET html = ?2, rtf = ?3 WHERE id = ?1";

// More than `limit` characters, found without counting the whole text.
bool longer_than(std::string_view text, std::uint64_t limit) {
  // Each character takes at least one byte, so a text of no more bytes than the limit cannot have
  // more characters than it.
  if (limit >= text.size()) return false;
  // If the first `limit` characters end before the last byte, at least one more follows. For
  // example, "héllo" is 6 bytes; its first 4 characters take 5 bytes, so it is longer than 4.
  return prefix_bytes(text, static_cast<std::size_t>(limit)) < text.size();
}

// Valid text is left as it is and is not copied.
void repair_utf8(std::string& text) {
  if (!is_valid_utf8(text)) text = to_valid_utf8(text);
}

// Only a clip that is neither secret, picture nor files may be extended by appending or replacing.
bool is_text_clip(const Clip& clip) { return !clip.secret && !clip.image && clip.files.empty(); }

bool holds_secret(const std::optional<Bytes>& form) {
  // An absent form holds nothing. A present one is read as text, made valid UTF-8 and classified,
  // and any secret kind counts.
  return form && classify_secret(to_valid_utf8(as_text(*form))).has_value();
}

// Counts one copy; inside a capture's transaction it is written with it.
void count_copy(History& history, std::int64_t now) {
  // Only `copied` is set, so add_usage adds one copy and nothing else.
  UsageCounters counters;
  counters.copied = 1;
  add_usage(history.store, counters, now);
}

// How a capture refreshes a clip that is already stored.
struct Refresh {
  std::optional<std::string> source_app;     // none keeps the stored value
  std::optional<std::string> source_bundle;  // none keeps the stored value
  // False leaves the stored html and rtf untouched. True writes `formatting`, and an empty
  // `formatting` clears both columns.
  bool write_formatting = false;
  std::optional<Formatting> formatting;
};

// Refreshes a stored clip in one transaction, then in memory. An expired clip
// that the sweep has not removed yet loses its expiry, so that the content the
// user just copied stays; memory takes each source value exactly as the
// database does (a missing value keeps the stored one).
std::expected<void, CoreError> refresh_clip(History& history, std::size_t position, Refresh refresh,
                                            std::int64_t now, bool count) {
  Clip& clip = history.clips[position];
  // Taken before anything changes, at the same `now` the refresh uses.
  const bool revive = !is_live(clip, now);

  Connection& db = history.store.connection;
  auto transaction = Transaction::begin(db);
  // Each early return leaves before the commit and before memory is touched, so memory never shows
  // a refresh the database lacks.
  if (!transaction) return std::unexpected(CoreError::db(transaction.error()));
  if (refresh.write_formatting) {
    const Vault& vault = history.store.vault;
    std::optional<Bytes> html;
    std::optional<Bytes> rtf;
    if (refresh.formatting && refresh.formatting->html) {
      html = seal_field(vault, FieldKind::ClipHtml, std::span<const std::uint8_t>(*refresh.formatting->html));
    }
    if (refresh.formatting && refresh.formatting->rtf) {
      rtf = seal_field(vault, FieldKind::ClipRtf, std::span<const std::uint8_t>(*refresh.formatting->rtf));
    }
    if (auto done = db.execute(kUpdateFormatting, clip.id, html, rtf); !done) {
      return std::unexpected(CoreError::db(done.error()));
    }
  }
  if (auto done = touch_clip_row(history.store, clip.id, now, refresh.source_app, refresh.source_bundle); !done) {
    return std::unexpected(done.error());
  }
  if (revive) {
    // update_clip_flags takes a whole clip. A copy with its expiry cleared is written so that the
    // clip in memory changes only after the commit.
    Clip flags = clone_clip(clip);
    flags.expires_at.reset();
    if (auto done = update_clip_flags(history.store, flags); !done) return std::unexpected(done.error());
  }
  // Counted inside the transaction, so the copy is stored only if the refresh is.
  if (count) count_copy(history, now);
  if (auto done = transaction->commit(); !done) return std::unexpected(CoreError::db(done.error()));

  // Follows what was just written; when formatting was not written, the flag keeps its value.
  if (refresh.write_formatting) clip.formatted = refresh.formatting.has_value();
  clip.used_at = now;
  clip.recaptured_at = now;
  if (refresh.source_app) clip.source_app = std::move(refresh.source_app);
  if (refresh.source_bundle) clip.source_bundle = std::move(refresh.source_bundle);
  if (revive) clip.expires_at.reset();
  history.mark_changed();
  return {};
}

// Inserts a new clip row (with one counted copy when `count`) in one
// transaction, then appends the clip.
std::expected<RecordedClip, CoreError> insert_new_clip(History& history, Clip clip,
                                                       const std::optional<Formatting>& formatting, std::int64_t now,
                                                       bool count) {
  auto transaction = Transaction::begin(history.store.connection);
  if (!transaction) return std::unexpected(CoreError::db(transaction.error()));
  auto id = insert_clip_row(history.store, clip, formatting);
  if (!id) return std::unexpected(id.error());
  if (count) count_copy(history, now);
  if (auto done = transaction->commit(); !done) return std::unexpected(CoreError::db(done.error()));
  // The row id is given to the clip only once the insert is committed.
  clip.id = *id;
  history.clips.push_back(std::move(clip));
  // The position index is told after the push, so it sees the new last clip.
  history.positions.appended(history.clips);
  history.mark_changed();
  return RecordedClip{*id, true};
}

// The position of the stored clip with this content hash that `same` accepts.
// The database's hash index finds it; memory holds the same clips, so only
// when the two disagree is the list walked.
template <class Same>
std::expected<std::optional<std::size_t>, CoreError> find_stored(History& history, const Hash32& hash, Same&& same) {
  auto id = find_clip_row(history.store, hash);
  if (!id) return std::unexpected(id.error());
  // No row with this hash means nothing is stored, and the caller inserts.
  if (!*id) return std::optional<std::size_t>{};
  const auto position = history.clip_index(**id);
  // The indexed row is used only if memory has it and `same` accepts it, since a hash alone does
  // not prove equal content.
  if (position && same(history.clips[*position])) return position;
  for (std::size_t i = 0; i < history.clips.size(); ++i) {
    if (same(history.clips[i])) return std::optional<std::size_t>{i};
  }
  // Neither the index nor the walk found it, so the content counts as new.
  return std::optional<std::size_t>{};
}

std::expected<RecordedClip, CoreError> record_picture_or_files(History& history, CaptureInput input,
                                                               std::int64_t now) {
  // A picture matches a clip with the same image and file list. A files-only capture matches a
  // clip without an image whose file list is equal.
  const auto same = [&input](const Clip& clip) {
    return input.image ? (clip.image == input.image && clip.files == input.files)
                       : (!clip.image && clip.files == input.files);
  };
  const Vault& vault = history.store.vault;
  // A picture brings its own hash. A file list is hashed with the vault.
  const Hash32 hash = input.image ? input.image->hash : files_content_hash(vault, input.files);
  auto found = find_stored(history, hash, same);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    // Pictures and files never write formatting; empty sources keep the stored ones.
    Refresh refresh{std::move(input.source_app), std::move(input.source_bundle), false, std::nullopt};
    if (auto done = refresh_clip(history, **found, std::move(refresh), now, true); !done) {
      return std::unexpected(done.error());
    }
    // The refreshed clip is reported as not new.
    return RecordedClip{history.clips[**found].id, false};
  }
  Clip clip;
  clip.files = std::move(input.files);
  clip.image = input.image;
  clip.source_app = std::move(input.source_app);
  clip.source_bundle = std::move(input.source_bundle);
  clip.created_at = now;
  clip.used_at = now;
  return insert_new_clip(history, std::move(clip), std::nullopt, now, true);
}

// Declared here because it is defined after record_text_capture, which calls it.
std::expected<RecordedClip, CoreError> record_text_counted(History& history, CaptureInput input, std::int64_t now,
                                                           bool count);

CaptureResult new_or_bumped(bool is_new) { return is_new ? CaptureResult::New : CaptureResult::Bumped; }

// The clip a text capture may extend: the last captured one when it is still
// live, else the live clip used most recently (the later one on equal times).
std::optional<std::size_t> anchor_position(const History& history, std::int64_t now) {
  // The last captured clip wins when it still exists and is live. Otherwise every live clip is
  // scanned.
  if (history.last_captured) {
    auto position = history.clip_index(*history.last_captured);
    if (position && is_live(history.clips[*position], now)) return position;
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < history.clips.size(); ++i) {
    const Clip& clip = history.clips[i];
    if (!is_live(clip, now)) continue;
    // `>=` lets a later clip win a tie. For example, used_at 5 at index 2 and at index 7 gives 7.
    if (!best || clip.used_at >= history.clips[*best].used_at) best = i;
  }
  return best;
}

}  // namespace

std::string_view capture_result_name(CaptureResult result) {
  switch (result) {
    case CaptureResult::New: return "new";
    case CaptureResult::Bumped: return "bumped";
    case CaptureResult::Replaced: return "replaced";
    case CaptureResult::Appended: return "appended";
    case CaptureResult::Skipped: return "skipped";
  }
  // A value outside the enum is named "skipped".
  return "skipped";
}

std::string_view skip_reason_name(SkipReason reason) {
  switch (reason) {
    case SkipReason::Empty: return "empty";
    case SkipReason::ImagesOff: return "images_off";
    case SkipReason::TooLong: return "too_long";
    case SkipReason::IgnoredApp: return "ignored_app";
    case SkipReason::Concealed: return "concealed";
    case SkipReason::Transient: return "transient";
    case SkipReason::AutoGenerated: return "auto_generated";
    case SkipReason::Remote: return "remote";
  }
  // A value outside the enum is named "empty".
  return "empty";
}

std::optional<SkipReason> capture_skip_reason(const CaptureInput& input, const Settings& settings) {
  // Checked first, so a picture is refused while pictures are off even when it would also be
  // blank.
  if (input.image && !settings.record_images) return SkipReason::ImagesOff;
  // Blank means white space only; stops at the first other character.
  const bool blank = trim_white_space_start(input.text).empty();
  if (!input.image && input.files.empty() && blank) return SkipReason::Empty;
  // Compares the text's characters with max_chars. For example, a 3-character text passes a limit
  // of 3.
  if (longer_than(input.text, settings.max_chars)) return SkipReason::TooLong;
  if (input.files.size() > kMaxCaptureFiles) return SkipReason::TooLong;
  for (const std::string& path : input.files) {
    if (longer_than(path, kMaxPathChars)) return SkipReason::TooLong;
  }
  // A capture with no bundle is never matched against ignored apps; the match is exact.
  if (input.source_bundle) {
    for (const std::string& ignored : settings.ignored_apps) {
      if (ignored == *input.source_bundle) return SkipReason::IgnoredApp;
    }
  }
  const bool plain_text = !input.image && input.files.empty() && !blank;
  // Concealed plain text passes only when keep_concealed_briefly is set. A concealed picture or
  // file list is always skipped.
  if (input.concealed && !(plain_text && settings.keep_concealed_briefly)) return SkipReason::Concealed;
  // Concealed input is handled by the line above, so transient never applies to it.
  if (input.transient && !input.concealed && settings.ignore_transient) return SkipReason::Transient;
  if (input.auto_generated && settings.ignore_auto_generated) return SkipReason::AutoGenerated;
  if (input.remote && !settings.record_remote) return SkipReason::Remote;
  return std::nullopt;
}

std::optional<Formatting> filter_formatting(std::optional<Formatting> formatting, const Settings& settings) {
  if (!formatting) return std::nullopt;
  const std::size_t size =
      (formatting->html ? formatting->html->size() : 0) + (formatting->rtf ? formatting->rtf->size() : 0);
  // Both forms go when their total is zero or over kMaxFormattingBytes. For example, 0 html and 0
  // rtf bytes gives none.
  if (size == 0 || size > kMaxFormattingBytes) return std::nullopt;
  if (settings.detect_secrets && (holds_secret(formatting->html) || holds_secret(formatting->rtf))) {
    return std::nullopt;
  }
  return formatting;
}

std::expected<CaptureOutcome, CoreError> record_capture(History& history, CaptureInput input, std::int64_t now,
                                                        bool append) {
  // The checks read the raw input, before repair and filtering.
  if (auto reason = capture_skip_reason(input, history.settings)) return CaptureOutcome::skipped(*reason);
  // Memory, content hash and the sealed row must hold the same text, and a
  // sealed text field always stores valid UTF-8. Paths stay bytes: their
  // stored form keeps any (stored_file_list).
  repair_utf8(input.text);
  // Only the text paths use the filtered formatting; pictures, files and secrets drop it.
  input.formatting = filter_formatting(std::move(input.formatting), history.settings);

  if (input.image || !input.files.empty()) {
    auto recorded = record_picture_or_files(history, std::move(input), now);
    if (!recorded) return std::unexpected(recorded.error());
    history.last_captured = recorded->id;
    return CaptureOutcome::stored(new_or_bumped(recorded->is_new), recorded->id);
  }

  std::optional<SecretKind> secret;
  // Concealed input is always a secret, whether or not detect_secrets is set.
  if (input.concealed) {
    secret = SecretKind::Concealed;
  } else if (history.settings.detect_secrets) {
    secret = classify_secret(input.text);
  }
  if (secret) {
    // add_secret opens no transaction, so the copy is counted as a write of its own.
    const RecordedClip recorded = add_secret(history, std::move(input), *secret, now);
    history.last_captured = recorded.id;
    count_copy(history, now);
    return CaptureOutcome::stored(new_or_bumped(recorded.is_new), recorded.id);
  }

  auto outcome = record_text_capture(history, std::move(input), now, append);
  if (outcome && outcome->is_stored()) {
    history.last_captured = outcome->clip_id;
    // A new or refreshed clip counted its copy in its own transaction.
    if (outcome->result == CaptureResult::Appended || outcome->result == CaptureResult::Replaced) {
      count_copy(history, now);
    }
  }
  return outcome;
}

std::expected<CaptureOutcome, CoreError> record_text_capture(History& history, CaptureInput input,
                                                             std::int64_t now, bool append) {
  const Settings& settings = history.settings;
  const std::optional<std::size_t> anchor = anchor_position(history, now);
  // A secret, picture or file clip is never extended.
  if (anchor && is_text_clip(history.clips[*anchor])) {
    const Clip& clip = history.clips[*anchor];
    if (append) {
      std::string joined = clip.text + settings.merge_separator + input.text;
      // When the joined text would be too long, the capture falls through and is recorded as a
      // clip of its own.
      if (!longer_than(joined, settings.max_chars)) {
        auto id = edit_clip_text(history, *anchor, std::move(joined), std::nullopt, now, true);
        if (!id) return std::unexpected(id.error());
        return CaptureOutcome::stored(CaptureResult::Appended, *id);
      }
    } else {
      // Both bundles must be known and equal; a missing one never counts as the same source.
      const bool same_source =
          input.source_bundle && clip.source_bundle && *input.source_bundle == *clip.source_bundle;
      // The window is in seconds and the times in milliseconds, with saturating steps so large
      // values cannot wrap. For example, a 10 s window and a use 8000 ms ago gives 8000 ≤ 10000,
      // which is in the window.
      const bool in_window =
          saturating_sub(now, clip.used_at) <= saturating_mul(settings.replace_window_secs, 1000);
      // Replaces only a strictly longer text that contains the old one. For example, "abc" then
      // "abcdef" from the same app.
      if (settings.replace_extended && same_source && in_window && input.text.size() > clip.text.size() &&
          input.text.find(clip.text) != std::string::npos) {
        auto id = edit_clip_text(history, *anchor, std::move(input.text), std::move(input.formatting), now, true);
        if (!id) return std::unexpected(id.error());
        return CaptureOutcome::stored(CaptureResult::Replaced, *id);
      }
    }
  }
  auto recorded = record_text_counted(history, std::move(input), now, true);
  if (!recorded) return std::unexpected(recorded.error());
  return CaptureOutcome::stored(new_or_bumped(recorded->is_new), recorded->id);
}

std::expected<RecordedClip, CoreError> record_text(History& history, CaptureInput input, std::int64_t now) {
  // Unlike a capture, this records no copy in the usage counters.
  return record_text_counted(history, std::move(input), now, false);
}

namespace {

std::expected<RecordedClip, CoreError> record_text_counted(History& history, CaptureInput input, std::int64_t now,
                                                           bool count) {
  const std::string repaired = is_valid_utf8(input.text) ? std::string() : to_valid_utf8(input.text);
  // Valid text is hashed as it is; otherwise the repaired copy is hashed.
  const Hash32 hash = text_content_hash(history.store.vault, repaired.empty() ? input.text : repaired);
  // A secret never matches, so a text recorded here cannot refresh a secret.
  auto found = find_stored(history, hash, [&input](const Clip& clip) { return !clip.secret && clip.text == input.text; });
  if (!found) return std::unexpected(found.error());
  if (*found) {
    const std::size_t i = **found;
    const Clip& clip = history.clips[i];
    // A text from a watched paste source keeps that source when it comes
    // back from an application that is not watched.
    const auto& sources = history.settings.paste_sources;
    // Example: a clip from a watched source comes back from an unwatched app, or from an app with
    // no bundle, so the watched source stays. From another watched source, the new one is taken.
    const bool keep_source =
        clip.source_bundle && is_watched_source(*clip.source_bundle, sources) &&
        (!input.source_bundle || !is_watched_source(*input.source_bundle, sources));
    Refresh refresh;
    if (!keep_source) {
      refresh.source_app = std::move(input.source_app);
      refresh.source_bundle = std::move(input.source_bundle);
    }
    // A pinned clip, or one in a collection, that already has formatting keeps it. Any other clip
    // takes the new formatting, or loses its own when none came.
    refresh.write_formatting = !((clip.pinned || clip.collection) && clip.formatted);
    refresh.formatting = std::move(input.formatting);
    const std::int64_t id = clip.id;
    if (auto done = refresh_clip(history, i, std::move(refresh), now, count); !done) {
      return std::unexpected(done.error());
    }
    return RecordedClip{id, false};
  }
  Clip clip;
  clip.text = std::move(input.text);
  clip.source_app = std::move(input.source_app);
  clip.source_bundle = std::move(input.source_bundle);
  clip.created_at = now;
  clip.used_at = now;
  // Set from the filtered formatting that insert_new_clip stores with the row.
  clip.formatted = input.formatting.has_value();
  return insert_new_clip(history, std::move(clip), input.formatting, now, count);
}

}  // namespace

RecordedClip add_secret(History& history, CaptureInput input, SecretKind kind, std::int64_t now) {
  const std::int64_t lifetime =
      kind == SecretKind::Concealed ? history.settings.concealed_ttl_secs : history.settings.secret_ttl_secs;
  // Lifetimes come from "config.json": saturate instead of wrapping.
  const std::int64_t expiry = add_secs(now, lifetime);
  // A secret with the same text is not added twice. Its use and recapture times and its expiry
  // restart from `now`.
  for (Clip& clip : history.clips) {
    if (!clip.secret || clip.text != input.text) continue;
    clip.used_at = now;
    clip.recaptured_at = now;
    clip.expires_at = expiry;
    history.mark_changed();
    return {clip.id, false};
  }
  Clip clip;
  // Each new secret takes the current next_memory_id, and the counter steps down by one.
  clip.id = history.next_memory_id--;
  clip.text = std::move(input.text);
  clip.source_app = std::move(input.source_app);
  clip.source_bundle = std::move(input.source_bundle);
  clip.created_at = now;
  clip.used_at = now;
  clip.expires_at = expiry;
  clip.secret = kind;
  history.clips.push_back(std::move(clip));
  history.positions.appended(history.clips);
  history.mark_changed();
  return {history.clips.back().id, true};
}

// The views point into the clips' strings and stay valid only while those strings are unchanged.
std::unordered_set<std::string_view> collect_source_bundles(std::span<const Clip> clips) {
  std::unordered_set<std::string_view> bundles;
  for (const Clip& clip : clips) {
    if (clip.source_bundle) bundles.insert(*clip.source_bundle);
  }
  return bundles;
}

}  // namespace kelo::core
