// The X11 clipboard against a real X server and real clients (xclip).
#include <gtest/gtest.h>
// Xlib's macros (None, Bool, ...) must come after GoogleTest's headers.
#include <X11/Xlib.h>

#include "support/owner_process.hpp"
#include "support/x11_clients.hpp"
#include "x11_clipboard.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace kelo::platform::x11;
using namespace std::chrono_literals;

namespace {

using kelo::test::run_client;

std::string temp_file(const std::string& content) {
  char name[] = "/tmp/kelo-x11-XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  std::ofstream(name, std::ios::binary) << content;
  return name;
}

// Copies like a user would: xclip keeps serving in the background.
void xclip_copy(const std::string& content, const std::string& type = "UTF8_STRING") {
  const std::string file = temp_file(content);
  run_client("xclip -selection clipboard -t " + type + " -i " + file + " >/dev/null 2>&1");
  std::remove(file.c_str());
}

template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::string text_of(const ReadResult& r) { return {r.bytes.begin(), r.bytes.end()}; }

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = X11Clipboard::open();
    ASSERT_TRUE(opened) << opened.error();
    clipboard = std::move(*opened);
  }
  std::unique_ptr<X11Clipboard> clipboard;
};

}  // namespace

TEST_F(X11ClipboardTest, SeesAnotherClientsCopyAndReadsIt) {
  const auto before = clipboard->sequence();
  xclip_copy("copied \xe2\x82\xac text");
  ASSERT_TRUE(eventually([&] { return clipboard->sequence() > before; }));
  EXPECT_NE(clipboard->owner_window(), 0u);
  EXPECT_FALSE(clipboard->owns());

  auto targets = clipboard->targets(1000ms);
  ASSERT_TRUE(targets);
  EXPECT_NE(std::find(targets->begin(), targets->end(), "UTF8_STRING"), targets->end());

  const ReadResult text = clipboard->read("UTF8_STRING", 1 << 20, 1000ms);
  ASSERT_EQ(text.status, ReadStatus::Ok);
  EXPECT_EQ(text_of(text), "copied \xe2\x82\xac text");
}

TEST_F(X11ClipboardTest, LargeTransfersUseIncrAndRespectTheCap) {
  std::string big(3 * 1024 * 1024 + 7, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  const auto before = clipboard->sequence();
  xclip_copy(big, "image/png");
  ASSERT_TRUE(eventually([&] { return clipboard->sequence() > before; }));

  const ReadResult whole = clipboard->read("image/png", 4 << 20, 5000ms);
  ASSERT_EQ(whole.status, ReadStatus::Ok);
  EXPECT_TRUE(text_of(whole) == big);
  EXPECT_EQ(clipboard->read("image/png", 1 << 20, 5000ms).status, ReadStatus::TooLarge);
  // A refused transfer leaves the reader ready for the next change.
  xclip_copy("small");
  ASSERT_TRUE(eventually([&] { return text_of(clipboard->read("UTF8_STRING", 100, 1000ms)) == "small"; }));
}

TEST_F(X11ClipboardTest, WritesAreServedToOtherClients) {
  const auto seq = clipboard->write({{"UTF8_STRING", {'h', 'i', '!'}},
                                     {"text/html", {'<', 'b', '>', 'h', 'i', '<', '/', 'b', '>'}},
                                     {"x-kde-passwordManagerHint", {'s', 'e', 'c', 'r', 'e', 't'}}});
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, clipboard->sequence());
  EXPECT_TRUE(clipboard->owns());

  // Each form handed to another client counts as served; the list of forms
  // and a form we do not offer do not, nor do our own reads.
  const std::uint64_t served = clipboard->served();
  EXPECT_EQ(run_client("xclip -selection clipboard -o"), "hi!");
  EXPECT_EQ(clipboard->served(), served + 1);
  EXPECT_EQ(run_client("xclip -selection clipboard -o -t text/html"), "<b>hi</b>");
  EXPECT_EQ(run_client("xclip -selection clipboard -o -t text/rtf 2>/dev/null"), "");  // not offered
  const std::string targets = run_client("xclip -selection clipboard -o -t TARGETS");
  EXPECT_NE(targets.find("x-kde-passwordManagerHint"), std::string::npos);
  // Our own reads while we own the selection answer from what we offer.
  EXPECT_EQ(text_of(clipboard->read("UTF8_STRING", 100, 1000ms)), "hi!");
  EXPECT_EQ(clipboard->read("UTF8_STRING", 2, 1000ms).status, ReadStatus::TooLarge);
  EXPECT_EQ(clipboard->served(), served + 2);

  // A large write goes out in INCR chunks.
  std::string big(2 * 1024 * 1024, 'p');
  big[12345] = 'q';
  ASSERT_TRUE(clipboard->write({{"image/png", std::vector<std::uint8_t>(big.begin(), big.end())}}));
  EXPECT_TRUE(run_client("xclip -selection clipboard -o -t image/png") == big);

  // Another client taking over ends our ownership.
  const auto before = clipboard->sequence();
  xclip_copy("theirs");
  ASSERT_TRUE(eventually([&] { return clipboard->sequence() > before && !clipboard->owns(); }));
  EXPECT_EQ(text_of(clipboard->read("UTF8_STRING", 100, 1000ms)), "theirs");
}

TEST_F(X11ClipboardTest, ClearLeavesNoOwner) {
  const auto before = clipboard->sequence();
  xclip_copy("to be cleared");
  ASSERT_TRUE(eventually([&] { return clipboard->sequence() > before; }));
  const auto seq = clipboard->clear();
  ASSERT_TRUE(seq);
  EXPECT_EQ(*seq, clipboard->sequence());
  EXPECT_EQ(clipboard->owner_window(), 0u);
  EXPECT_EQ(clipboard->read("UTF8_STRING", 100, 500ms).status, ReadStatus::Absent);
  EXPECT_FALSE(clipboard->targets(500ms));
}

// Giving a selection up names the server time at which our write took it,
// so the server keeps a selection another client made since. The give-up
// here runs with stale knowledge, as one that checked our sequence number
// just before the other client's selection would.
TEST(X11PrimaryTest, GivingUpLeavesASelectionMadeSinceInPlace) {
  auto opened = X11Clipboard::open(nullptr, "PRIMARY");
  ASSERT_TRUE(opened) << opened.error();
  X11Clipboard& primary = **opened;
  const auto written = primary.write({{"UTF8_STRING", {'o', 'u', 'r', 's'}}});
  ASSERT_TRUE(written);
  const std::string file = temp_file("selected since");
  run_client("xclip -selection primary -i " + file + " >/dev/null 2>&1");
  std::remove(file.c_str());
  ASSERT_TRUE(eventually([&] { return primary.sequence() != *written; }));
  EXPECT_FALSE(primary.give_up(*written));
  EXPECT_EQ(run_client("xclip -selection primary -o"), "selected since");

  // Our own selection goes; the number of an older write of ours gives up nothing.
  const auto older = primary.write({{"UTF8_STRING", {'o', 'l', 'd'}}});
  const auto newer = primary.write({{"UTF8_STRING", {'n', 'e', 'w'}}});
  ASSERT_TRUE(older && newer);
  EXPECT_FALSE(primary.give_up(*older));
  EXPECT_TRUE(primary.owns());
  const auto given_up = primary.give_up(*newer);
  ASSERT_TRUE(given_up);
  EXPECT_EQ(*given_up, primary.sequence());
  EXPECT_EQ(primary.owner_window(), 0u);
  EXPECT_EQ(run_client("xclip -selection primary -o 2>/dev/null"), "");
}

// Another client's copy is given up the same way, at the server time of its
// owner's taking of the selection (the XFixes notice's): a copy made since
// stays, and the copy that was checked goes.
TEST_F(X11ClipboardTest, GivingUpAnotherClientsCopyLeavesACopyMadeSinceInPlace) {
  auto before = clipboard->sequence();
  xclip_copy("a secret");
  ASSERT_TRUE(eventually([&] { return clipboard->sequence() > before; }));
  const std::uint64_t checked = clipboard->sequence();
  xclip_copy("copied since");
  ASSERT_TRUE(eventually([&] { return clipboard->sequence() > checked; }));
  EXPECT_FALSE(clipboard->give_up(checked));
  EXPECT_EQ(run_client("xclip -selection clipboard -o"), "copied since");

  const auto given_up = clipboard->give_up(clipboard->sequence());
  ASSERT_TRUE(given_up);
  EXPECT_EQ(*given_up, clipboard->sequence());
  EXPECT_EQ(clipboard->owner_window(), 0u);
  EXPECT_EQ(run_client("xclip -selection clipboard -o 2>/dev/null"), "");
}

// Stopped from its terminal, the process owns nothing: a paste meanwhile
// gets nothing at once. Once it goes on it owns what it held again, and
// neither change counts as one, so the program sees what it held all along.
// A write asked for in between waits for that.
TEST_F(X11ClipboardTest, AStopGivesTheSelectionUpUntilTheProcessGoesOn) {
  const auto written = clipboard->write({{"UTF8_STRING", {'o', 'u', 'r', 's'}}});
  ASSERT_TRUE(written);
  clipboard->let_go();
  EXPECT_EQ(clipboard->owner_window(), 0u);
  EXPECT_FALSE(clipboard->owns());
  EXPECT_EQ(run_client("xclip -selection clipboard -o 2>/dev/null"), "");
  clipboard->take_back();
  EXPECT_TRUE(clipboard->owns());
  EXPECT_EQ(clipboard->sequence(), *written);
  EXPECT_EQ(run_client("xclip -selection clipboard -o"), "ours");

  clipboard->let_go();
  std::optional<std::uint64_t> newer;
  std::thread writer([&] { newer = clipboard->write({{"UTF8_STRING", {'n', 'e', 'w'}}}); });
  EXPECT_EQ(run_client("xclip -selection clipboard -o 2>/dev/null"), "");
  clipboard->take_back();
  writer.join();
  ASSERT_TRUE(newer);
  EXPECT_GT(*newer, *written);
  EXPECT_EQ(run_client("xclip -selection clipboard -o"), "new");
}

// What another client did with the selection while the process was stopped
// stays: its copy, or the emptying when that client quit. What the program
// gave up itself meanwhile (a secret's time ran out) is not taken back.
TEST_F(X11ClipboardTest, AStopTakesNothingBackOverAChangeMadeMeanwhile) {
  const struct {
    const char* name;
    std::function<void(X11Clipboard&, std::uint64_t)> meanwhile;
    std::string after;
  } cases[] = {
      {"another client's copy", [](X11Clipboard&, std::uint64_t) { xclip_copy("theirs"); }, "theirs"},
      {"a copy whose owner quit",
       [](X11Clipboard&, std::uint64_t) {
         Display* other = XOpenDisplay(nullptr);
         const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
         XSetSelectionOwner(other, XInternAtom(other, "CLIPBOARD", False), window, CurrentTime);
         XCloseDisplay(other);
       },
       ""},
      {"given up for good",
       [](X11Clipboard& ours, std::uint64_t written) {
         const auto given_up = ours.give_up(written);
         ASSERT_TRUE(given_up);
         EXPECT_EQ(*given_up, ours.sequence());
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = clipboard->write({{"UTF8_STRING", {'o', 'u', 'r', 's'}}});
    ASSERT_TRUE(written);
    clipboard->let_go();
    c.meanwhile(*clipboard, *written);
    ASSERT_TRUE(eventually([&] { return clipboard->sequence() != *written; }));
    clipboard->take_back();
    EXPECT_FALSE(clipboard->owns());
    EXPECT_EQ(run_client("xclip -selection clipboard -o 2>/dev/null"), c.after);
  }
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersCostsOneTimeLimit) {
  // A client that takes the selection and then never reads its events.
  Display* silent = XOpenDisplay(nullptr);
  ASSERT_NE(silent, nullptr);
  const Window window = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(silent, XInternAtom(silent, "CLIPBOARD", False), window, CurrentTime);
  XSync(silent, False);
  ASSERT_TRUE(eventually([&] { return clipboard->owner_window() == window; }));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(clipboard->read("UTF8_STRING", 100, 300ms).status, ReadStatus::TimedOut);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 3000ms);  // generous: only proves the wait is bounded

  XCloseDisplay(silent);  // the owner goes away; the next copy reads normally
  xclip_copy("after the silent owner");
  ASSERT_TRUE(eventually([&] {
    return text_of(clipboard->read("UTF8_STRING", 100, 1000ms)) == "after the silent owner";
  }));
}

TEST_F(X11ClipboardTest, AHostileIncrOwnerCannotMakeASmallReadHuge) {
  using kelo::test::OwnerProcess;
  const std::string hint = "x-kde-passwordManagerHint";
  const struct {
    const char* name;
    std::vector<std::string> owner;
    std::size_t cap;
    ReadStatus want;
  } cases[] = {
      // 32-bit items for a byte target: longs twice the size the server holds.
      {"format-32 chunks", {"--format32", "--announce", "1", hint + "=#50000000"}, 64, ReadStatus::Failed},
      {"format-32 chunks, large cap", {"--format32", hint + "=#5000000"}, 64u << 20, ReadStatus::Failed},
      // Chunks that overshoot the cap of 64 bytes the size announced fitted.
      {"overshooting chunks", {"--announce", "1", "--chunk", "65536", hint + "=#50000000"}, 64, ReadStatus::TooLarge},
      {"many small chunks", {"--announce", "1", "--chunk", "40", hint + "=#50000000"}, 64, ReadStatus::TooLarge},
      {"within the cap", {"--announce", "1", "--chunk", "40", hint + "=#60"}, 64, ReadStatus::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = clipboard->sequence();
    OwnerProcess owner(c.owner);
    ASSERT_TRUE(owner.ready());
    ASSERT_TRUE(eventually([&] { return clipboard->sequence() != before; }));
    const ReadResult result = clipboard->read(hint, c.cap, 3000ms);
    EXPECT_EQ(result.status, c.want);
    EXPECT_LE(result.bytes.size(), c.cap);
    if (c.want == ReadStatus::Ok) {
      EXPECT_EQ(text_of(result), std::string(60, 'a'));
    }
  }
  if (kelo::test::kPeakMemoryIsMeaningful) {
    EXPECT_LT(kelo::test::peak_resident_bytes(), std::size_t{64} << 20);
  }
}

TEST_F(X11ClipboardTest, AnIncrTransferThatKeepsGoingOutlastsTheTimeLimit) {
  // 2 MB in 64 KiB chunks, each answered after 30 ms: about a second in all,
  // more than the 400 ms limit, which bounds each chunk's wait instead.
  kelo::test::OwnerProcess owner({"--chunk-delay", "30", "--chunk", "65536", "UTF8_STRING=#2000000"});
  ASSERT_TRUE(owner.ready());
  ASSERT_TRUE(eventually([&] { return clipboard->owner_window() != 0; }));
  const ReadResult result = clipboard->read("UTF8_STRING", 4u << 20, 400ms);
  EXPECT_EQ(result.status, ReadStatus::Ok);
  EXPECT_EQ(result.bytes.size(), 2000000u);
}

// Runs in a fresh copy of this program, with an X server of its own to lose.
TEST(X11ConnectionLossDeathTest, LosingTheServerEndsTheProcessWithOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A server of its own on a free display, which it names once it is ready.
        int ready[2];
        if (pipe(ready) != 0) _exit(2);
        const pid_t server = fork();
        if (server == 0) {
          close(ready[0]);
          const std::string fd = std::to_string(ready[1]);
          execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
          _exit(127);
        }
        close(ready[1]);
        std::string display = ":";
        for (char c = 0; read(ready[0], &c, 1) == 1 && c != '\n';) display += c;
        close(ready[0]);
        auto opened = X11Clipboard::open(display.c_str());
        if (!opened) _exit(3);
        // Ended, not killed: it removes its lock and socket files, which would
        // keep another user's server off that display.
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        std::this_thread::sleep_for(10s);  // the serving thread notices first
        _exit(4);
      },
      ::testing::ExitedWithCode(1), "kelo: the connection to the X server was lost");
}
