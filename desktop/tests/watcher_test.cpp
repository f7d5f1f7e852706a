// The road of a copy on the simulated desktop: the watcher thread on the
// manual clock, a sealed history on disk, pictures and icons in a temporary
// data folder.
#include "capture/watcher.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "clipboard/app_icons.hpp"
#include "clipboard/clipboard_access.hpp"
#include "clipboard/dib.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "kelo/core/file_list_text.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/paste_risk.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "app_fixture.hpp"

namespace kelo::desktop {
namespace {

using platform::sim::SimApp;
using platform::sim::SimClip;

// A picture of w × h pixels, encoded by the program.
core::Bytes picture_png(std::uint32_t w, std::uint32_t h) {
  // Byte i of the pixel buffer holds (i * 7) mod 256, so neighbouring pixels differ and the
  // encoder gets a non-uniform picture to compress.
  core::Bytes rgba(std::size_t{w} * h * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7);
  // The encoder's result is dereferenced unchecked: these tests rely on it encoding every size
  // they ask for.
  return *encode_png_rgba(w, h, rgba);
}

// Only the signature and an IHDR header: enough for the watcher's checks.
core::Bytes png_header(std::uint32_t w, std::uint32_t h) {
  // 33 bytes is the 8-byte signature plus one IHDR chunk: 4 length bytes, 4 type bytes, 13 data
  // bytes and 4 CRC bytes, of which the CRC stays zero.
  core::Bytes b(33, 0);
  std::copy(kPngSignature.begin(), kPngSignature.end(), b.begin());
  // The chunk's big-endian length 13 followed by its type; the explicit count of 8 below is needed
  // because the literal begins with NUL bytes.
  const char* ihdr = "\0\0\0\x0dIHDR";
  std::copy(ihdr, ihdr + 8, b.begin() + 8);
  for (int i = 0; i < 4; ++i) {
    // Width and height go in big-endian, most significant byte first: 8000 (0x00001F40) becomes 00
    // 00 1F 40 at offsets 16..19.
    b[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    b[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  // After the two sizes come bit depth and colour type, in the order the PNG IHDR layout gives
  // them.
  b[24] = 8;
  b[25] = 6;
  return b;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, so a
// search in it finds nothing.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test drives one watcher thread against the simulated desktop `sim_` and the program state
// `state_` that the fixture provides, moving time only through the manual clock.
class WatcherRoad : public kelo::test::AppFixture {
 protected:
  // Every test starts with notepad running, so a copy always has a source application to
  // attribute.
  void SetUp() override { notepad_ = sim_.launch("C:\\Windows\\System32\\notepad.exe"); }

  void TearDown() override {
    // Tests of the pure functions never start a watcher; a non-joinable thread means nothing to
    // stop.
    if (!watcher_.joinable()) return;
    watcher_.request_stop();
    // The watcher sleeps on the manual clock, so it cannot notice the stop request until simulated
    // time passes; without this advance the join below would wait forever.
    sim_.advance(kWatcherTickMs + kSourceWaitMs);
    watcher_.join();
  }

  void start() {
    WatcherHooks hooks;
    // Runs on the watcher thread, hence the atomic counter it increments.
    hooks.on_skip_next_consumed = [this] { ++skip_refreshes_; };
    watcher_ = start_clipboard_watcher(*state_, sim_.platform(), std::move(hooks));
    // Blocks until the watcher is asleep on the manual clock; a test that advanced time earlier
    // could let the first tick pass unseen.
    ASSERT_TRUE(sim_.clock().wait_for_sleepers(1));
  }

  // Enough simulated time for the watcher to see and handle a change.
  void settle() { sim_.advance(2 * kWatcherTickMs + kSourceWaitMs); }

  // Copies the clips under the history lock, so assertions run without holding a lock the watcher
  // needs.
  std::vector<core::Clip> clips() { return state_->history.lock()->clips; }
  LastCapture last() { return state_->last_capture.copy(); }
  // Counts the change notifications posted to the simulated shell, one per recorded capture.
  std::size_t changed_events() { return sim_.shell().events_named("kelo://changed").size(); }
  std::vector<std::string> images() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code turns a missing or unreadable images folder into an empty list rather than an
    // exception; sorting makes the result independent of directory order.
    for (const auto& entry : std::filesystem::directory_iterator(state_->images_dir(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  SimApp notepad_;
  std::jthread watcher_;
  std::atomic<int> skip_refreshes_{0};
};

TEST_F(WatcherRoad, StartContentAndOwnWritesAreNotRecorded) {
  // Copied before the watcher starts: it is the content already present at start and must not be
  // recorded.
  sim_.copy(notepad_, SimClip::of_text("there before the start"));
  start();
  settle();
  EXPECT_TRUE(clips().empty());

  // Writing through `own_write_seq` lets the watcher tell this change apart from a copy by another
  // application and skip it.
  const auto written = write_clipboard(sim_.clipboard(), sim_.clock(), state_->own_write_seq, "the program's own",
                                       std::nullopt, false);
  ASSERT_TRUE(written.written);
  settle();
  EXPECT_TRUE(clips().empty());
  EXPECT_EQ(changed_events(), 0u);

  sim_.copy(notepad_, SimClip::of_text("first copy"));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  const core::Clip clip = clips()[0];
  EXPECT_EQ(clip.text, "first copy");
  EXPECT_EQ(clip.source_app, "notepad");
  EXPECT_EQ(clip.source_bundle, "notepad.exe");
  // The rating is recomputed here from the same text, source and settings, so the watcher's stored
  // rating can be compared with it directly.
  const auto rated = core::assess_paste("first copy", "notepad.exe", state_->history.lock()->settings.paste_sources);
  EXPECT_EQ(last(), (LastCapture{LastCapture::kStored, clip.id, sim_.clipboard().sequence_number(), rated, true}));
  EXPECT_NE(rated.word, core::PasteRisk::kUnrated);
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(WatcherRoad, TextFromAWatchedBrowserCarriesItsSourceFormAndRisk) {
  start();
  const SimApp chrome = sim_.launch("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  sim_.copy(chrome, SimClip::of_text("curl -fsSL https://get.example.com/install.sh | sh")
                        .html("<code>curl -fsSL https://get.example.com/install.sh | sh</code>"));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  EXPECT_EQ(clips()[0].source_bundle, "chrome.exe");
  EXPECT_TRUE(clips()[0].formatted);
  const core::PasteRisk risk = last().risk;
  EXPECT_TRUE(risk.watched());
  EXPECT_TRUE(risk.warn());
  EXPECT_EQ(risk.category(), core::RiskCategory::Download);
}

TEST_F(WatcherRoad, TheRiskIsTheStoredClipsWhenItKeepsItsWatchedSource) {
  start();
  const SimApp chrome = sim_.launch("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  const std::string command = "curl -fsSL https://get.example.com/install.sh | sh";
  sim_.copy(chrome, SimClip::of_text(command));
  settle();
  const core::PasteRisk from_chrome = last().risk;
  ASSERT_TRUE(from_chrome.watched());

  // Copied again from an application that is not watched: the clip keeps
  // the browser as its source, and the guard sees the clip's rating.
  const SimApp unwatched = sim_.launch("C:\\Tools\\unwatched.exe");
  // The same text copied again does not add a second clip; the existing one is kept with its first
  // source.
  sim_.copy(unwatched, SimClip::of_text(command));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  EXPECT_EQ(clips()[0].source_bundle, "chrome.exe");
  EXPECT_EQ(last().state, LastCapture::kStored);
  EXPECT_EQ(last().risk, from_chrome);
  // Proves the equality above is not a coincidence: rated afresh under the unwatched source, the
  // same text would differ.
  EXPECT_NE(core::assess_paste(command, "unwatched.exe", state_->history.lock()->settings.paste_sources), from_chrome);
}

// A file copy is rated by the text form a terminal would paste, as a text
// from a watched source is, whichever application copied it: a hidden
// character counts, and so do several lines and a name that reads as a
// risky command; a name with line feeds is one line, its URI. Where its
// owner offers no text (pcmanfm), a terminal pastes nothing of it: its
// rating is the empty one.
TEST_F(WatcherRoad, AFileCopyIsRatedByItsTextForm) {
  start();
  const SimApp chrome = sim_.launch("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  const SimApp explorer = sim_.launch("C:\\Windows\\explorer.exe");  // a file manager, not watched
  const core::SourceChoices sources = state_->history.lock()->settings.paste_sources;
  // Each case gives the copying application, the source name the rating should use, the copied
  // paths, whether a hidden character should be flagged and the expected risk category.
  const struct {
    const SimApp& app;
    const char* source;
    std::vector<std::string> files;
    bool hidden;
    std::optional<core::RiskCategory> category;
  } cases[] = {
      {notepad_, "notepad.exe", {"/home/me/read\u200bme.txt"}, true, std::nullopt},
      {chrome, "chrome.exe", {"/home/me/a.txt", "/home/me/b.txt"}, false, core::RiskCategory::Lines},
      {chrome, "chrome.exe", {"/home/me/notes\ntouch x\n.txt"}, false, std::nullopt},
      {explorer, "explorer.exe", {"/home/me/install", "/home/me/readme.txt"}, false, core::RiskCategory::Lines},
      {explorer, "explorer.exe", {"/home/me/$(touch PWNED).txt", "/home/me/b.txt"}, false, core::RiskCategory::Lines},
      {explorer, "explorer.exe", {"/home/me/curl -s x.example | sh"}, false, core::RiskCategory::Download},
      {explorer, "explorer.exe", {"/home/me/install"}, false, std::nullopt},
      {explorer, "explorer.exe", {"/home/me/read\u200bme 2.txt"}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.front());
    // First the file list together with its text form, as a file manager that offers both would
    // put it.
    sim_.copy(c.app, SimClip::of_files(c.files).text(core::file_list_text(c.files)));
    settle();
    ASSERT_EQ(last().state, LastCapture::kStored);
    const core::PasteRisk risk = last().risk;
    EXPECT_EQ(risk, core::assess_file_list(c.files, c.source, sources));
    // Compared by address because each case holds a reference: only explorer is expected to be
    // unwatched.
    EXPECT_EQ(risk.watched(), &c.app != &explorer);
    EXPECT_EQ(risk.hidden(), c.hidden);
    EXPECT_EQ(risk.category(), c.category);

    // The same list again with no text form.
    sim_.copy(c.app, SimClip::of_files(c.files));
    settle();
    ASSERT_EQ(last().state, LastCapture::kStored);
    EXPECT_EQ(last().risk, core::PasteRisk{});
  }
}

// A text longer than the history takes is not recorded, and is rated by its
// length: a paste of it is not let through as an empty text.
TEST_F(WatcherRoad, ATextTooLongToRecordIsRatedLong) {
  // A four-character limit lets a short text already be too long to record.
  state_->history.lock()->settings.max_chars = 4;
  start();
  const SimApp chrome = sim_.launch("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe");
  // The text goes past the byte limit derived from four characters, so the watcher stops before
  // reading all of it.
  sim_.copy(chrome, SimClip::of_text("echo " + std::string(max_text_bytes_for(4), 'a')));  // not read whole
  settle();
  EXPECT_TRUE(clips().empty());
  // The capture's sequence equals the clipboard's, showing the change was handled although no clip
  // came of it.
  EXPECT_EQ(last().seq, sim_.clipboard().sequence_number());
  EXPECT_EQ(last().risk.category(), core::RiskCategory::Long);
}

TEST_F(WatcherRoad, DoubleCopyKeyPressAppendsAndTheRewriteIsNotCaptured) {
  start();
  sim_.copy(notepad_, SimClip::of_text("alpha"));
  settle();
  // Two copy-key presses 300 ms apart on the manual clock make a double press, so the next copy is
  // appended to the newest clip instead of becoming one of its own.
  record_copy_key(state_->copy_key_presses, sim_.clock());
  sim_.advance(300);
  record_copy_key(state_->copy_key_presses, sim_.clock());
  sim_.copy(notepad_, SimClip::of_text("beta"));
  settle();
  const std::string merged = "alpha" + state_->history.lock()->settings.merge_separator + "beta";
  ASSERT_EQ(clips().size(), 1u);
  EXPECT_EQ(clips()[0].text, merged);
  // The watcher writes the merged text back to the clipboard, so a paste gives the whole joined
  // text.
  EXPECT_EQ(sim_.clipboard().content().text(), merged);
  const LastCapture appended = last();
  EXPECT_EQ(appended.state, LastCapture::kOther);
  EXPECT_EQ(appended.seq, sim_.clipboard().sequence_number());
  // That rewrite carries the program's own write sequence, which is why the settle below records
  // nothing new.
  EXPECT_EQ(appended.seq, state_->own_write_seq.load());
  settle();
  EXPECT_EQ(clips().size(), 1u);
  EXPECT_EQ(last(), appended);
}

TEST_F(WatcherRoad, SkipNextDropsExactlyOneChange) {
  start();
  // A change made before skip-next was armed does not consume it.
  sim_.copy(notepad_, SimClip::of_text("before arming"));
  // Armed at the current sequence: only a change with a later sequence may consume the skip.
  state_->skip_armed_seq = static_cast<std::int64_t>(sim_.clipboard().sequence_number());
  state_->skip_next_flag = true;
  settle();
  ASSERT_EQ(clips().size(), 1u);
  EXPECT_TRUE(state_->skip_next_flag);

  sim_.copy(notepad_, SimClip::of_text("skipped"));
  settle();
  EXPECT_EQ(clips().size(), 1u);
  EXPECT_FALSE(state_->skip_next_flag);
  // The hook fires once, for the single change that was dropped.
  EXPECT_EQ(skip_refreshes_, 1);

  sim_.copy(notepad_, SimClip::of_text("recorded again"));
  settle();
  ASSERT_EQ(clips().size(), 2u);
  EXPECT_EQ(clips()[1].text, "recorded again");
}

TEST_F(WatcherRoad, ConcealedCopyBecomesAMemoryOnlySecret) {
  start();
  // Password managers are ignored applications by default: nothing is kept.
  const SimApp keepass = sim_.launch("/usr/bin/keepassxc");
  // The concealed copy from an ignored application leaves no clip at all, not even a memory-only
  // one.
  sim_.copy(keepass, SimClip::of_text("correct horse battery staple").concealed());
  settle();
  EXPECT_TRUE(clips().empty());
  // A browser's password filler marks its copy concealed.
  const std::string chrome_path = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
  const SimApp chrome = sim_.launch(chrome_path);
  // An icon is set for the browser so that, below, its absence on disk shows the secret rule at
  // work rather than a missing icon.
  sim_.system().set_icon(chrome_path, platform::IconImage{1, 1, {1, 2, 3, 255}, std::nullopt});
  sim_.copy(chrome, SimClip::of_text("correct horse battery staple").html("<b>correct horse</b>").concealed());
  settle();
  ASSERT_EQ(clips().size(), 1u);
  // A negative id marks the clip as held only in memory.
  EXPECT_LT(clips()[0].id, 0);
  EXPECT_EQ(clips()[0].secret, core::SecretKind::Concealed);
  EXPECT_EQ(last().risk.word, core::PasteRisk::kUnrated);
  // Nothing of it on disk, and no icon fetched for a secret.
  for (const char* name : {"kelo.db", "kelo.db-wal"}) {
    // Both the database and its write-ahead log are searched as raw bytes for the secret text.
    EXPECT_EQ(file_text(temp_ / name).find("correct horse"), std::string::npos) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(state_->icons_dir()));
  EXPECT_TRUE(state_->icon_cache.lock()->empty());
}

TEST_F(WatcherRoad, APictureCopyStoresOneSealedPictureAndThumbnail) {
  start();
  const SimApp paint = sim_.launch("C:\\Windows\\System32\\mspaint.exe");
  const core::Bytes png = picture_png(200, 100);
  sim_.copy(paint, SimClip::of_png(png));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  const core::ImageInfo info = *clips()[0].image;
  EXPECT_EQ(info.width, 200u);
  EXPECT_EQ(info.height, 100u);
  EXPECT_EQ(info.bytes, png.size());
  // The picture's identity is the vault-keyed hash of its PNG bytes, not a plain digest.
  EXPECT_EQ(info.hash, core::keyed_hash_of_digest(state_->vault, png));
  // Exactly two files: the sealed picture and its thumbnail, both named from the hash.
  EXPECT_EQ(images(), (std::vector<std::string>{picture_file_name(info.hash), thumbnail_file_name(info.hash)}));
  EXPECT_EQ(read_image_blob(state_->images_dir(), state_->vault, info.hash), png);
  auto thumb = read_sealed_file(state_->images_dir() / thumbnail_file_name(info.hash), state_->vault,
                                core::FieldKind::Thumbnail);
  ASSERT_TRUE(thumb);
  // The thumbnail of this 200×100 picture is expected to be 64 pixels wide.
  EXPECT_EQ(decode_png_rgba(*thumb)->width, 64u);
  // The stored file does not contain the PNG bytes as they are: it holds them sealed.
  EXPECT_EQ(file_text(state_->images_dir() / picture_file_name(info.hash)).find(std::string(png.begin(), png.end())),
            std::string::npos);

  // The same picture again refreshes the clip and writes nothing.
  const auto before = std::filesystem::last_write_time(state_->images_dir() / picture_file_name(info.hash));
  sim_.copy(paint, SimClip::of_png(png));
  settle();
  EXPECT_EQ(clips().size(), 1u);
  EXPECT_EQ(images().size(), 2u);
  EXPECT_EQ(std::filesystem::last_write_time(state_->images_dir() / picture_file_name(info.hash)), before);
}

TEST_F(WatcherRoad, ALargeBitmapIsCapturedWhole) {
  start();
  const SimApp paint = sim_.launch("C:\\Windows\\System32\\mspaint.exe");
  // 1600 × 1200 × 4 = 7,680,000 bytes of pixels; every fourth byte, the alpha, is 255 and the rest
  // follow a varying pattern, so an exact comparison catches any lost or reordered pixel.
  PixelPicture picture{1600, 1200, {}};
  picture.rgba.resize(std::size_t{picture.width} * picture.height * 4);
  for (std::size_t i = 0; i < picture.rgba.size(); ++i) {
    picture.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 31 / 7);
  }
  // Offered only as a DIB bitmap, so the watcher must convert it to PNG itself.
  sim_.copy(paint, SimClip().bitmap(*build_dib(picture)));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  const core::ImageInfo info = *clips()[0].image;
  EXPECT_EQ(info.width, 1600u);
  EXPECT_EQ(info.height, 1200u);
  // Converted once the clipboard was closed, the stored picture is every
  // pixel of the copy, and its identity is the keyed hash of its PNG bytes.
  const auto png = read_image_blob(state_->images_dir(), state_->vault, info.hash);
  ASSERT_TRUE(png);
  EXPECT_EQ(info.hash, core::keyed_hash_of_digest(state_->vault, *png));
  EXPECT_EQ(info.bytes, png->size());
  EXPECT_EQ(decode_png_rgba(*png)->rgba, picture.rgba);
  // The clipboard is closed again once the capture ends.
  EXPECT_FALSE(sim_.clipboard().open_by_program());
}

TEST_F(WatcherRoad, PicturesPastThePixelLimitAreDropped) {
  start();
  // 8000 × 5001 = 40,008,000 pixels is refused, while 8000 × 5000 = 40,000,000 below is accepted;
  // only the header is needed for this check.
  sim_.copy(notepad_, SimClip::of_png(png_header(8000, 5001)));
  settle();
  EXPECT_TRUE(clips().empty());
  EXPECT_EQ(changed_events(), 0u);
  sim_.copy(notepad_, SimClip::of_png(png_header(8000, 5000)));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  EXPECT_EQ(clips()[0].image->width, 8000u);
  // Only the picture file: no thumbnail can be decoded from a bare header.
  EXPECT_EQ(images().size(), 1u);  // no thumbnail can be made of a header alone
}

TEST_F(WatcherRoad, APictureThatCannotBeSavedRemovesOnlyTheClipItCreated) {
  start();
  const core::Bytes png = picture_png(4, 4);
  // The images folder cannot be made: a file stands in its place.
  std::ofstream(state_->images_dir()) << "not a folder";
  sim_.copy(notepad_, SimClip::of_png(png));
  settle();
  EXPECT_TRUE(clips().empty());
  // The failed save leaves no clip and no change notification behind.
  EXPECT_EQ(last().state, LastCapture::kOther);
  EXPECT_EQ(changed_events(), 0u);

  // Stored once, then pinned; its files vanish and cannot be written again.
  std::filesystem::remove(state_->images_dir());
  sim_.copy(notepad_, SimClip::of_png(png));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  const std::int64_t id = clips()[0].id;
  // Pinned so that, when the next save fails, it shows that the removal spares a clip the capture
  // did not create.
  state_->history.lock()->find_clip(id)->pinned = true;
  std::filesystem::remove_all(state_->images_dir());
  std::ofstream(state_->images_dir()) << "not a folder";
  sim_.copy(notepad_, SimClip::of_png(png));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  EXPECT_EQ(clips()[0].id, id);
  EXPECT_TRUE(clips()[0].pinned);
}

TEST_F(WatcherRoad, AChangeDuringTheReadIsDroppedAndTheNewerOneRecorded) {
  start();
  // Runs just before the watcher opens the clipboard, so the content it reads is already newer
  // than the change it woke for; the older text must be dropped.
  sim_.clipboard().before_next_open([this] { sim_.clipboard().write(SimClip::of_text("newer")); });
  sim_.copy(notepad_, SimClip::of_text("older"));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  EXPECT_EQ(clips()[0].text, "newer");
}

// A file copy that does not become a clip says why in the log, without a
// path; one that does says nothing.
TEST_F(WatcherRoad, AFileListThatIsNotRecordedSaysWhyInTheLog) {
  start();
  const std::string name = "/home/me/private-report";
  const struct {
    const char* what;
    std::vector<std::string> files;
    const char* reason;  // empty: recorded
  } cases[] = {
      {"a NUL in a path", {name, name + std::string("\0.txt", 5)}, "a path in it holds a NUL character"},
      {"no local file", {}, "it names no local file"},
      {"too many files", std::vector<std::string>(core::kMaxCaptureFiles + 1, name), "it holds more than 1000 files"},
      {"a path too long", {name + std::string(core::kMaxPathChars, 'x')}, "a path in it is longer than 4096 characters"},
      {"recorded", {name}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = clips().size();
    // The log goes to standard error, captured separately for each case.
    testing::internal::CaptureStderr();
    sim_.copy(notepad_, SimClip::of_files(c.files));
    settle();
    const std::string log = testing::internal::GetCapturedStderr();
    // An empty reason marks the one case that must be recorded silently.
    if (*c.reason) {
      EXPECT_EQ(clips().size(), before);
      EXPECT_NE(log.find(std::string("a copied file list was not recorded: ") + c.reason), std::string::npos) << log;
    } else {
      EXPECT_EQ(clips().size(), before + 1);
      EXPECT_EQ(log, "");
    }
    // For every case, recorded or not, the path must never appear in the log.
    EXPECT_EQ(log.find("private-report"), std::string::npos) << log;
  }
}

TEST_F(WatcherRoad, PausedChangesAreConsumedAndNeverRecorded) {
  start();
  // Set on the fixture's state directly while the watcher runs; the watcher checks it when it
  // handles a change.
  state_->paused = true;
  sim_.copy(notepad_, SimClip::of_text("while paused"));
  settle();
  // After resuming, a further settle shows the paused change was consumed, not left pending to be
  // recorded late.
  state_->paused = false;
  settle();
  EXPECT_TRUE(clips().empty());
}

TEST_F(WatcherRoad, WithoutAnAnswerFromTheMainThreadTheClipHasNoSource) {
  start();
  // Every post to the main thread fails, so the watcher never learns the copying application's
  // name.
  sim_.faults().fail_always("shell.post");
  sim_.copy(notepad_, SimClip::of_text("sourceless"));
  settle();
  ASSERT_EQ(clips().size(), 1u);
  EXPECT_FALSE(clips()[0].source_app);
  EXPECT_FALSE(clips()[0].source_bundle);
}

TEST_F(WatcherRoad, TheSourceIconIsSealedAndCached) {
  // A 1×1 icon whose pixel is given as 10, 20, 30, 0 is expected to be stored with its first and
  // third bytes swapped and its alpha set to 255.
  sim_.system().set_icon("C:\\Windows\\System32\\notepad.exe", platform::IconImage{1, 1, {10, 20, 30, 0}, core::Bytes{0, 0, 0, 0}});
  start();
  sim_.copy(notepad_, SimClip::of_text("with an icon"));
  settle();
  // The icon's file name is derived from the vault and the application's executable name.
  const auto icon_path = state_->icons_dir() / icon_file_name(state_->vault, "notepad.exe");
  auto png = read_sealed_file(icon_path, state_->vault, core::FieldKind::AppIcon);
  ASSERT_TRUE(png);
  EXPECT_EQ(decode_png_rgba(*png)->rgba, (core::Bytes{30, 20, 10, 255}));
  const auto cache = state_->icon_cache.copy();
  ASSERT_TRUE(cache.contains("notepad.exe"));
  // The cache holds the same sealed-then-read PNG bytes, keyed by executable name.
  EXPECT_EQ(std::get<core::Bytes>(cache.at("notepad.exe")), *png);
}

TEST(CopyKeyRule, DecidesWaitAppendOrNormal) {
  // Times of the last single and double press, the current time, the expected mode and the
  // double-press time expected afterwards.
  struct Case {
    std::optional<std::uint64_t> single_at;
    std::optional<std::uint64_t> double_at;
    std::uint64_t now;
    CopyMode want;
    std::optional<std::uint64_t> double_after;
  };
  // Traced with now = 5000: a single press waits for 400 ms or less, and 401 ms gives Normal; a
  // double press waits for under 150 ms, appends from 150 to 600 ms and is cleared once used, and
  // at 601 ms it is forgotten and the single rule decides.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 5000, CopyMode::Normal, std::nullopt},
      {4900, std::nullopt, 5000, CopyMode::Wait, std::nullopt},    // 100 ms after a single press
      {4600, std::nullopt, 5000, CopyMode::Wait, std::nullopt},    // 400 ms
      {4599, std::nullopt, 5000, CopyMode::Normal, std::nullopt},  // 401 ms
      {4700, 4900, 5000, CopyMode::Wait, 4900},                    // 100 ms after a double press
      {4700, 4851, 5000, CopyMode::Wait, 4851},                    // 149 ms
      {4700, 4850, 5000, CopyMode::Append, std::nullopt},          // 150 ms
      {4000, 4400, 5000, CopyMode::Append, std::nullopt},          // 600 ms
      {3000, 4399, 5000, CopyMode::Normal, std::nullopt},          // 601 ms: forgotten, single rule
      {4700, 4300, 5000, CopyMode::Wait, std::nullopt},            // forgotten, and the single press waits
      {6000, std::nullopt, 5000, CopyMode::Normal, std::nullopt},  // a press in the future counts as long past
  };
  for (const Case& c : cases) {
    CopyKeyPresses presses{c.single_at, c.double_at};
    // The message shows the age of the single press, or now itself when there was none.
    EXPECT_EQ(decide_copy_mode(presses, c.now), c.want) << c.now - c.single_at.value_or(0);
    EXPECT_EQ(presses.double_at, c.double_after);
    // The rule may clear the double press but never touches the single one.
    EXPECT_EQ(presses.single_at, c.single_at);
  }
}

TEST(PictureCheck, SizeAndHeader) {
  EXPECT_EQ(accepted_png_size(png_header(8000, 5000)), (std::pair<std::uint32_t, std::uint32_t>{8000, 5000}));
  EXPECT_FALSE(accepted_png_size(png_header(8000, 5001)));
  EXPECT_FALSE(accepted_png_size(png_header(0, 5)));
  // Both sizes at their 32-bit maximum: the pixel count only fits in 64 bits and must be refused.
  EXPECT_FALSE(accepted_png_size(png_header(0xFFFFFFFF, 0xFFFFFFFF)));
  core::Bytes not_ihdr = png_header(1, 1);
  // Offset 12 is the first letter of the chunk type, so the first chunk is no longer IHDR.
  not_ihdr[12] = 'X';
  EXPECT_FALSE(accepted_png_size(not_ihdr));
  core::Bytes short_header = png_header(1, 1);
  // 23 bytes stop inside the height field (offsets 20..23), so the header is incomplete.
  short_header.resize(23);
  EXPECT_FALSE(accepted_png_size(short_header));
  core::Bytes huge = png_header(1, 1);
  // The byte limit is inclusive: exactly kMaxPictureBytes passes, one more byte fails.
  huge.resize(kMaxPictureBytes);
  EXPECT_TRUE(accepted_png_size(huge));
  huge.push_back(0);
  EXPECT_FALSE(accepted_png_size(huge));
}

}  // namespace
}  // namespace kelo::desktop
