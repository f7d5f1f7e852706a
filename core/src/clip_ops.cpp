/*
 * Edits the in-memory history of clips and mirrors each change into the history store: using a
 * clip, deleting one, clearing recent captures, changing expiry, editing text and combining texts.
 * The mutating functions find the clip by id or position, write the database first and only then
 * change history.clips and call mark_changed, so a failed write leaves memory as it was. Clips
 * that is_memory_only reports skip the database entirely. expiry_arg_from_json reads the page's
 * expiry argument through a SAX reader and gives the same error texts and check order as a
 * tagged-enum reader.
 */
#include "kelo/core/clip_ops.hpp"

#include "shallow_json_reader.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "kelo/core/history.hpp"
#include "kelo/core/secrets.hpp"
#include "kelo/core/sqlite.hpp"
#include "kelo/core/store.hpp"
#include "kelo/core/text.hpp"
#include "kelo/core/time_math.hpp"
#include "kelo/core/vault.hpp"

namespace kelo::core {

namespace {

// ?1 is the id; text, hash and both formatting forms change together, so the row found later by
// its content hash is the row holding that text.
constexpr std::string_view kUpdateEdited =
    "UPDATE clips SET text = ?2, hash = ?3, used_at = ?4, pinned = ?5, expires_at = ?6, "
    "burn_after_paste = ?7, collection_id = ?8, html = ?9, rtf = ?10 WHERE id = ?1";

// Kept clips are exempt from expiry in is_live, are skipped by clear_recent_clips and drop their
// expiry and burn flags in edit_clip_text.
bool is_kept(const Clip& clip) { return clip.pinned || clip.collection.has_value(); }

// Removes the clips whose ids are listed, the rest keeping their order.
// Looked up in a set: clearing removes nearly every clip of the history.
void remove_clips(std::vector<Clip>& clips, std::span<const std::int64_t> ids) {
  const std::unordered_set<std::int64_t> gone(ids.begin(), ids.end());
  std::erase_if(clips, [&](const Clip& clip) { return gone.contains(clip.id); });
}

// The member pointer picks html or rtf; the result is nullopt both when no formatting was given
// and when that one form is absent.
std::optional<Bytes> sealed_form(const Vault& vault, FieldKind kind, const std::optional<Formatting>& formatting,
                                 std::optional<Bytes> Formatting::*form) {
  if (!formatting || !((*formatting).*form)) return std::nullopt;
  return seal_field(vault, kind, std::span<const std::uint8_t>(*((*formatting).*form)));
}

// JSON-reader texts in the style the pages already show for bad arguments.
std::string describe(const nlohmann::json& value) {
  // For example -5 gives "integer `-5`" and the string "ab" gives `string "ab"`; invalid UTF-8 in
  // a string is replaced while dumping instead of throwing.
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "unit value";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

// Reads an expiry argument on the parser's SAX interface, in the order a
// tagged-enum reader checks it: the tag as soon as it is read (so a repeated
// `kind` is refused there), the variant's fields once the object is done.
// Values nested deeper than the top object only move the depth.
class ExpiryReader final : public ShallowJsonReader {
 public:
  Json top;
  std::optional<ExpiryArg::Kind> kind;
  // A second value is kept only so that a duplicate can be reported after the first value's type
  // checks.
  std::vector<Json> secs;  // every `secs` member, in order (at most two kept)

 private:
  bool value(Json v) override {
    // At depth 0 only an object is accepted; a scalar or array is refused with the message a
    // tagged-enum reader gives.
    if (depth_ == 0) {
      top = std::move(v);
      if (!top.is_object()) {
        return fail("invalid type: " + describe(top) + ", expected internally tagged enum ExpiryArg");
      }
    } else if (depth_ == 1 && key_ == "kind") {
      if (kind) return fail("duplicate field `kind`");
      if (!v.is_string()) return fail("invalid type: " + describe(v) + ", expected variant identifier");
      const std::string& name = v.get_ref<const std::string&>();
      if (name == "after") {
        kind = ExpiryArg::Kind::After;
      } else if (name == "after_paste") {
        kind = ExpiryArg::Kind::AfterPaste;
      } else if (name == "never") {
        kind = ExpiryArg::Kind::Never;
      } else {
        return fail("unknown variant `" + name + "`, expected one of `after`, `after_paste`, `never`");
      }
    } else if (depth_ == 1 && key_ == "secs" && secs.size() < 2) {
      secs.push_back(std::move(v));
    }
    // Other members at depth 1, and anything nested deeper, are accepted and ignored.
    return true;
  }
};

}  // namespace

// With expires_at 1000 and now 1000 an unkept clip is no longer live: the expiry must lie strictly
// ahead.
bool is_live(const Clip& clip, std::int64_t now) {
  return is_kept(clip) || !clip.expires_at || *clip.expires_at > now;
}

std::expected<ExpiryArg, std::string> expiry_arg_from_json(std::string_view json) {
  ExpiryReader reader;
  bool parsed = false;
  try {
    // The final true makes the parse strict, so trailing text after the object is refused; a
    // thrown parser error becomes the message, and a refusal without a reader message becomes
    // "invalid JSON".
    parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!parsed) return std::unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);
  if (!reader.kind) return std::unexpected(std::string("missing field `kind`"));
  // after_paste and never ignore any `secs` member, valid or not.
  if (*reader.kind == ExpiryArg::Kind::AfterPaste) return ExpiryArg::after_paste();
  if (*reader.kind == ExpiryArg::Kind::Never) return ExpiryArg::never();
  if (reader.secs.empty()) return std::unexpected(std::string("missing field `secs`"));
  const nlohmann::json& secs = reader.secs.front();
  // The parser stores non-negative integers as unsigned, so a signed integer here is negative: -1
  // gives "invalid value: integer `-1`, expected u64", while 1.5 or "10" fail on the next line as
  // an invalid type.
  if (secs.is_number_integer() && !secs.is_number_unsigned()) {
    return std::unexpected("invalid value: " + describe(secs) + ", expected u64");
  }
  if (!secs.is_number_unsigned()) return std::unexpected("invalid type: " + describe(secs) + ", expected u64");
  // The duplicate check follows the type checks, so {"kind":"after","secs":-1,"secs":2} reports
  // the invalid value, not the duplicate.
  if (reader.secs.size() > 1) return std::unexpected(std::string("duplicate field `secs`"));
  return ExpiryArg::after(secs.get<std::uint64_t>());
}

// Returns the text to paste. A normal clip gets used_at stamped in its row and in memory; a
// burn-after-paste clip is deleted from store and history and its text is handed out.
std::expected<std::string, CoreError> use_clip(History& history, std::int64_t id, std::int64_t now) {
  auto position = history.clip_index(id);
  if (!position) return std::unexpected(CoreError::not_found(id));
  Clip& clip = history.clips[*position];
  if (!clip.burn_after_paste) {
    if (!clip.is_memory_only()) {
      // Passing no source app or bundle leaves the stored ones as they are, through COALESCE in
      // touch_clip_row.
      if (auto done = touch_clip_row(history.store, id, now, std::nullopt, std::nullopt); !done) {
        return std::unexpected(done.error());
      }
    }
    clip.used_at = now;
    history.mark_changed();
    return clip.text;
  }
  if (!clip.is_memory_only()) {
    // The row goes first: if the delete fails the clip stays in memory and can be used again.
    if (auto done = delete_clip_rows(history.store, std::span(&id, 1)); !done) return std::unexpected(done.error());
  }
  // The text is moved out while the position still points at the clip, then the element is erased.
  std::string text = std::move(history.clips[*position].text);
  history.clips.erase(history.clips.begin() + static_cast<std::ptrdiff_t>(*position));
  history.mark_changed();
  return text;
}

std::expected<void, CoreError> delete_clip(History& history, std::int64_t id) {
  auto position = history.clip_index(id);
  if (!position) return std::unexpected(CoreError::not_found(id));
  // Only ids above zero have a row; others exist only in memory.
  if (id > 0) {
    if (auto done = delete_clip_rows(history.store, std::span(&id, 1)); !done) return std::unexpected(done.error());
  }
  history.clips.erase(history.clips.begin() + static_cast<std::ptrdiff_t>(*position));
  history.mark_changed();
  return {};
}

// Removes every unkept clip whose latest capture is at or after `since` and returns how many left
// memory. With since 5000, a clip created at 4000 and recaptured at 6000 goes; one created at 4000
// and only used at 6000 stays.
std::expected<std::size_t, CoreError> clear_recent_clips(History& history, std::int64_t since) {
  std::vector<std::int64_t> collected;
  std::vector<std::int64_t> stored;
  for (const Clip& clip : history.clips) {
    // Content captured again inside the window is recent too; a use is not.
    const std::int64_t captured = std::max(clip.created_at, clip.recaptured_at.value_or(clip.created_at));
    if (is_kept(clip) || captured < since) continue;
    collected.push_back(clip.id);
    if (!clip.is_memory_only()) stored.push_back(clip.id);
  }
  // An empty list returns at once, so clearing only memory clips does not touch the store; on
  // failure nothing is removed from memory either.
  if (auto done = delete_clip_rows(history.store, stored); !done) return std::unexpected(done.error());
  remove_clips(history.clips, collected);
  history.mark_changed();
  return collected.size();
}

// Works on a clone so that a failed update leaves the in-memory clip untouched. After and
// AfterPaste also unpin and uncollect the clip, since a kept clip would be exempt from expiry;
// Never clears expiry and burn only for non-secrets and leaves pinning and collection alone.
std::expected<void, CoreError> apply_expiry(History& history, std::int64_t id, const ExpiryArg& expiry,
                                            std::int64_t now) {
  auto position = history.clip_index(id);
  if (!position) return std::unexpected(CoreError::not_found(id));
  Clip copy = clone_clip(history.clips[*position]);
  switch (expiry.kind) {
    case ExpiryArg::Kind::After: {
      // The page sends unsigned seconds: saturate instead of wrapping.
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // With now 1 000 and secs 60 this gives 61 000; secs above the int64 maximum are clamped
      // first, and the product and sum saturate at that maximum.
      std::int64_t expires_at = add_secs(now, static_cast<std::int64_t>(std::min(expiry.secs, kMax)));
      // A secret never outlives the lifetime it was captured with.
      if (copy.secret && copy.expires_at) expires_at = std::min(expires_at, *copy.expires_at);
      copy.expires_at = expires_at;
      copy.pinned = false;
      copy.collection.reset();
      break;
    }
    case ExpiryArg::Kind::AfterPaste:
      copy.burn_after_paste = true;
      copy.pinned = false;
      copy.collection.reset();
      break;
    case ExpiryArg::Kind::Never:
      if (!copy.secret) {
        copy.expires_at.reset();
        copy.burn_after_paste = false;
      }
      break;
  }
  if (!copy.is_memory_only()) {
    if (auto done = update_clip_flags(history.store, copy); !done) return std::unexpected(done.error());
  }
  history.clips[*position] = std::move(copy);
  history.mark_changed();
  return {};
}

// Replaces the text of the clip at `position` and merges away unsecret clips that already hold the
// new text. Returns the clip's id, which is new when the text turns out to be a secret.
std::expected<std::int64_t, CoreError> edit_clip_text(History& history, std::size_t position, std::string text,
                                                      std::optional<Formatting> formatting, std::int64_t now,
                                                      bool touch) {
  // The stored form is valid UTF-8: keep memory and the content hash the same.
  if (!is_valid_utf8(text)) text = to_valid_utf8(text);
  Clip copy = clone_clip(history.clips.at(position));
  std::vector<const Clip*> duplicates;
  std::vector<std::int64_t> duplicate_ids;
  for (std::size_t i = 0; i < history.clips.size(); ++i) {
    const Clip& other = history.clips[i];
    // Compared against the repaired text; secret clips and the edited clip itself are never
    // merged.
    if (i == position || other.secret || other.text != text) continue;
    duplicates.push_back(&other);
    duplicate_ids.push_back(other.id);
  }
  copy.text = std::move(text);
  if (touch) {
    copy.used_at = now;
    copy.recaptured_at = now;  // only captures touch (append, replace-extended)
  }

  const std::optional<SecretKind> secret =
      history.settings.detect_secrets ? classify_secret(copy.text) : std::nullopt;
  if (secret) {
    // Only this clip becomes a memory-only secret; clips that already held
    // the same text stay as the user kept them (pinned, collected or not).
    duplicate_ids.clear();
    if (!copy.is_memory_only()) {
      if (auto done = execute_with_id(history.store.connection, kDeleteClipSql, copy.id); !done) {
        return std::unexpected(done.error());
      }
    }
    // Memory ids count down, so the secret appears as a different clip, its stored row already
    // deleted so that its text leaves the store.
    copy.id = history.next_memory_id--;
    copy.secret = secret;
    copy.formatted = false;
    copy.pinned = false;
    copy.burn_after_paste = false;
    copy.collection.reset();
    // With now 0 and secret_ttl_secs 300 the secret expires at 300 000.
    copy.expires_at = add_secs(now, history.settings.secret_ttl_secs);
  } else {
    // The edited clip takes pinning from any duplicate and the first collection in list order, so
    // merging loses neither.
    for (const Clip* other : duplicates) copy.pinned = copy.pinned || other->pinned;
    if (!copy.collection) {
      for (const Clip* other : duplicates) {
        if (other->collection) {
          copy.collection = other->collection;
          break;
        }
      }
    }
    if (is_kept(copy)) {
      copy.expires_at.reset();
      copy.burn_after_paste = false;
    }
    const Vault& vault = history.store.vault;
    // Text, hash and formatting are all sealed or hashed from the repaired text.
    const Bytes sealed_text = seal_text_field(vault, FieldKind::ClipText, copy.text);
    const Hash32 hash = text_content_hash(vault, copy.text);
    const std::optional<Bytes> html = sealed_form(vault, FieldKind::ClipHtml, formatting, &Formatting::html);
    const std::optional<Bytes> rtf = sealed_form(vault, FieldKind::ClipRtf, formatting, &Formatting::rtf);

    Connection& db = history.store.connection;
    // The duplicate deletes and the update run in one transaction that is committed only after
    // each statement has succeeded.
    auto written = [&]() -> DbResult<void> {
      auto transaction = Transaction::begin(db);
      if (!transaction) return std::unexpected(transaction.error());
      for (std::int64_t id : duplicate_ids) {
        if (auto done = db.execute(kDeleteClipSql, id); !done) return std::unexpected(done.error());
      }
      auto done = db.execute(kUpdateEdited, copy.id, sealed_text, hash, copy.used_at, copy.pinned, copy.expires_at,
                             copy.burn_after_paste, copy.collection, html, rtf);
      if (!done) return std::unexpected(done.error());
      return transaction->commit();
    }();
    if (!written) return std::unexpected(CoreError::db(written.error()));
    // Marks formatting as given, even when it carried neither html nor rtf.
    copy.formatted = formatting.has_value();
  }
  const std::int64_t id = copy.id;
  // Cached facts belong to the old id and text, so they are dropped before the copy replaces the
  // clip.
  history.text_facts.forget(history.clips[position].id);
  history.clips[position] = std::move(copy);
  // Runs after the replacement, since removing shifts positions; in the secret case the list is
  // empty and nothing is removed.
  remove_clips(history.clips, duplicate_ids);
  history.mark_changed();
  return id;
}

// Joins the texts of one to kMaxCombinedClips ids in the given order with the separator, each id
// once; the size limit counts repeats. Ids {3, 5, 3} with separator "\n" give text3, "\n", text5
// and ids {3, 5}.
std::expected<CombinedClips, CoreError> combine_clips(const History& history, std::span<const std::int64_t> ids) {
  if (ids.empty() || ids.size() > kMaxCombinedClips) return std::unexpected(CoreError(CoreErrorKind::InvalidText));
  CombinedClips out;
  for (std::int64_t id : ids) {
    if (std::ranges::find(out.ids, id) != out.ids.end()) continue;
    const Clip* clip = history.find_clip(id);
    if (clip == nullptr) return std::unexpected(CoreError::not_found(id));
    if (clip->secret) return std::unexpected(CoreError(CoreErrorKind::SecretProtected));
    if (clip->image || !clip->files.empty()) return std::unexpected(CoreError(CoreErrorKind::NotText));
    if (!out.ids.empty()) out.text += history.settings.combine_separator;
    out.text += clip->text;
    out.ids.push_back(id);
  }
  return out;
}

}  // namespace kelo::core
