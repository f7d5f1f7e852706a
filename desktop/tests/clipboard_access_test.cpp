// The program's own clipboard writes, reads and clears on the simulated desktop.
#include "clipboard/clipboard_access.hpp"

#include <gtest/gtest.h>

#include "kelo/platform/sim/sim_desktop.hpp"

using namespace kelo::desktop;
using namespace kelo::platform;
using namespace kelo::platform::sim;

namespace {

// Copies the characters of s into a byte list with no terminator added; the tests use it for the
// HTML and RTF forms.
kelo::core::Bytes text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

class ClipboardAccess : public testing::Test {
 protected:
  SimDesktop sim_;
  // write_clipboard stores here the sequence number it takes as the program's own. It starts at
  // the largest uint64, so a later match with the simulated clipboard's number shows the call set
  // it.
  std::atomic<std::uint64_t> own_{~std::uint64_t{0}};

  // Passes the fixture's clipboard, clock and own_, so every write in a test updates the same
  // counter.
  ClipboardWrite write(std::string_view text, std::optional<kelo::core::Formatting> formatting, bool is_private) {
    return write_clipboard(sim_.clipboard(), sim_.clock(), own_, text, formatting, is_private);
  }
};

}  // namespace

TEST_F(ClipboardAccess, WritesTextWithItsFormsAndRecordsTheSequenceNumber) {
  // A file list goes in first, so the format check below shows the write replaces the old content
  // instead of adding to it.
  sim_.clipboard().write(SimClip::of_files({"C:\\old.txt"}));
  const auto result = write("hello", kelo::core::Formatting{text_bytes("<b>hello</b>"), text_bytes("{\\rtf1 hello}")}, false);
  // The members are opened, written and seq; seq must equal the number the clipboard reports right
  // after the write.
  EXPECT_EQ(result, (ClipboardWrite{true, true, sim_.clipboard().sequence_number()}));
  EXPECT_EQ(own_.load(), result.seq);
  const SimClip clip = sim_.clipboard().content();
  EXPECT_EQ(clip.formats(), (std::vector<ClipFormat>{ClipFormat::Text, ClipFormat::Html, ClipFormat::Rtf}));
  EXPECT_EQ(clip.text(), "hello");
  EXPECT_EQ(clip.html(), "<b>hello</b>");
  EXPECT_FALSE(clip.marked_private());
  EXPECT_FALSE(sim_.clipboard().open_by_program());
}

TEST_F(ClipboardAccess, PrivateTextCarriesAllThreeMarksOrNothingStays) {
  auto result = write("s3cret", kelo::core::Formatting{text_bytes("<i>s3cret</i>"), std::nullopt}, true);
  EXPECT_TRUE(result.written);
  SimClip clip = sim_.clipboard().content();
  EXPECT_TRUE(clip.marked_private());
  EXPECT_EQ(clip.bytes(ClipFormat::ExcludeFromMonitor), (Bytes{0}));
  EXPECT_EQ(clip.bytes(ClipFormat::HistoryAllowed), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(clip.bytes(ClipFormat::CloudAllowed), (Bytes{0, 0, 0, 0}));

  // A mark that cannot be put empties the clipboard, and the write says so.
  for (const char* failing : {"clipboard.put.CanUploadToCloudClipboard", "clipboard.put.CF_UNICODETEXT"}) {
    SCOPED_TRACE(failing);
    // Fault names follow clipboard.put.<format name>, so each round breaks one put once: either a
    // cloud mark or the text itself.
    sim_.faults().fail_next(failing);
    result = write("s3cret", std::nullopt, true);
    EXPECT_TRUE(result.opened);
    EXPECT_FALSE(result.written);
    EXPECT_TRUE(sim_.clipboard().content().empty());
    // Emptying still changes the clipboard, and own_ takes the new number, so the empty clipboard
    // counts as the program's own.
    EXPECT_EQ(own_.load(), sim_.clipboard().sequence_number());
  }
  // A failing rich form only loses that form.
  sim_.faults().fail_next("clipboard.put.HTML Format");
  // Not private, so no marks are put; the HTML failure drops only that form, and written stays
  // true.
  result = write("plain", kelo::core::Formatting{text_bytes("<p>"), std::nullopt}, false);
  EXPECT_TRUE(result.written);
  EXPECT_EQ(sim_.clipboard().content().formats(), (std::vector<ClipFormat>{ClipFormat::Text}));
}

TEST_F(ClipboardAccess, BusyClipboardWritesNothingButClaimsTheCurrentContent) {
  sim_.clipboard().write(SimClip::of_text("theirs"));
  sim_.clipboard().hold();
  const std::int64_t before = sim_.clock().now_ms();
  // hold() without a duration keeps the clipboard busy until release, so every retry fails.
  const auto result = write("mine", std::nullopt, false);
  EXPECT_EQ(sim_.clock().now_ms() - before, 100);  // 10 attempts, 10 ms apart
  EXPECT_FALSE(result.opened);
  EXPECT_FALSE(result.written);
  // Nothing was written, yet own_ takes the current number, so the other client's "theirs" is
  // claimed as the program's own.
  EXPECT_EQ(own_.load(), sim_.clipboard().sequence_number());
  EXPECT_EQ(sim_.clipboard().content().text(), "theirs");

  // Clear, read and file-list writes give up the same way on a busy clipboard; clear still reports
  // the current number as seq.
  EXPECT_EQ(clear_clipboard(sim_.clipboard(), sim_.clock()),
            (ClipboardWrite{false, false, sim_.clipboard().sequence_number()}));
  EXPECT_FALSE(read_clipboard_text(sim_.clipboard(), sim_.clock()));
  EXPECT_FALSE(write_file_list_clipboard(sim_.clipboard(), sim_.clock(), {"C:\\a"}).written);
  EXPECT_EQ(sim_.clipboard().content().text(), "theirs");

  // Held for 50 ms only: a later attempt succeeds.
  sim_.clipboard().release();
  // Attempts are 10 ms of simulated time apart, so a retry at or after 50 ms finds the clipboard
  // free, inside the 100 ms the ten attempts span.
  sim_.clipboard().hold(50);
  EXPECT_TRUE(write("mine", std::nullopt, false).written);
  EXPECT_EQ(sim_.clipboard().content().text(), "mine");
}

TEST_F(ClipboardAccess, ReadsClearsAndWritesFileLists) {
  sim_.clipboard().write(SimClip::of_files({"C:\\a.txt"}));
  // A clipboard with no text form reads as an empty optional, while the empty text below reads as
  // an empty string, so callers can tell the two apart.
  EXPECT_FALSE(read_clipboard_text(sim_.clipboard(), sim_.clock()));
  sim_.clipboard().write(SimClip::of_text(""));
  EXPECT_EQ(read_clipboard_text(sim_.clipboard(), sim_.clock()), "");
  sim_.clipboard().write(SimClip::of_text(std::string("ab\0cd", 5)));
  // The read stops at the first zero character, so the five characters "ab\0cd" read as "ab".
  EXPECT_EQ(read_clipboard_text(sim_.clipboard(), sim_.clock()), "ab");

  auto cleared = clear_clipboard(sim_.clipboard(), sim_.clock());
  EXPECT_TRUE(cleared.written);
  EXPECT_EQ(cleared.seq, sim_.clipboard().sequence_number());
  EXPECT_TRUE(sim_.clipboard().content().empty());

  auto listed = write_file_list_clipboard(sim_.clipboard(), sim_.clock(), {"C:\\a.txt", "C:\\b c.txt"});
  EXPECT_TRUE(listed.written);
  EXPECT_EQ(listed.seq, sim_.clipboard().sequence_number());
  EXPECT_EQ(sim_.clipboard().content().files(), (std::vector<std::string>{"C:\\a.txt", "C:\\b c.txt"}));
  // A failed CF_HDROP put leaves opened true and written false, as with the private marks.
  sim_.faults().fail_next("clipboard.put.CF_HDROP");
  listed = write_file_list_clipboard(sim_.clipboard(), sim_.clock(), {"C:\\x"});
  EXPECT_TRUE(listed.opened);
  EXPECT_FALSE(listed.written);
}

// Giving up the program's write: what another client wrote since stays, also
// when it came between the check of the number and the emptying.
TEST_F(ClipboardAccess, GivingUpEmptiesOnlyTheProgramsOwnWrite) {
  const ClipboardWrite mine = write("mine", std::nullopt, false);
  // The hook runs just before clear_clipboard opens the clipboard. Another client therefore writes
  // after mine.seq was taken, and the number no longer matches once the clipboard is open.
  sim_.clipboard().before_next_open([&] { sim_.clipboard().write(SimClip::of_text("theirs")); });
  const ClipboardWrite refused = clear_clipboard(sim_.clipboard(), sim_.clock(), mine.seq);
  EXPECT_TRUE(refused.opened);
  EXPECT_FALSE(refused.written);
  EXPECT_EQ(sim_.clipboard().content().text(), "theirs");

  const ClipboardWrite again = write("mine again", std::nullopt, false);
  // Nothing wrote in between, so again.seq still matches and the clear goes through.
  const ClipboardWrite given_up = clear_clipboard(sim_.clipboard(), sim_.clock(), again.seq);
  EXPECT_TRUE(given_up.written);
  EXPECT_EQ(given_up.seq, sim_.clipboard().sequence_number());
  EXPECT_TRUE(sim_.clipboard().content().empty());
}
