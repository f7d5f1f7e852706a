/*
 * Checks the logging layer. sanitize_log_text turns control characters into spaces, masks
 * address-like words as [email] and cuts at 500 characters. write_log appends stamped lines to
 * kelo.log in a private folder and rotates it to kelo.old.log. log_message writes to standard
 * error, and to the file once set_log_folder has run. The fatal handler logs a panic line and
 * leaves a crashed marker.
 */
#include "base/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kelo/core/fatal.hpp"
#include "temp_folder.hpp"

namespace kelo::desktop {
namespace {

using test::read_file;
using test::TempFolder;
using ::testing::MatchesRegex;

// The UTC date and time prefix write_log puts before each line.
constexpr const char* kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// Tab, CR, LF, DEL and C1 controls each become one space, while U+00A0 stays, so "a\tb\r\nc" gives
// "a b  c". A word is masked only when text precedes an '@' (or %40) and a dot or bracketed IP
// literal follows it. Slashes, brackets and commas end a word, and zero-width characters inside do
// not hide an address.
TEST(SanitizeLogText, CleansControlsAndEmailLikeWords) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"a\tb\r\nc", "a b  c"},
      {"\x7f|\xc2\x80|\xc2\x9f|\xc2\xa0", " | | |\xc2\xa0"},
      {"@handle here", "@handle here"},
      {"user@host", "user@host"},
      {"user@host.com", "[email]"},
      {"user@.x", "[email]"},
      {"a.b@c", "a.b@c"},
      {"user%40example.com", "[email]"},
      {"%40example.com", "%40example.com"},
      {"<bob@example.com>", "<[email]>"},
      {"mailto:bob@example.com", "mailto:[email]"},
      {"write to bob@example.com, please", "write to [email], please"},
      {"a/b@c.d", "a/[email]"},
      {"it's bob'@x.y", "it's [email]"},
      {"jos\xc3\xa9@ex\xc3\xa4mple.de", "[email]"},
      {"\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd@\xd1\x80\xd1\x84.\xd1\x80\xd1\x84", "[email]"},
      // Devanagari vowel signs are Alphabetic marks: the word holds together.
      {"\xe0\xa4\xb0\xe0\xa4\xbe\xe0\xa4\xae@\xe0\xa4\xb5\xe0\xa5\x87\xe0\xa4\xac.\xe0\xa4\xad\xe0\xa4\xbe",
       "[email]"},
      // A middle dot is a separator: the second half has no '@'.
      {"bob@exa\xc2\xb7mple.com", "bob@exa\xc2\xb7mple.com"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      // Quoted local parts, domain literals and invisible characters hide no address.
      {"from \"john doe\"@example.com today", "from [email] today"},
      {"\"a\" and \"b\"@x.y", "\"a\" and [email]"},
      {"\"quoted\" @x.y", "\"quoted\" @x.y"},
      {"to user@[192.168.0.1].", "to [email]."},
      {"user@[IPv6:2001:db8::1]", "[email]"},
      {"user@[not an address]", "user@[not an address]"},
      {"@[10.0.0.1]", "@[10.0.0.1]"},
      {"jo\xe2\x80\x8bhn@example.com", "[email]"},
      {"john@exa\xe2\x80\x8bmple.com", "[email]"},
      {"a\xe2\x80\x8b" "b", "a\xe2\x80\x8b" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_text(c.in), c.out) << c.in;
}

TEST(SanitizeLogText, CutsAt500CharactersAfterReplacing) {
  EXPECT_EQ(sanitize_log_text(std::string(500, 'a')), std::string(500, 'a'));
  EXPECT_EQ(sanitize_log_text(std::string(501, 'a')), std::string(500, 'a') + "\u2026");
  EXPECT_EQ(sanitize_log_text(repeat("\xc3\xa9", 501)), repeat("\xc3\xa9", 500) + "\u2026");
  // 499 characters in, 501 after "x@y.z" became "[email]".
  const std::string cleaned = sanitize_log_text("x@y.z " + std::string(493, 'a'));
  EXPECT_EQ(cleaned, "[email] " + std::string(492, 'a') + "\u2026");
}

// Negative times round down to the earlier second, so -1 ms is 23:59:59 the day before. Leap days
// follow Gregorian rules, years past 9999 get five digits, and the int64 extremes still give text.
TEST(FormatUtcTimestamp, GivesTheProlepticGregorianDate) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {1'700'000'000'000, "2023-11-14 22:13:20"},
      {-1, "1969-12-31 23:59:59"},
      {-1000, "1969-12-31 23:59:59"},
      {-1001, "1969-12-31 23:59:58"},
      {951'782'400'000, "2000-02-29 00:00:00"},
      {4'107'542'399'999, "2100-02-28 23:59:59"},
      {253'402'300'799'999, "9999-12-31 23:59:59"},
      {253'402'300'800'000, "10000-01-01 00:00:00"},
      {-62'135'596'800'000, "0001-01-01 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_timestamp(c.ms), c.text) << c.ms;
  EXPECT_FALSE(format_utc_timestamp(INT64_MIN).empty());
  EXPECT_FALSE(format_utc_timestamp(INT64_MAX).empty());
}

// Backticks, double and single quotes all cut, and whitespace before the cut, including U+3000, is
// dropped.
TEST(CutAtFirstQuote, KeepsThePartBeforeAnyQuote) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"boom", "boom"},
      {"called `unwrap` on None", "called"},
      {"bad \"x\"", "bad"},
      {"'leading", ""},
      {"a \t\u3000'b", "a"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_at_first_quote(c.in), c.out) << c.in;
}

// Missing parent folders are created 0700 and the file 0600. A newline becomes a space, and an
// empty message still gives a stamped line.
TEST(WriteLog, AppendsOneTimestampedLinePerMessage) {
  TempFolder dir;
  const auto folder = dir / "a" / "b";
  write_log(folder, "hello\nworld");
  write_log(folder, "");
  const std::string log = read_file(folder / "kelo.log");
  EXPECT_THAT(log, MatchesRegex(std::string(kStamp) + " hello world\n" + kStamp + " \n"));
  EXPECT_EQ(test::mode_of(dir / "a"), 0700u);
  EXPECT_EQ(test::mode_of(folder), 0700u);
  EXPECT_EQ(test::mode_of(folder / "kelo.log"), 0600u);
}

// A log of at least kLogRotateBytes replaces kelo.old.log before the write, and the line starts a
// fresh log. Below the limit the line is appended as 19 stamp characters, a space, "next" and a
// newline, 25 bytes.
TEST(WriteLog, RotatesOnceTheLogReachesTheLimit) {
  for (const std::uintmax_t size : {kLogRotateBytes - 1, kLogRotateBytes, kLogRotateBytes + 7}) {
    TempFolder dir;
    test::write_file(dir / "kelo.old.log", "older");
    test::write_file(dir / "kelo.log", std::string(size, 'x'));
    write_log(dir.path(), "next");
    const bool rotated = size >= kLogRotateBytes;
    EXPECT_EQ(std::filesystem::exists(dir / "kelo.old.log") &&
                  std::filesystem::file_size(dir / "kelo.old.log") == size,
              rotated)
        << size;
    const std::string log = read_file(dir / "kelo.log");
    if (rotated) {
      EXPECT_THAT(log, MatchesRegex(std::string(kStamp) + " next\n"));
    } else {
      EXPECT_EQ(log.size(), size + 25);
      EXPECT_EQ(read_file(dir / "kelo.old.log"), "older");
    }
  }
}

TEST(WriteLog, SwallowsFailures) {
  TempFolder dir;
  test::write_file(dir / "file", "not a folder");
  write_log(dir / "file", "lost");
  write_log(dir / "file" / "below", "lost");
  EXPECT_EQ(read_file(dir / "file"), "not a folder");
}

// 8 threads times 100 lines must read back as exactly 800 whole lines, none split by another
// thread's.
TEST(WriteLog, LinesOfManyThreadsNeverInterleave) {
  TempFolder dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&dir, t] {
      for (int i = 0; i < 100; ++i) write_log(dir.path(), "thread " + std::to_string(t) + std::string(200, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read_file(dir / "kelo.log"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_THAT(line, MatchesRegex(std::string(kStamp) + " thread [0-7]x{200}"));
  }
  EXPECT_EQ(count, 800);
}

// set_log_folder succeeds once and refuses a second folder; masking applies to both outputs.
TEST(LogMessage, GoesToStandardErrorAndOnceSetToTheLogFolder) {
  TempFolder dir;
  ::testing::internal::CaptureStderr();
  log_message("before\tthe folder");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kelo: before the folder\n");

  ASSERT_TRUE(set_log_folder(dir.path()));
  EXPECT_FALSE(set_log_folder(dir / "other"));
  EXPECT_EQ(log_folder(), dir.path());
  ::testing::internal::CaptureStderr();
  log_message("mail bob@example.com");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kelo: mail [email]\n");
  EXPECT_THAT(read_file(dir / "kelo.log"), MatchesRegex(std::string(kStamp) + " mail \\[email\\]\n"));
}

// Standard error shows the quoted file name, but the log keeps only the part before the first
// quote; the stale marker is emptied.
TEST(FatalPathDeathTest, LogsTheLocationAndLeavesTheMarker) {
  TempFolder dir;
  test::write_file(dir / "crashed", "stale");
  EXPECT_DEATH(
      {
        install_fatal_handler(dir.path());
        core::fatal("store broke on 'kelo.db' at bob@example.com");
      },
      "panic at .*log_test.cpp:[0-9]+:[0-9]+: store broke on 'kelo.db'");
  EXPECT_THAT(read_file(dir / "kelo.log"),
              MatchesRegex(std::string(kStamp) + " panic at .*log_test.cpp:[0-9]+:[0-9]+: store broke on\n"));
  EXPECT_EQ(read_file(dir / "crashed"), "");
}

TEST(FatalPathDeathTest, UncaughtExceptionsGoThroughTheSamePath) {
  TempFolder dir;
  EXPECT_DEATH(
      {
        install_fatal_handler(dir.path());
        try {
          throw std::runtime_error("worker failed: \"details\"");
        } catch (...) {
          std::terminate();
        }
      },
      "");
  EXPECT_THAT(read_file(dir / "kelo.log"), MatchesRegex(std::string(kStamp) + " panic: worker failed:\n"));
  EXPECT_TRUE(std::filesystem::exists(dir / "crashed"));
}

// Another thread holds the log lock for good, yet the process must still die by SIGABRT with its
// panic line written.
TEST(FatalPathDeathTest, NeverWaitsForTheLogLock) {
  TempFolder dir;
  EXPECT_EXIT(
      {
        install_fatal_handler(dir.path());
        std::promise<void> held;
        std::thread([&held] {
          auto lock = lock_log_for_testing();
          held.set_value();
          std::promise<void>().get_future().wait();  // keeps the lock until the process ends
        }).detach();
        held.get_future().wait();
        ::alarm(20);  // a wait for the lock ends by SIGALRM instead of SIGABRT
        core::fatal("while the log is busy");
      },
      ::testing::KilledBySignal(SIGABRT), "while the log is busy");
  EXPECT_THAT(read_file(dir / "kelo.log"), MatchesRegex(std::string(kStamp) + " panic at .*: while the log is busy\n"));
}

}  // namespace
}  // namespace kelo::desktop
