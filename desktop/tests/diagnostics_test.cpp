// The diagnostics text, the log lines it takes and the two diagnostics
// commands in the started program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/log.hpp"
#include "popup_fixture.hpp"
#include "service/diagnostics.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using desktop::DiagnosticsInputs;

// Expected first line of every text built from inputs_with: the product name, a space, then the
// version.
constexpr std::string_view kHead = "Kelo 1.3.2\n";

// Builds one line per number from from through to inclusive, so numbered("old ", 1, 2) is "old
// 1\nold 2\n".
std::string numbered(std::string_view prefix, int from, int to, std::string_view ending = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += std::string(prefix) + std::to_string(i) + std::string(ending);
  return out;
}

// Fixed inputs where only the log text varies; the fixed now_ms is what produces the Created line
// expected below.
DiagnosticsInputs inputs_with(std::string log_text) {
  return DiagnosticsInputs{.product_name = "Kelo",
                           .version = "1.3.2",
                           .os = {.display_version = "23H2", .build = "22631"},
                           .paused = false,
                           .fast_append = true,
                           .now_ms = 1795168800000,
                           .log_text = std::move(log_text)};
}

TEST(Diagnostics, HeaderLinesNameProgramSystemCaptureAndTime) {
  const struct {
    platform::OsVersionParts os;
    bool paused, fast_append;
    std::string system, capture;
  } cases[] = {
      {{"23H2", "22631"}, false, true, "System: linux 23H2, build 22631 x86_64", "Capture: running, fast append on"},
      {{std::nullopt, "22631"}, true, false, "System: linux build 22631 x86_64", "Capture: paused, fast append off"},
      {{"23H2", std::nullopt}, false, false, "System: linux x86_64", "Capture: running, fast append off"},
      {{std::nullopt, std::nullopt}, true, true, "System: linux x86_64", "Capture: paused, fast append on"},
  };
  // The System line shows the display version only together with a build. A display version
  // without a build shows neither, while a build alone is shown.
  for (const auto& c : cases) {
    DiagnosticsInputs in = inputs_with("");
    in.os = c.os;
    in.paused = c.paused;
    in.fast_append = c.fast_append;
    // With an empty log the text ends right after the Log heading, with no line under it.
    EXPECT_EQ(desktop::diagnostics_text(in), std::string(kHead) + c.system + "\n" + c.capture +
                                                 "\nCreated: 2026-11-20 10:00:00 UTC\n\nLog (last 200 lines):\n");
  }
}

TEST(Diagnostics, KeepsTheLast200LinesCutAndCleaned) {
  // 150 old lines, then 100 new ones: the last 100 old and all new, in order.
  std::string text = desktop::diagnostics_text(inputs_with(numbered("old ", 1, 150) + numbered("new ", 1, 100)));
  const std::string heading = "Log (last 200 lines):\n";
  // Drops everything through the heading, leaving only the kept log lines.
  text = text.substr(text.find(heading) + heading.size());
  // 250 lines go in and 200 are kept: old 51 to 150, then new 1 to 100.
  EXPECT_EQ(text, numbered("old ", 51, 150) + numbered("new ", 1, 100));

  // Carriage returns are removed and a last line gains a line feed. A line is cut at its first
  // quote of any kind, together with the space before it. E-mail addresses become [email], control
  // characters become spaces, invalid UTF-8 becomes U+FFFD, and a line over 500 bytes is cut to
  // 500 plus an ellipsis.
  const struct {
    std::string log, lines;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},                                          // CRLF: no carriage return
      {"a\nb", "a\nb\n"},                                                // no final line feed
      {"\n\n", "\n\n"},                                                  // empty lines stay lines
      {"could not open \"/home/ann/secret plans.txt\": denied\n", "could not open\n"},
      {"'quoted from the start\n", "\n"},
      {"saved `x` and 'y'\n", "saved\n"},
      {"mail bob@example.com now\n", "mail [email] now\n"},
      {"tab\there\x01" "end\n", "tab here end\n"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte\n"},
      {std::string(600, 'x') + "\n", std::string(500, 'x') + "\xE2\x80\xA6\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string all = desktop::diagnostics_text(inputs_with(c.log));
    EXPECT_EQ(all.substr(all.find(heading) + heading.size()), c.lines) << c.log;
  }
}

// Each test gets its own temporary folder.
class DiagnosticsLogFiles : public ::testing::Test {
 protected:
  TempFolder folder_;
};

// read_log_file takes a folder and a file name and replaces invalid UTF-8. A missing file, a
// directory and a named pipe all give empty text.
TEST_F(DiagnosticsLogFiles, ReadsRepairedTextAndNothingFromWhatIsNoFile) {
  write_file(folder_ / "kelo.log", "ok \xc3 broken\n");
  EXPECT_EQ(desktop::read_log_file(folder_.path(), "kelo.log"), "ok \xEF\xBF\xBD broken\n");
  EXPECT_EQ(desktop::read_log_file(folder_.path(), "missing.log"), "");
  fs::create_directory(folder_ / "kelo.old.log");
  EXPECT_EQ(desktop::read_log_file(folder_.path(), "kelo.old.log"), "");
  ASSERT_EQ(::mkfifo((folder_ / "fifo.log").c_str(), 0600), 0);
  EXPECT_EQ(desktop::read_log_file(folder_.path(), "fifo.log"), "");  // never blocks
}

TEST_F(DiagnosticsLogFiles, AHugeFileIsReadFromItsLast2MiB) {
  // 10 MiB of numbered 100-byte lines; the tail starts inside a line, which is dropped.
  constexpr std::size_t kLineBytes = 100;
  // 10 MiB divided by 100 gives 104857 whole lines, 10485700 bytes in all.
  constexpr std::size_t kLines = (std::size_t{10} << 20) / kLineBytes;
  const auto line_of = [](std::size_t i) {
    std::string line = std::to_string(i);
    line.resize(kLineBytes - 1, ' ');
    return line + "\n";
  };
  {
    std::ofstream out(folder_ / "kelo.log", std::ios::binary);
    for (std::size_t i = 0; i < kLines; ++i) out << line_of(i);
  }
  const std::size_t start = kLines * kLineBytes - desktop::kMaxLogReadBytes;
  // The tail must start mid-line, or dropping the partial line would go untested.
  ASSERT_NE(start % kLineBytes, 0u);
  // The first complete line after the offset, here 83886.
  const std::size_t first = start / kLineBytes + 1;
  const std::string text = desktop::read_log_file(folder_.path(), "kelo.log");
  EXPECT_EQ(text.size(), (kLines - first) * kLineBytes);
  EXPECT_TRUE(text.starts_with(line_of(first))) << text.substr(0, 120);
  EXPECT_TRUE(text.ends_with(line_of(kLines - 1)));
}

class DiagnosticsCommands : public PopupFixture {
 protected:
  // The log folder is created so each test can write log files into it before calling a command.
  void SetUp() override {
    PopupFixture::SetUp();
    // The process's log folder: this test's data folder when it runs alone.
    log_dir_ = *desktop::log_folder();
    fs::create_directories(log_dir_);
  }
  fs::path log_dir_;
};

TEST_F(DiagnosticsCommands, CopiesTheExactTextWithoutRecordingIt) {
  // These settings fix the header. The wall time gives the Created line, OS parts without a
  // display version give the System line, and paused capture with the copy hook off gives "paused,
  // fast append off".
  sim().clock().set_wall_ms(1795168800000);
  sim().system().set_os_version_parts({.display_version = std::nullopt, .build = "22631"});
  state().paused = true;
  state().copy_hook_enabled->store(false);
  // The old log comes first in the text, its CRLF reduced to LF. The current log has its quoted
  // part cut and its address masked.
  write_file(log_dir_ / "kelo.old.log", "2026-11-20 09:00:00 started\r\n");
  write_file(log_dir_ / "kelo.log", "2026-11-20 09:30:00 could not read 'a.png' here\n2026-11-20 09:31:00 ann@example.org\n");
  EXPECT_EQ(call("copy_diagnostics", "{}", "settings"), ok("null"));
  const std::string expected =
      "Kelo 1.3.2\nSystem: linux build 22631 x86_64\nCapture: paused, fast append off\n"
      "Created: 2026-11-20 10:00:00 UTC\n\nLog (last 200 lines):\n"
      "2026-11-20 09:00:00 started\n2026-11-20 09:30:00 could not read\n2026-11-20 09:31:00 [email]\n";
  // The clipboard must hold one text format carrying exactly the diagnostics text.
  const platform::sim::SimClip clip = sim().clipboard().content();
  ASSERT_EQ(clip.formats(), std::vector<platform::ClipFormat>{platform::ClipFormat::Text});
  EXPECT_EQ(std::get<std::string>(clip.entries()[0].data), expected);

  state().paused = false;  // the watcher would record a change now
  // Once capture resumes and two seconds pass, the history must still be empty, so the diagnostics
  // copy is not recorded as a clip.
  sim().advance(2'000);
  EXPECT_TRUE(state().history.lock()->clips.empty());
  EXPECT_FALSE(call("copy_diagnostics").first);  // the settings page's alone
}

TEST_F(DiagnosticsCommands, WithoutLogsTheTextEndsWithTheHeading) {
  fs::remove(log_dir_ / "kelo.log");
  fs::remove(log_dir_ / "kelo.old.log");
  EXPECT_EQ(call("copy_diagnostics", "{}", "settings"), ok("null"));
  const std::string text = std::get<std::string>(sim().clipboard().content().entries()[0].data);
  EXPECT_TRUE(text.ends_with("\n\nLog (last 200 lines):\n")) << text;
}

// Twenty failed clipboard opens leave the clipboard empty, yet the command still answers null.
TEST_F(DiagnosticsCommands, AClipboardThatCannotBeWrittenStillAnswersNull) {
  sim().faults().fail_next("clipboard.open", 20);
  EXPECT_EQ(call("copy_diagnostics", "{}", "settings"), ok("null"));
  EXPECT_TRUE(sim().clipboard().content().entries().empty());
}

// An existing log file is revealed itself, and an absent one through its folder. A failed reveal
// still answers null and adds nothing, so the revealed list holds just the first two.
TEST_F(DiagnosticsCommands, OpenLogFolderRevealsTheLogOrItsFolder) {
  write_file(log_dir_ / "kelo.log", "line\n");
  EXPECT_EQ(call("open_log_folder", "{}", "settings"), ok("null"));
  fs::remove(log_dir_ / "kelo.log");
  EXPECT_EQ(call("open_log_folder", "{}", "settings"), ok("null"));
  sim().faults().fail_next("system.reveal_path");
  EXPECT_EQ(call("open_log_folder", "{}", "settings"), ok("null"));
  EXPECT_EQ(sim().system().revealed(), (std::vector<std::string>{(log_dir_ / "kelo.log").string(), log_dir_.string()}));
}

}  // namespace
}  // namespace kelo::test
