/*
 * Reads one clip, or several clips joined, from the history into a Content variant while holding
 * the history lock, then releases the lock and writes the clipboard through write_content. Only
 * after the clipboard is written do the copy functions mirror the content onto the primary
 * selection when asked, mark the clips used, add the usage counted during the earlier read, and
 * store LastCapture for text or files. The history lock is taken twice: once to read the content
 * and once in use_written_clips. The clipboard write itself therefore happens with no history lock
 * held. A picture also gets a bitmap beside its PNG, but only when the clipboard takes bitmaps.
 */
#include "paste/clip_writer.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "state/app.hpp"
#include "clipboard/clipboard_access.hpp"
#include "clipboard/dib.hpp"
#include "clipboard/picture_file.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/paste_risk.hpp"
#include "kelo/core/secrets.hpp"
#include "kelo/core/text.hpp"
#include "kelo/core/usage.hpp"
#include "paste/paste_guard.hpp"

namespace kelo::desktop {

namespace {

using platform::ClipFormat;

// Text to paste. formatting holds the decrypted HTML and rich text only when rich formats were
// asked for and stored. is_private is set for every secret kind, Concealed included. risk stays at
// its default when rating is skipped.
struct TextContent {
  std::string text;
  std::optional<core::Formatting> formatting;
  bool is_private = false;
  core::PasteRisk risk{};
};
struct PictureContent {
  core::Bytes png;
};
// paths keeps only the files that still exist, so the list can be shorter than the one stored in
// the clip.
struct FilesContent {
  std::vector<std::string> paths;
  core::PasteRisk risk{};  // of the list's text form
};
using Content = std::variant<TextContent, PictureContent, FilesContent>;

// Decrypts one optional sealed blob. An absent blob gives an empty optional. A blob that fails to
// open gives the unreadable error, not the open's own error.
std::expected<std::optional<core::Bytes>, core::CoreError> open_rich(const core::Vault& vault, core::FieldKind kind,
                                                                     const std::optional<core::Bytes>& sealed) {
  if (!sealed) return std::nullopt;
  auto plain = core::open_field(vault, kind, *sealed);
  if (!plain) return std::unexpected(core::CoreError::unreadable());
  return std::optional<core::Bytes>(std::move(*plain));
}

// The stored HTML and rich text of a live clip; none when it has neither.
std::expected<std::optional<core::Formatting>, core::CoreError> read_rich_formats(core::History& history,
                                                                                  const core::Clip& clip,
                                                                                  std::int64_t now) {
  // A clip that is no longer live at now is reported as not found, the same as a missing clip.
  if (!core::is_live(clip, now)) return std::unexpected(core::CoreError::not_found(clip.id));
  // Clips without the formatted flag skip the database query entirely.
  if (!clip.formatted) return std::nullopt;
  auto statement = history.store.connection.prepare("SELECT html, rtf FROM clips WHERE id = ?1");
  if (!statement) return std::unexpected(core::CoreError::db(std::move(statement.error())));
  if (auto bound = statement->bind_int(1, clip.id); !bound) return std::unexpected(core::CoreError::db(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(core::CoreError::db(std::move(row.error())));
  // No row for a clip the history holds means the store and the history disagree. This is reported
  // as a database error with code 0.
  if (!*row) return std::unexpected(core::CoreError::db({0, "the clip's row is missing"}));
  auto html_blob = statement->read_optional_blob(0);
  auto rtf_blob = statement->read_optional_blob(1);
  if (!html_blob) return std::unexpected(core::CoreError::db(std::move(html_blob.error())));
  if (!rtf_blob) return std::unexpected(core::CoreError::db(std::move(rtf_blob.error())));
  const core::Vault& vault = history.store.vault;
  auto html = open_rich(vault, core::FieldKind::ClipHtml, *html_blob);
  if (!html) return std::unexpected(html.error());
  auto rtf = open_rich(vault, core::FieldKind::ClipRtf, *rtf_blob);
  if (!rtf) return std::unexpected(rtf.error());
  // When both columns are null, the result is no formatting rather than an empty pair.
  if (!*html && !*rtf) return std::nullopt;
  return core::Formatting{std::move(*html), std::move(*rtf)};
}

// Everything the write needs, read under the history lock.
std::expected<Content, std::string> read_content(App& app, core::History& history, const core::Clip& clip, bool rich) {
  // Pictures are checked first. A clip with an image never reaches the files or text branches and
  // gets no risk rating.
  if (clip.image) {
    auto png = read_image_blob(app.state.images_dir(), app.state.vault, clip.image->hash);
    if (!png) return std::unexpected(std::string("the picture is missing"));
    return PictureContent{std::move(*png)};
  }
  std::optional<std::string_view> source;
  if (clip.source_bundle) source = *clip.source_bundle;
  // Concealed secrets are never rated and keep the default risk. Every other clip, secret or not,
  // is rated against its source bundle and the configured paste sources.
  const bool rated = clip.secret != core::SecretKind::Concealed;
  if (!clip.files.empty()) {
    FilesContent files{existing_files(clip.files)};
    // The copy fails only when every file is gone. A partly missing list is written with the
    // surviving files alone.
    if (files.paths.empty()) return std::unexpected(std::string("the files are gone"));
    if (rated) files.risk = core::assess_file_list(files.paths, source, history.settings.paste_sources);
    return files;
  }
  TextContent text{clip.text, std::nullopt, clip.secret.has_value(), {}};
  if (rich) {
    auto formatting = read_rich_formats(history, clip, app.platform.clock.now_ms());
    // A failed read of the rich formats aborts the whole copy, not just the formatting.
    if (!formatting) return std::unexpected(formatting.error().message());
    text.formatting = std::move(*formatting);
  }
  if (rated) text.risk = core::assess_paste(clip.text, source, history.settings.paste_sources);
  return text;
}

// Marks the written clips used and adds the usage. A clip that went away
// since it was read is no error: its content is on the clipboard all the same.
std::expected<void, std::string> use_written_clips(App& app, std::span<const std::int64_t> ids,
                                                   const core::UsageCounters& counters) {
  // The history lock is taken again here. Both callers release their reading lock before calling
  // this.
  auto history = app.state.history.lock();
  const std::int64_t now = app.platform.clock.now_ms();
  for (const std::int64_t id : ids) {
    auto used = core::use_clip(*history, id, now);
    // Only NotFound is tolerated. Any other failure stops the loop: earlier ids stay marked used
    // and the usage is not added.
    if (!used && used.error().kind() != core::CoreErrorKind::NotFound) return std::unexpected(used.error().message());
  }
  // Usage is added once for the whole set of ids, with the counters computed before the write.
  core::add_usage(history->store, counters, now);
  return {};
}

// Records the write as a stored capture of this clip id, with the clipboard sequence number and
// the rating.
void set_last_capture(App& app, std::int64_t id, std::uint64_t seq, core::PasteRisk risk) {
  *app.state.last_capture.lock() = LastCapture{LastCapture::kStored, id, seq, risk, false};
}

// Dispatches on the variant. Text keeps its formatting and private flag, files go as a path list,
// and the remaining alternative is the picture.
ClipboardWrite write_content(App& app, platform::Clipboard& clipboard, const Content& content) {
  platform::Clock& clock = app.platform.clock;
  if (const auto* text = std::get_if<TextContent>(&content)) {
    return write_text(clipboard, clock, text->text, text->formatting, text->is_private);
  }
  if (const auto* files = std::get_if<FilesContent>(&content)) return write_file_list_clipboard(clipboard, clock, files->paths);
  return write_picture_clipboard(clipboard, clock, std::get<PictureContent>(content).png);
}

// The same content on the primary selection, for a terminal that pastes it;
// a failure leaves the paste to the clipboard alone. `fleeting`: a secret or
// a paste-once clip, which the paste gives up again once it was read.
void write_primary(App& app, const Content& content, core::PasteRisk risk, bool fleeting) {
  // A null primary selection means the desktop has none, so nothing is written or recorded.
  platform::Clipboard* primary = app.platform.clipboard.primary_selection();
  if (!primary) return;
  const ClipboardWrite write = write_content(app, *primary, content);
  // OwnPrimary is replaced only on a successful write. A failed primary write leaves any earlier
  // record as it was.
  if (write.written) *app.state.own_primary.lock() = OwnPrimary{write.seq, risk, fleeting};
}

}  // namespace

// With opposite false, rich formats go when strip_formatting is off. With opposite true, they go
// only when strip_formatting is on.
bool use_rich_formats(App& app, bool opposite) { return app.state.config.lock()->strip_formatting == opposite; }

ClipboardWrite write_picture_clipboard(platform::Clipboard& clipboard, platform::Clock& clock,
                                       std::span<const std::uint8_t> png) {
  // The bitmap costs the whole decoded picture in memory and a long moment
  // for a large one: only for a clipboard that takes it.
  std::optional<std::vector<std::uint8_t>> dib;
  if (clipboard.takes(ClipFormat::Bitmap)) {
    // A PNG that fails to decode just leaves out the bitmap; the PNG is still written.
    if (auto pixels = decode_png_rgba(png)) dib = build_dib(*pixels);
  }
  ClipboardWrite result;
  // If no session opens, opened and written stay false, but the sequence number is still read
  // below.
  if (auto session = open_clipboard_session(clipboard, clock)) {
    result.opened = true;
    platform::ClipboardSession& s = **session;
    // Emptying first drops any formats already on the clipboard, so only the ones put here remain.
    s.empty();
    result.written = s.put_bytes(ClipFormat::Png, png);
    // The bitmap's put result is not checked. written depends only on the PNG and on the close.
    if (dib) s.put_bytes(ClipFormat::Bitmap, *dib);
    const bool published = s.close();  // before the number is read
    result.written = result.written && published;
    session->reset();
  }
  result.seq = clipboard.sequence_number();
  return result;
}

std::expected<void, std::string> copy_clip_to_clipboard(App& app, std::int64_t id, const ClipUse& use, bool rich,
                                                        bool also_primary) {
  Content content;
  core::UsageCounters counters;
  bool fleeting = false;
  {
    auto history = app.state.history.lock();
    const core::Clip* clip = history->find_clip(id);
    if (!clip) return std::unexpected(core::CoreError::not_found(id).message());
    auto read = read_content(app, *history, *clip, rich);
    if (!read) return std::unexpected(read.error());
    content = std::move(*read);
    // A secret of any kind or a burn-after-paste clip makes the primary copy fleeting.
    fleeting = clip->secret.has_value() || clip->burn_after_paste;
    const std::int64_t ids[] = {id};
    std::optional<std::string_view> target;
    if (use.target) target = *use.target;
    // The counters are computed under this lock but added only in use_written_clips, after a
    // successful write.
    counters = core::count_use(*history, ids, target, use.pasted);
  }

  const ClipboardWrite write = write_content(app, app.platform.clipboard, content);
  // The sequence number is stored as own_write_seq before the written check, so even a failed
  // write's number is recorded.
  app.state.own_write_seq.exchange(write.seq);
  if (!write.written) return std::unexpected(std::string(kClipboardNotWritten));
  // Pictures paste no text and stay unrated.
  const auto* text = std::get_if<TextContent>(&content);
  const auto* files = std::get_if<FilesContent>(&content);
  // Pictures fall through to the default risk. Text and files use the rating read under the lock.
  const core::PasteRisk risk = text ? text->risk : files ? files->risk : core::PasteRisk{};
  if (also_primary) write_primary(app, content, risk, fleeting);

  const std::int64_t ids[] = {id};
  // A failure here returns after the clipboard already holds the content, and LastCapture is then
  // left unchanged.
  if (auto used = use_written_clips(app, ids, counters); !used) return used;
  // A picture copy leaves LastCapture untouched.
  if (text || files) set_last_capture(app, id, write.seq, risk);
  return {};
}

std::expected<void, std::string> copy_joined_clips(App& app, std::span<const std::int64_t> ids, const ClipUse& use,
                                                   bool also_primary) {
  core::CombinedClips combined;
  core::UsageCounters counters;
  bool is_private = false;
  bool paste_once = false;
  core::PasteRisk risk{};
  {
    auto history = app.state.history.lock();
    auto joined = core::combine_clips(*history, ids);
    if (!joined) return std::unexpected(joined.error().message());
    combined = std::move(*joined);
    // The cap counts characters, not bytes. Going over it fails as InvalidText before anything is
    // counted or written.
    if (core::count_chars(combined.text) > history->settings.max_chars) {
      return std::unexpected(core::CoreError(core::CoreErrorKind::InvalidText).message());
    }
    std::optional<std::string_view> target;
    if (use.target) target = *use.target;
    counters = core::count_use(*history, ids, target, use.pasted);
    // Privacy is judged on the joined text alone, and only when secret detection is on. Whether
    // the parts were secrets does not matter here.
    is_private = history->settings.detect_secrets && core::classify_secret(combined.text).has_value();
    // Paste-once holds when any taken clip is burn_after_paste. An id that no longer resolves
    // counts as not paste-once.
    paste_once = std::ranges::any_of(combined.ids, [&](std::int64_t taken) {
      const core::Clip* clip = history->find_clip(taken);
      return clip && clip->burn_after_paste;
    });
    // The source string is kept in this scope so that source_view stays valid through
    // assess_paste.
    const std::optional<std::string> source = rating_source(*history, combined.ids);
    std::optional<std::string_view> source_view;
    if (source) source_view = *source;
    risk = core::assess_paste(combined.text, source_view, history->settings.paste_sources);
  }

  // Joined text never carries HTML or rich-text formatting.
  const Content content = TextContent{std::move(combined.text), std::nullopt, is_private, risk};
  const ClipboardWrite write = write_content(app, app.platform.clipboard, content);
  app.state.own_write_seq.exchange(write.seq);
  if (!write.written) return std::unexpected(std::string(kClipboardNotWritten));
  if (also_primary) write_primary(app, content, risk, is_private || paste_once);
  if (auto used = use_written_clips(app, combined.ids, counters); !used) return used;
  set_last_capture(app, 0, write.seq, risk);  // a joined text is no one clip
  return {};
}

}  // namespace kelo::desktop
