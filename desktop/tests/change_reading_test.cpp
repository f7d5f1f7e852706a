// One read of a clipboard change on the simulated desktop.
#include "capture/change_reading.hpp"
#include "capture/watcher.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "clipboard/png_codec.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "temp_folder.hpp"

using namespace kelo::desktop;
using namespace kelo::platform;
using namespace kelo::platform::sim;

namespace {

Bytes tiny_png() { return *encode_png_rgba(1, 1, Bytes{1, 2, 3, 4}); }

// A 32-bit bottom-up bitmap of one red pixel with alpha 0.
Bytes red_bitmap() {
  Bytes b(44, 0);
  b[0] = 40;
  b[4] = 1;
  b[8] = 1;
  b[12] = 1;
  b[14] = 32;
  b[42] = 255;  // B, G, R, A of the pixel after the header
  return b;
}

class ChangeReading : public testing::Test {
 protected:
  std::optional<ClipboardSnapshot> read(const SimClip& clip, bool images_allowed = true) {
    sim_.clipboard().write(clip);
    auto snap = read_clipboard_change(sim_.clipboard(), sim_.clock(), images_allowed);
    EXPECT_FALSE(sim_.clipboard().open_by_program());
    return snap;
  }
  std::string file(const std::string& name, const Bytes& bytes) {
    std::ofstream(temp_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (temp_ / name).string();
  }

  SimDesktop sim_;
  kelo::test::TempFolder temp_;
};

Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(ChangeReading, TextWithItsRichForms) {
  auto snap = read(SimClip::of_text("hello").html("<b>hello</b>").rtf("{\\rtf1}"));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->text, "hello");
  EXPECT_TRUE(snap->formatting_read);
  EXPECT_EQ(snap->html, bytes_of("<b>hello</b>"));
  EXPECT_EQ(snap->rtf, bytes_of("{\\rtf1}"));
  EXPECT_FALSE(snap->concealed);
  EXPECT_FALSE(snap->png);

  // A concealed text is read without its rich forms.
  snap = read(SimClip::of_text("pw").html("<b>pw</b>").concealed());
  EXPECT_EQ(snap->text, "pw");
  EXPECT_TRUE(snap->concealed);
  EXPECT_FALSE(snap->formatting_read);
  EXPECT_FALSE(snap->html);
  EXPECT_TRUE(read(SimClip::of_text("pw").viewer_ignore())->concealed);

  // Rich forms over 1 MiB are left out; exactly 1 MiB is kept.
  snap = read(SimClip::of_text("t").html(std::string(kMaxRichFormatBytes + 1, 'h')).rtf(std::string(kMaxRichFormatBytes, 'r')));
  EXPECT_FALSE(snap->html);
  EXPECT_EQ(snap->rtf->size(), kMaxRichFormatBytes);
  EXPECT_EQ(read(SimClip::of_text(std::string("ab\0cd", 5)))->text, "ab");
  EXPECT_EQ(read(SimClip::of_text(""))->text, "");
}

TEST_F(ChangeReading, TransientMark) {
  EXPECT_TRUE(read(SimClip::of_text("a").history_allowed(0))->transient);
  EXPECT_FALSE(read(SimClip::of_text("a").history_allowed(1))->transient);
  EXPECT_FALSE(read(SimClip::of_text("a").raw(ClipFormat::HistoryAllowed, {0, 0}))->transient);
  EXPECT_FALSE(read(SimClip::of_text("a"))->transient);
}

TEST_F(ChangeReading, FileListsDropTheirText) {
  auto snap = read(SimClip::of_text("C:\\a.txt").files({"C:\\a.txt", "C:\\b.txt"}));
  EXPECT_FALSE(snap->text);
  EXPECT_EQ(snap->files, (std::vector<std::string>{"C:\\a.txt", "C:\\b.txt"}));
  EXPECT_FALSE(snap->formatting_read);
  EXPECT_FALSE(snap->files_refused);
  // An empty list (no local file among those offered) is no file copy.
  snap = read(SimClip::of_text("t").files({}));
  EXPECT_EQ(snap->text, "t");
  EXPECT_EQ(snap->files_refused, FileListRefusal::NoLocalFile);
  // A NUL in any path ("%00" in an address) refuses the whole copy: the list
  // would show one file and name another.
  snap = read(SimClip::of_text("/tmp/a").files({"/tmp/a", std::string("/tmp/b\0c", 8)}));
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->files.empty());
  EXPECT_FALSE(snap->text);
  EXPECT_EQ(snap->files_refused, FileListRefusal::UnsafePath);
  // Other characters are allowed in file names: those paths are kept.
  const std::vector<std::string> odd{"/tmp/b\nc", "/tmp/\x7f", "/tmp/tab\there", "/tmp/caf\xc3\xa9"};
  snap = read(SimClip::of_files(odd));
  EXPECT_EQ(snap->files, odd);
  EXPECT_FALSE(snap->files_refused);
}

TEST_F(ChangeReading, ATextBeyondTheLimitIsMarkedTooLong) {
  sim_.clipboard().write(SimClip::of_text("123456"));
  auto snap = read_clipboard_change(sim_.clipboard(), sim_.clock(), true, 5);
  ASSERT_TRUE(snap);
  EXPECT_FALSE(snap->text);
  EXPECT_TRUE(snap->text_too_long);
  snap = read_clipboard_change(sim_.clipboard(), sim_.clock(), true, 6);
  EXPECT_EQ(snap->text, "123456");
  EXPECT_FALSE(snap->text_too_long);
  EXPECT_EQ(max_text_bytes_for(256000), 1'024'001u);
  EXPECT_EQ(max_text_bytes_for(UINT64_MAX), SIZE_MAX);
}

TEST_F(ChangeReading, PicturesFromPngBitmapOrASingleFile) {
  const Bytes png = tiny_png();
  EXPECT_EQ(read(SimClip::of_png(png))->png, png);
  EXPECT_FALSE(read(SimClip::of_png(png), false)->png);
  // A bitmap is converted when there is no PNG, and a PNG over 20 MiB gives way to it.
  auto from_bitmap = read(SimClip().bitmap(red_bitmap()))->png;
  ASSERT_TRUE(from_bitmap);
  EXPECT_EQ(decode_png_rgba(*from_bitmap)->rgba, (Bytes{255, 0, 0, 255}));
  EXPECT_EQ(read(SimClip().png(Bytes(kMaxPngFormatBytes + 1, 0x89)).bitmap(red_bitmap()))->png, from_bitmap);
  EXPECT_FALSE(read(SimClip().bitmap(Bytes(40, 0)))->png);
  // No picture next to a text or with a concealed mark.
  EXPECT_FALSE(read(SimClip::of_text("t").png(png))->png);
  EXPECT_FALSE(read(SimClip::of_png(png).concealed())->png);

  // One copied PNG file becomes the picture; the file list goes.
  const std::string one = file("x.PNG", png);
  auto snap = read(SimClip::of_files({one}));
  EXPECT_EQ(snap->png, png);
  EXPECT_TRUE(snap->files.empty());
  // Two files, a JPEG, a network path, or pictures off: the list stays.
  const std::string two = file("y.png", png);
  EXPECT_EQ(read(SimClip::of_files({one, two}))->files.size(), 2u);
  const std::string jpeg = file("photo.jpg", {0xFF, 0xD8, 0xFF, 0xE0});
  EXPECT_EQ(read(SimClip::of_files({jpeg}))->files, std::vector<std::string>{jpeg});
  EXPECT_EQ(read(SimClip::of_files({"\\\\server\\share\\x.png"}))->files.size(), 1u);
  EXPECT_EQ(read(SimClip::of_files({one}), false)->files.size(), 1u);
  // A picture file the picture checks refuse (over 20 MiB) stays a file copy.
  Bytes large = png;
  large.resize(kMaxPictureBytes + 1, 0);
  const std::string big = file("big.png", large);
  snap = read(SimClip::of_files({big}));
  EXPECT_FALSE(snap->png);
  EXPECT_EQ(snap->files, std::vector<std::string>{big});
}

TEST_F(ChangeReading, UnreadableFormatsAreAbsentAndABusyClipboardGivesNothing) {
  sim_.faults().fail_next("clipboard.read.HTML Format");
  auto snap = read(SimClip::of_text("t").html("<p>"));
  EXPECT_EQ(snap->text, "t");
  EXPECT_FALSE(snap->html);
  sim_.faults().fail_next("clipboard.read.CF_UNICODETEXT");
  snap = read(SimClip::of_text("t"));
  ASSERT_TRUE(snap);
  EXPECT_FALSE(snap->text);

  sim_.clipboard().write(SimClip::of_text("t"));
  sim_.clipboard().hold();
  EXPECT_FALSE(read_clipboard_change(sim_.clipboard(), sim_.clock(), true));
  EXPECT_EQ(sim_.faults().calls("clipboard.open"), 2u + 10u);
}
