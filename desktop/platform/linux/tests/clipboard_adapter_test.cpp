// The platform Clipboard on a real X server, against xclip as the other client.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "capture/change_reading.hpp"
#include "kelo/platform/clock.hpp"
#include "linux_clipboard.hpp"
#include "support/x11_clients.hpp"

using namespace kelo::platform;
using namespace kelo::platform::linux_desktop;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

using kelo::test::run_client;

class LinuxClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x11 = x11::X11Clipboard::open();
    ASSERT_TRUE(x11) << x11.error();
    clipboard = std::make_unique<LinuxClipboard>(std::move(*x11));
  }
  // Offers `content` under `target` from xclip and waits until we see the change.
  void offer(const std::string& content, const std::string& target) {
    const auto before = clipboard->sequence_number();
    char name[] = "/tmp/kelo-clip-XXXXXX";
    close(mkstemp(name));
    std::ofstream(name, std::ios::binary) << content;
    run_client("xclip -selection clipboard -t '" + target + "' -i " + name + " >/dev/null 2>&1");
    std::remove(name);
    ASSERT_TRUE(kelo::test::clipboard_changed_since(*clipboard, before));
  }
  std::unique_ptr<LinuxClipboard> clipboard;
};

}  // namespace

TEST_F(LinuxClipboardTest, ReadsTextUpToItsFirstNulAndRepairsBadBytes) {
  offer(std::string("ab\0cd", 5), "UTF8_STRING");
  auto session = clipboard->open();
  ASSERT_TRUE(session);
  EXPECT_TRUE((*session)->has(ClipFormat::Text));
  EXPECT_FALSE((*session)->has(ClipFormat::ExcludeFromMonitor));
  EXPECT_EQ((*session)->text(), "ab");
  session->reset();

  offer("caf\xe9 \xff", "UTF8_STRING");
  session = clipboard->open();
  EXPECT_EQ((*session)->text(), "caf\xef\xbf\xbd \xef\xbf\xbd");
}

TEST_F(LinuxClipboardTest, ReadsFileListsAsLocalPaths) {
  offer("copy\nfile:///home/me/a%20b.txt\nfile:///tmp/%C3%A9\n", "x-special/gnome-copied-files");
  auto session = clipboard->open();
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)->files(), (std::vector<std::string>{"/home/me/a b.txt", "/tmp/\xc3\xa9"}));
}

// Each file manager writes its list a little differently: a NUL at the end,
// CRLF or LF, "copy"/"cut" first, no final line break, or only as a text;
// caja offers its own form beside text/uri-list.
TEST_F(LinuxClipboardTest, FileListsAsFileManagersOfferThem) {
  using Paths = std::vector<std::string>;
  const Paths two{"/tmp/a", "/tmp/b c"};
  const struct {
    const char* writer;
    const char* target;
    std::string content;
    std::optional<Paths> files;
  } cases[] = {
      {"pcmanfm", "x-special/gnome-copied-files", "copy\nfile:///tmp/my%20file%20%C3%A9.txt\0"s,
       Paths{"/tmp/my file \xc3\xa9.txt"}},
      {"pcmanfm", "text/uri-list", "file:///tmp/a\r\nfile:///tmp/b%20c\0"s, two},
      // A file name is bytes, UTF-8 or not (a C1 byte alone is not).
      {"pcmanfm, names not UTF-8", "x-special/gnome-copied-files", "copy\nfile:///tmp/bad%FF%FE.txt\nfile:///tmp/rawnel%85x\0"s,
       Paths{"/tmp/bad\xff\xfe.txt", "/tmp/rawnel\x85x"}},
      {"pcmanfm cut", "x-special/gnome-copied-files", "cut\nfile:///tmp/a\nfile:///tmp/b%20c\0"s, two},
      {"Thunar", "x-special/gnome-copied-files", "copy\nfile:///tmp/a\r\nfile:///tmp/b%20c\r\n", two},
      {"Nautilus, Nemo", "x-special/gnome-copied-files", "copy\nfile:///tmp/a\nfile:///tmp/b%20c", two},
      {"caja", "x-special/mate-copied-files", "copy\nfile:///tmp/a\nfile:///tmp/b%20c", two},
      {"Dolphin", "text/uri-list", "file:///tmp/a\r\nfile:///tmp/b%20c\r\n", two},
      {"older Nautilus, as text", "UTF8_STRING", "x-special/nautilus-clipboard\ncopy\nfile:///tmp/a\nfile:///tmp/b%20c\n",
       two},
      {"comments, spaces, localhost", "text/uri-list", "# dropped\r\n file://LOCALHOST/tmp/a \r\nFILE:///tmp/b%20c\r\n",
       two},
      // Offered, but nothing local: an empty list, not none.
      {"remote only", "x-special/gnome-copied-files", "copy\nsftp://host/x\nfile://host/y", Paths{}},
      // The address's NUL reaches the program, which refuses the path.
      {"%00", "text/uri-list", "file:///tmp/a%00b", Paths{"/tmp/a\0b"s}},
      {"a plain text", "UTF8_STRING", "file:///tmp/a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    offer(c.content, c.target);
    auto session = clipboard->open();
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)->files(), c.files);
    // The text form of a list is no text the user copied.
    if (std::string_view(c.target) == "UTF8_STRING") {
      EXPECT_EQ((*session)->text().has_value(), !c.files);
    }
  }
}

TEST_F(LinuxClipboardTest, BitmapsLoseTheirFileHeaderAndCapsHold) {
  std::string bmp = "BM";
  bmp += std::string(12, '\0');      // rest of the 14-byte file header
  bmp += std::string(40, '\x01');    // what the program reads
  offer(bmp, "image/bmp");
  auto session = clipboard->open();
  ASSERT_TRUE(session);
  auto dib = (*session)->bytes(ClipFormat::Bitmap, 1000);
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->size(), 40u);
  EXPECT_FALSE((*session)->bytes(ClipFormat::Bitmap, 39));
  EXPECT_FALSE((*session)->bytes(ClipFormat::Png, 1000));
}

// A writer builds only what the clipboard takes: X11 programs read pictures
// as "image/png", so no bitmap is made for them.
TEST_F(LinuxClipboardTest, TakesEveryFormatItPutsAndNoBitmap) {
  const struct {
    ClipFormat format;
    bool taken;
  } cases[] = {{ClipFormat::Text, true},          {ClipFormat::Files, true},
               {ClipFormat::Png, true},           {ClipFormat::Html, true},
               {ClipFormat::Rtf, true},           {ClipFormat::ExcludeFromMonitor, true},
               {ClipFormat::HistoryAllowed, true}, {ClipFormat::CloudAllowed, true},
               {ClipFormat::Bitmap, false},       {ClipFormat::ViewerIgnore, false}};
  auto session = clipboard->open();
  ASSERT_TRUE(session);
  const std::uint8_t byte[1] = {0};
  for (const auto& c : cases) {
    EXPECT_EQ(clipboard->takes(c.format), c.taken) << clip_format_name(c.format);
    if (c.format != ClipFormat::Text && c.format != ClipFormat::Files) {
      EXPECT_EQ((*session)->put_bytes(c.format, byte), c.taken) << clip_format_name(c.format);
    }
  }
}

TEST_F(LinuxClipboardTest, OneSessionAtATime) {
  auto first = clipboard->open();
  ASSERT_TRUE(first);
  auto second = clipboard->open();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::Busy);
  first->reset();
  EXPECT_TRUE(clipboard->open());
}

TEST_F(LinuxClipboardTest, APrivateWriteCarriesThePasswordManagerMark) {
  {
    auto session = clipboard->open();
    ASSERT_TRUE(session);
    ASSERT_TRUE((*session)->empty());
    ASSERT_TRUE((*session)->put_text("p4ssw0rd"));
    const std::string html = "<i>p4ssw0rd</i>";
    ASSERT_TRUE((*session)->put_bytes(ClipFormat::Html, std::span(reinterpret_cast<const std::uint8_t*>(html.data()), html.size())));
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    for (ClipFormat mark : {ClipFormat::ExcludeFromMonitor, ClipFormat::HistoryAllowed, ClipFormat::CloudAllowed}) {
      ASSERT_TRUE((*session)->put_bytes(mark, zero));
    }
    EXPECT_TRUE((*session)->close());  // closing the session publishes the content
  }
  EXPECT_EQ(run_client("xclip -selection clipboard -o"), "p4ssw0rd");
  EXPECT_EQ(run_client("xclip -selection clipboard -o -t text/html"), "<i>p4ssw0rd</i>");
  EXPECT_EQ(run_client("xclip -selection clipboard -o -t x-kde-passwordManagerHint"), "secret");
  auto session = clipboard->open();
  EXPECT_TRUE((*session)->has(ClipFormat::ExcludeFromMonitor));
}

TEST_F(LinuxClipboardTest, FileListsAndEmptyingReachOtherClients) {
  {
    auto session = clipboard->open();
    ASSERT_TRUE((*session)->put_files({"/tmp/a b", "/tmp/\xc3\xa9", "/tmp/x\ny", "/tmp/bad\xff\xfe", "/tmp/rawnel\x85x"}));
  }
  EXPECT_EQ(run_client("xclip -selection clipboard -o -t text/uri-list"),
            "file:///tmp/a%20b\r\nfile:///tmp/%C3%A9\r\nfile:///tmp/x%0Ay\r\nfile:///tmp/bad%FF%FE\r\n"
            "file:///tmp/rawnel%85x\r\n");
  // The forms GNOME's file managers and caja paste (caja only its own).
  for (const char* target : {"x-special/gnome-copied-files", "x-special/mate-copied-files"}) {
    EXPECT_EQ(run_client("xclip -selection clipboard -o -t "s + target),
              "copy\nfile:///tmp/a%20b\nfile:///tmp/%C3%A9\nfile:///tmp/x%0Ay\nfile:///tmp/bad%FF%FE\n"
              "file:///tmp/rawnel%85x")
        << target;
  }
  // The text form, as caja offers it: terminals and text fields paste that.
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    EXPECT_EQ(run_client("xclip -selection clipboard -o -t '"s + target + "'"),
              "/tmp/a b\n/tmp/\xc3\xa9\nfile:///tmp/x%0Ay\nfile:///tmp/bad%FF%FE\nfile:///tmp/rawnel%85x")
        << target;
  }
  // Another client of the program's kind reads a file copy, not a text one.
  {
    auto x11 = x11::X11Clipboard::open();
    ASSERT_TRUE(x11) << x11.error();
    LinuxClipboard other(std::move(*x11));
    SystemClock clock;
    const auto read = kelo::desktop::read_clipboard_change(other, clock, false, 1u << 20);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->files,
              (std::vector<std::string>{"/tmp/a b", "/tmp/\xc3\xa9", "/tmp/x\ny", "/tmp/bad\xff\xfe", "/tmp/rawnel\x85x"}));
    EXPECT_FALSE(read->text);
  }
  const auto before = clipboard->sequence_number();
  {
    auto session = clipboard->open();
    ASSERT_TRUE((*session)->empty());
  }
  EXPECT_GT(clipboard->sequence_number(), before);
  EXPECT_EQ(run_client("xclip -selection clipboard -o 2>/dev/null"), "");
}

TEST(UriList, KeepsOnlyLocalFiles) {
  EXPECT_EQ(parse_uri_list("# comment\r\nfile:///a\r\nhttp://x/y\r\nfile://remote/b\r\nfile://localhost/c%2Fd\r\n"),
            (std::vector<std::string>{"/a", "/c/d"}));
  EXPECT_TRUE(parse_uri_list("cut\n").empty());
  EXPECT_EQ(parse_uri_list("file:///bad%zz%4"), std::vector<std::string>{"/bad%zz%4"});
}
