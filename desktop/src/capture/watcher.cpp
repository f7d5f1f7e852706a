/*
 * Turns each clipboard change made by another application into a history entry. tick() compares
 * the clipboard's sequence number with the last one seen, skips the program's own writes, and asks
 * decide_copy_mode whether to wait, append or record normally. A wait rewinds last_seen_ so the
 * same change is examined again. handle() asks the main thread for the source app, reads the
 * change, and may let a pending skip-next consume it. It then records the change under the history
 * lock, saves any picture, and publishes a LastCapture. AppState's history mutex, own_write_seq
 * and skip flags are shared with other threads.
 */
#include "capture/watcher.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "base/log.hpp"
#include "capture/change_reading.hpp"
#include "clipboard/clipboard_access.hpp"
#include "capture/icons.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/paste_risk.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/text.hpp"
#include "state/page_windows.hpp"

namespace kelo::desktop {

namespace {

// How often the watcher looks for the main thread's answer while it waits.
constexpr std::int64_t kSourcePollMs = 5;

// Reads four bytes at `at` as a big-endian number, the order PNG uses for IHDR sides; bytes 00 00
// 01 00 give 256. The caller keeps at + 3 in range, as accepted_png_size does by requiring 24
// bytes first.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

// Rated as a paste of the copy brings it, as the paste guard rates a copy
// it reads itself.
core::PasteRisk rate(const core::History& history, const core::CopyToRate& copy,
                     const std::optional<std::string>& source_bundle) {
  // The view points into `source_bundle`, which outlives the assess_copy call that reads it.
  std::optional<std::string_view> source;
  if (source_bundle) source = *source_bundle;
  return core::assess_copy(copy, source, history.settings.paste_sources);
}

// What the watcher rated of a capture, to know whether the clip it stored
// needs a rating of its own.
struct RatedInput {
  // The text's validity and byte size, its source and its concealment as rated, kept because the
  // input itself is moved into record_capture.
  bool valid_utf8;
  std::size_t size;
  std::optional<std::string> source_bundle;
  bool concealed;

  // A new or bumped text clip holds exactly the text rated (an invalid one
  // was repaired first); its rating stands while source and concealment are
  // the same. Merged texts, pictures and file lists are rated again.
  bool holds(const core::Clip& clip, core::CaptureResult result) const {
    // Size is compared only for a new or bumped text clip, whose text is the rated text: 12 valid
    // bytes recorded New with clip.text.size() 12 holds, while an Appended result never does.
    const bool same_text = (result == core::CaptureResult::New || result == core::CaptureResult::Bumped) &&
                           !clip.image && clip.files.empty() && valid_utf8 && clip.text.size() == size;
    return same_text && clip.source_bundle == source_bundle &&
           (clip.secret == core::SecretKind::Concealed) == concealed;
  }
};

// A captured PNG with its info (keyed hash, width, height, byte count) and an optional thumbnail,
// all built before the history lock is taken.
struct Picture {
  core::Bytes png;
  core::ImageInfo info;
  std::optional<core::Bytes> thumbnail;
};

// Seals the picture and its thumbnail into the images folder unless the
// picture is stored already.
std::expected<void, std::error_code> save_picture(AppState& state, const Picture& picture) {
  // The name comes from the picture's hash, so the same picture maps to the same file and an
  // existing file means nothing needs writing.
  const std::string name = picture_file_name(picture.info.hash);
  const std::filesystem::path images = state.images_dir();
  if (regular_file_exists(images / name)) return {};
  auto saved = write_sealed_file(images, name, state.vault, core::FieldKind::Picture, picture.png);
  // The thumbnail is written only after the picture succeeded; a thumbnail failure is also
  // returned as the error.
  if (saved && picture.thumbnail) {
    saved = write_sealed_file(images, thumbnail_file_name(picture.info.hash), state.vault, core::FieldKind::Thumbnail,
                              *picture.thumbnail);
  }
  return saved;
}

// Why a copied file list did not become a clip; never its paths.
void log_file_list_not_recorded(std::string_view reason) {
  log_message("a copied file list was not recorded: " + std::string(reason));
}

}  // namespace

// Example: a double press at 1000 ms and a change seen at 1100 gives Wait (100 < 150). Seen at
// 1300, the press is cleared and 300 < 601 gives Append. Seen at 1700, it is cleared and the
// single-press rule decides. A `now` before the press wraps `since` to a huge value, so the press
// is cleared.
CopyMode decide_copy_mode(CopyKeyPresses& presses, std::uint64_t now) {
  if (presses.double_at) {
    const std::uint64_t since = now - *presses.double_at;
    if (since < kDoubleWaitMs) return CopyMode::Wait;
    presses.double_at.reset();
    if (since < kAppendWindowMs) return CopyMode::Append;
  }
  if (presses.single_at && now - *presses.single_at < kSingleWaitMs) return CopyMode::Wait;
  return CopyMode::Normal;
}

// kLimit keeps max_chars * 4 + 1 from overflowing; 1000 characters give 4001 bytes, and a count at
// or beyond the limit gives the largest size_t.
std::size_t max_text_bytes_for(std::uint64_t max_chars) {
  // A character takes at most 4 bytes: one byte more is certainly too long.
  constexpr std::uint64_t kLimit = (std::numeric_limits<std::size_t>::max() - 1) / 4;
  return max_chars >= kLimit ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(max_chars * 4 + 1);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> accepted_png_size(std::span<const std::uint8_t> png) {
  // Size limits are checked first so that nothing else is read from an oversized block.
  if (png.size() < kMinPictureBytes || png.size() > kMaxPictureBytes) return std::nullopt;
  if (!starts_with_png_signature(png) || png.size() < 24) return std::nullopt;
  // The IHDR type sits after the 8-byte signature and the chunk's 4-byte length; width and height
  // follow at offsets 16 and 20.
  if (png[12] != 'I' || png[13] != 'H' || png[14] != 'D' || png[15] != 'R') return std::nullopt;
  const std::uint32_t width = be32(png, 16);
  const std::uint32_t height = be32(png, 20);
  // The product is taken in 64 bits: 65535 × 65535 would overflow nothing here, while 32 bits
  // could wrap past the pixel limit.
  if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPicturePixels) return std::nullopt;
  return std::pair{width, height};
}

ClipboardWatcher::ClipboardWatcher(AppState& state, platform::Platform platform, WatcherHooks hooks)
    : state_(state), platform_(platform), hooks_(std::move(hooks)), last_seen_(platform.clipboard.sequence_number()) {}

void ClipboardWatcher::remove_pictureless_clips() {
  auto history = state_.history.lock();
  // An id leaves the list when its clip is already gone or its delete succeeds; a failed delete
  // stays for the next tick. The history lock is held across the whole sweep.
  std::erase_if(pictureless_, [&](std::int64_t id) {
    if (!history->find_clip(id)) return true;
    return core::delete_clip(*history, id).has_value();
  });
}

void ClipboardWatcher::tick() {
  if (!pictureless_.empty()) remove_pictureless_clips();
  const std::uint64_t seq = platform_.clipboard.sequence_number();
  if (seq == last_seen_) return;
  const std::uint64_t before = last_seen_;
  // Updated before the own-write check so the program's own change is consumed and never looked at
  // again.
  last_seen_ = seq;
  if (seq == state_.own_write_seq.load()) return;  // the program's own write

  CopyMode mode;
  {
    auto presses = state_.copy_key_presses.lock();
    mode = decide_copy_mode(*presses, static_cast<std::uint64_t>(platform_.clock.now_ms()));
  }
  if (mode == CopyMode::Wait) {
    last_seen_ = before;  // the same change is examined again next tick
    return;
  }
  // From here on the change is consumed.
  if (state_.paused.load()) return;
  handle(seq, mode);
}

std::optional<SourceApp> ClipboardWatcher::ask_source_app() {
  struct Answer {
    std::mutex mutex;
    bool done = false;
    std::optional<SourceApp> app;
  };
  // Shared with the posted job, so an answer that arrives after the timeout writes into memory
  // that is still alive.
  auto answer = std::make_shared<Answer>();
  platform::Desktop* desktop = &platform_.desktop;
  // A late answer lands in `answer`, which the job keeps alive, and is dropped.
  const bool posted = platform_.shell.post_to_main([answer, desktop] {
    auto app = lookup_source_app(*desktop);
    std::lock_guard lock(answer->mutex);
    answer->app = std::move(app);
    answer->done = true;
  });
  // When the job cannot be posted, the source is unknown rather than waited for.
  if (!posted) return std::nullopt;
  const std::int64_t deadline = platform_.clock.monotonic_ms() + kSourceWaitMs;
  for (;;) {
    {
      std::lock_guard lock(answer->mutex);
      if (answer->done) return std::move(answer->app);
    }
    const std::int64_t now = platform_.clock.monotonic_ms();
    if (now >= deadline) return std::nullopt;
    // Sleeps at most 5 ms and never past the deadline, so the wait ends within kSourceWaitMs of
    // the post.
    platform_.clock.sleep_ms(std::min(kSourcePollMs, deadline - now));
  }
}

void ClipboardWatcher::handle(std::uint64_t seq, CopyMode mode) {
  const std::optional<SourceApp> source = ask_source_app();
  bool images_allowed;
  std::size_t max_text_bytes;
  {
    auto history = state_.history.lock();
    const auto& ignored = history->settings.ignored_apps;
    // An unknown source does not block pictures; an app listed in ignored_apps turns picture
    // reading off for this change.
    images_allowed = history->settings.record_images &&
                     (!source || std::find(ignored.begin(), ignored.end(), source->exe) == ignored.end());
    max_text_bytes = max_text_bytes_for(history->settings.max_chars);
  }

  // Read before the change is read and compared after, so a copy made during the read is not
  // recorded under the older number.
  const std::uint64_t open_seq = platform_.clipboard.sequence_number();
  auto snapshot = read_clipboard_change(platform_.clipboard, platform_.clock, images_allowed, max_text_bytes);
  if (!snapshot) return;
  if (snapshot->holder_silent) log_message("the clipboard's owner did not answer in time; its copy is not recorded");
  // Changed while being read: the newer change is found in a later tick.
  if (platform_.clipboard.sequence_number() != open_seq) return;
  // Too long counts only when nothing else was read; such a change still yields a skipped TooLong
  // outcome.
  const bool too_long = snapshot->text_too_long && !snapshot->text && !snapshot->png && snapshot->files.empty();
  const bool text_offered = snapshot->text_offered;
  // An empty change updates no LastCapture and calls no hook, and skip-next stays armed.
  if (!snapshot->text && !snapshot->png && snapshot->files.empty() && !too_long) {
    if (snapshot->files_refused) log_file_list_not_recorded(file_list_refusal_text(*snapshot->files_refused));
    return;
  }

  std::int64_t armed = state_.skip_armed_seq.load();
  bool expected = true;
  // Only a change numbered after the arming consumes skip-next, and the compare-exchange lets just
  // one change consume it; that change is not recorded.
  if (armed < static_cast<std::int64_t>(seq) && state_.skip_next_flag.compare_exchange_strong(expected, false)) {
    if (hooks_.on_skip_next_consumed) platform_.shell.post_to_main(hooks_.on_skip_next_consumed);
    return;
  }

  std::optional<Picture> picture;
  if (snapshot->png) {
    const auto size = accepted_png_size(*snapshot->png);
    // A refused PNG drops the whole change, including any text that came with it.
    if (!size) return;  // nothing of the change is recorded
    picture.emplace();
    picture->png = std::move(*snapshot->png);
    picture->info = {core::keyed_hash_of_digest(state_.vault, picture->png), size->first, size->second,
                     static_cast<std::uint32_t>(picture->png.size())};
    picture->thumbnail = make_thumbnail(picture->png);
  }

  core::CaptureInput input;
  input.text = snapshot->text.value_or(std::string());
  input.files = std::move(snapshot->files);
  if (source) {
    input.source_app = source->stem;
    input.source_bundle = source->exe;
  }
  if (snapshot->formatting_read) input.formatting = core::Formatting{std::move(snapshot->html), std::move(snapshot->rtf)};
  if (picture) input.image = picture->info;
  input.concealed = snapshot->concealed;
  input.transient = snapshot->transient;

  const std::size_t file_count = input.files.size();
  core::PasteRisk risk;
  // Rated values are taken now because `input` is moved into record_capture below.
  const RatedInput rated{core::is_valid_utf8(input.text), input.text.size(), input.source_bundle, input.concealed};
  std::expected<core::CaptureOutcome, core::CoreError> outcome;
  bool stored = false;
  {
    auto history = state_.history.lock();
    // Before the input moves on.
    risk = rate(*history,
                {.text = input.text, .files = input.files, .text_offered = text_offered, .text_too_long = too_long,
                 .concealed = input.concealed},
                input.source_bundle);
    // A too-long change never reaches record_capture; it gets a skipped outcome directly.
    outcome = too_long ? core::CaptureOutcome::skipped(core::SkipReason::TooLong)
                       : core::record_capture(*history, std::move(input), platform_.clock.now_ms(),
                                              mode == CopyMode::Append);
    stored = outcome && outcome->is_stored();
    if (stored && picture) {
      if (auto saved = save_picture(state_, *picture); !saved) {
        log_message("could not save a picture: " + saved.error().message());
        // Only a clip this capture created goes; a refreshed older clip may
        // be pinned or in a collection and keeps its place.
        if (outcome->result == core::CaptureResult::New) {
          // A clip whose delete fails is queued in pictureless_ and retried at each tick.
          if (!core::delete_clip(*history, outcome->clip_id)) pictureless_.push_back(outcome->clip_id);
          stored = false;
        }
      }
    }
    // The merged text goes back on the clipboard only while no newer copy has replaced `seq`;
    // write_clipboard stores its number in own_write_seq so the watcher ignores it.
    if (stored && outcome->result == core::CaptureResult::Appended && platform_.clipboard.sequence_number() == seq) {
      if (const core::Clip* clip = history->find_clip(outcome->clip_id)) {
        write_clipboard(platform_.clipboard, platform_.clock, state_.own_write_seq, clip->text, std::nullopt,
                        clip->secret.has_value());
      }
    }
  }

  if (!outcome) {
    *state_.last_capture.lock() = LastCapture{LastCapture::kOther, 0, seq, risk};
    log_message("could not store a clip: " + core::fmt_core_error(outcome.error()));
    return;
  }

  core::PasteRisk final_risk = risk;
  if (stored) {
    auto history = state_.history.lock();
    // The clip is rated again only when it no longer holds exactly what was rated, for example
    // merged text or a picture.
    if (const core::Clip* clip = history->find_clip(outcome->clip_id); clip && !rated.holds(*clip, outcome->result)) {
      final_risk = rate(*history,
                        {.text = clip->text, .files = clip->files, .text_offered = text_offered,
                         .concealed = clip->secret == core::SecretKind::Concealed},
                        clip->source_bundle);
    }
  }
  LastCapture last{LastCapture::kOther, outcome->clip_id, seq, risk};
  if (stored && outcome->result == core::CaptureResult::Appended) {
    // An appended clip takes the number now in own_write_seq, which the write-back above sets when
    // it ran.
    last.seq = state_.own_write_seq.load();
    last.risk = final_risk;
  } else if (stored) {
    last.state = LastCapture::kStored;
    last.risk = final_risk;
    last.created = outcome->result == core::CaptureResult::New;
  }
  *state_.last_capture.lock() = last;
  // A file list skipped as too long is logged with its cause: too many files, or otherwise a path
  // that is too long.
  if (file_count > 0 && !outcome->is_stored() && outcome->reason == core::SkipReason::TooLong) {
    log_file_list_not_recorded(file_count > core::kMaxCaptureFiles
                                   ? "it holds more than " + std::to_string(core::kMaxCaptureFiles) + " files"
                                   : "a path in it is longer than " + std::to_string(core::kMaxPathChars) +
                                         " characters");
  }
  // Called on this thread for stored and skipped outcomes, but not when storing failed.
  if (hooks_.on_outcome) hooks_.on_outcome(*outcome);
  if (!stored) return;

  bool wants_icon = false;
  {
    auto history = state_.history.lock();
    const core::Clip* clip = history->find_clip(outcome->clip_id);
    // Icons are fetched only for clips that are not secret and only when the source app is known.
    wants_icon = clip && !clip->secret;
  }
  if (wants_icon && source) ensure_app_icon(state_, platform_.system, *source);
  emit_changed(platform_.shell);
}

// Sleeps before each tick and checks the stop again after it, so no tick runs once a stop is
// asked.
void run_clipboard_watcher(ClipboardWatcher& watcher, platform::Clock& clock, std::stop_token stop) {
  while (!stop.stop_requested()) {
    clock.sleep_ms(kWatcherTickMs);
    if (stop.stop_requested()) break;
    watcher.tick();
  }
}

void run_clipboard_watcher(AppState& state, platform::Platform platform, WatcherHooks hooks, std::stop_token stop) {
  ClipboardWatcher watcher(state, platform, std::move(hooks));
  run_clipboard_watcher(watcher, platform.clock, std::move(stop));
}

std::jthread start_clipboard_watcher(AppState& state, platform::Platform platform, WatcherHooks hooks) {
  // `state` is captured by reference and must outlive the thread, while `platform` is copied; the
  // jthread asks for a stop and joins when destroyed.
  return std::jthread([&state, platform, hooks = std::move(hooks)](std::stop_token stop) mutable {
    run_clipboard_watcher(state, platform, std::move(hooks), std::move(stop));
  });
}

}  // namespace kelo::desktop
