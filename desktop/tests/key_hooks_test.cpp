// The copy-key and paste-key hook procedures, driven through the simulated
// keyboard, and the threads that install and remove them.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "kelo/platform/sim/sim_desktop.hpp"
#include "paste/key_hooks.hpp"

namespace kelo::desktop {
namespace {

using platform::KeyEvent;
using platform::KeyInput;
using platform::KeyVerdict;
using platform::sim::SimDesktop;
namespace vk = platform::vk;

std::uint16_t key_named(std::string_view name) {
  if (name == "ctrl") return vk::kControl;
  if (name == "shift") return vk::kShift;
  if (name == "alt") return vk::kAlt;
  if (name == "win") return vk::kLeftWin;
  if (name == "rctrl") return vk::kRightControl;
  if (name == "ins") return vk::kInsert;
  if (name == "1") return '1';
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return static_cast<std::uint16_t>(name[0] - 'a' + 'A');
  ADD_FAILURE() << "unknown key " << name;
  return 0;
}

// Plays "+ctrl +v -v -ctrl" on the simulated keyboard: + press, - release,
// * injected press, / injected release.
void play(SimDesktop& sim, std::string_view script) {
  std::istringstream words{std::string(script)};
  for (std::string word; words >> word;) {
    const std::uint16_t key = key_named(std::string_view(word).substr(1));
    switch (word[0]) {
      case '+': sim.input().press(key); break;
      case '-': sim.input().release(key); break;
      case '*':
      case '/': {
        const KeyInput input{key, word[0] == '*'};
        sim.input().send_keys({&input, 1});
        break;
      }
      default: ADD_FAILURE() << "bad step " << word;
    }
  }
}

// What the procedure answered for each key-down, "S" or "P", in order.
struct Record {
  std::string verdicts;
  std::string calls;  // paste: "v" Ctrl+V, "V" Ctrl+Shift+V, "I" Shift+Insert, "F" plain key; copy: "c"
};

Record run_paste_hook(std::string_view script, bool answer) {
  SimDesktop sim;
  sim.launch(R"(C:\Windows\System32\cmd.exe)", "ConsoleWindowClass");
  Record record;
  PasteHookFlags flags;
  const PasteKeyCallback callback = [&](std::optional<PasteChord> chord) {
    if (!chord) record.calls += "F";
    else if (*chord == PasteChord::CtrlV) record.calls += "v";
    else record.calls += *chord == PasteChord::CtrlShiftV ? "V" : "I";
    return answer;
  };
  auto hook = sim.input().install_keyboard_hook(
      [&](const KeyEvent& e) {
        const KeyVerdict verdict = paste_key_hook(e, sim.input(), flags, callback);
        if (e.down) record.verdicts += verdict == KeyVerdict::Swallow ? "S" : "P";
        return verdict;
      },
      paste_hook_options());
  EXPECT_TRUE(hook);
  play(sim, script);
  return record;
}

TEST(PasteHook, KeySequences) {
  struct Case {
    std::string_view script;
    bool answer;  // what the guard says to a chord
    std::string_view verdicts;
    std::string_view calls;
  };
  const Case cases[] = {
      // Held Ctrl+V over a held-back paste: repeats are swallowed unasked; the release resets.
      {"+ctrl +v +v +v -v -ctrl", true, "PSSS", "v"},
      {"+ctrl +v -v +v -v -ctrl", true, "PSS", "vv"},
      // The guard lets it pass: repeats pass unasked.
      {"+ctrl +v +v -v -ctrl", false, "PPP", "v"},
      {"+rctrl +v", true, "PS", "v"},
      {"+ctrl +shift +v", true, "PPS", "V"},
      {"+shift +ins", true, "PS", "I"},
      // Not paste chords; a command modifier keeps the guard out of it.
      {"+ctrl +ins", true, "PP", ""},
      {"+ctrl +shift +ins", true, "PPP", ""},
      {"+alt +v", true, "PP", ""},
      {"+win +v", true, "PP", ""},
      {"+ctrl +alt +v", true, "PPP", ""},
      {"+ctrl +a", true, "PP", ""},
      // Plain keys tell the guard; modifiers alone do not.
      {"+v -v", true, "P", "F"},
      {"+shift +v", true, "PP", "F"},
      {"+ins", true, "P", "F"},
      {"+a -a +1 -1", true, "PP", "FF"},
      {"+shift +a", true, "PP", "F"},
      {"+shift -shift +ctrl -ctrl +alt -alt +win -win", true, "PPPP", ""},
      // Our own synthetic Ctrl+V passes untouched; its V release still resets.
      {"*ctrl *v /v /ctrl", true, "PP", ""},
      {"+ctrl +v /v +v", true, "PSS", "vv"},
  };
  for (const Case& c : cases) {
    const Record record = run_paste_hook(c.script, c.answer);
    EXPECT_EQ(record.verdicts, c.verdicts) << c.script;
    EXPECT_EQ(record.calls, c.calls) << c.script;
  }
}

TEST(PasteHook, WithoutACallbackEveryKeyPasses) {
  SimDesktop sim;
  const auto terminal = sim.launch(R"(C:\Windows\System32\cmd.exe)", "ConsoleWindowClass");
  PasteHookFlags flags;
  auto hook = sim.input().install_keyboard_hook(
      [&](const KeyEvent& e) { return paste_key_hook(e, sim.input(), flags, {}); }, paste_hook_options());
  ASSERT_TRUE(hook);
  EXPECT_EQ(sim.input().chord({vk::kControl, vk::kV}), KeyVerdict::Pass);
  EXPECT_EQ(sim.windows().pastes(terminal.window).size(), 1u);
  EXPECT_FALSE(flags.paste_swallowing);
}

TEST(CopyHook, KeySequences) {
  struct Case {
    std::string_view script;
    std::string_view calls;
  };
  const Case cases[] = {
      {"+ctrl +c -c -ctrl", "c"},
      {"+ctrl +c +c +c -c", "c"},  // auto-repeat reported once
      {"+ctrl +c -c +c -c", "cc"},
      {"+rctrl +c", "c"},
      {"+ctrl +alt +c", ""},  // the system form
      {"+ctrl +shift +c", ""},
      {"+ctrl +win +c", ""},
      {"+c -c", ""},
      {"*ctrl *c /c /ctrl", ""},
  };
  for (const Case& c : cases) {
    SimDesktop sim;
    sim.launch(R"(C:\Apps\notepad.exe)");
    std::string calls;
    CopyHookFlags flags;
    const CopyKeyCallback callback = [&] { calls += "c"; };
    auto hook = sim.input().install_keyboard_hook(
        [&](const KeyEvent& e) {
          EXPECT_EQ(copy_key_hook(e, sim.input(), flags, callback), KeyVerdict::Pass);
          return KeyVerdict::Pass;
        },
        {});
    ASSERT_TRUE(hook);
    play(sim, c.script);
    EXPECT_EQ(calls, c.calls) << c.script;
  }
}

// The hook threads on the simulated clock.
class HookThread : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    sim_.advance(kHookTickMs);
    thread_.join();
  }

  void start_paste(PasteKeyCallback callback) {
    thread_ = std::jthread([this, callback = std::move(callback)](std::stop_token stop) {
      run_paste_hook_thread(sim_.input(), sim_.clock(), enabled_, callback, std::move(stop));
    });
    ASSERT_TRUE(sim_.clock().wait_for_sleepers(1));
  }

  SimDesktop sim_;
  HookSwitchRef enabled_ = std::make_shared<std::atomic<bool>>(true);
  std::jthread thread_;
};

TEST_F(HookThread, SwitchInstallsAndRemovesWithinASecondAndRemovalForgetsTheHeldKey) {
  int chords = 0;
  start_paste([&](std::optional<PasteChord> chord) {
    chords += chord ? 1 : 0;
    return true;
  });
  EXPECT_EQ(sim_.input().hook_count(), 1u);
  sim_.input().press(vk::kControl);
  EXPECT_EQ(sim_.input().press(vk::kV), KeyVerdict::Swallow);
  EXPECT_EQ(chords, 1);

  *enabled_ = false;
  sim_.advance(kHookTickMs);
  EXPECT_EQ(sim_.input().hook_count(), 0u);
  *enabled_ = true;
  sim_.advance(kHookTickMs);
  ASSERT_EQ(sim_.input().hook_count(), 1u);
  // V is still held on the keyboard, but the new hook starts clean: asked again.
  EXPECT_EQ(sim_.input().press(vk::kV), KeyVerdict::Swallow);
  EXPECT_EQ(chords, 2);
}

TEST_F(HookThread, FailedInstallationIsTriedAgainAtTheNextTick) {
  sim_.faults().fail_next("input.install_hook");
  start_paste([](std::optional<PasteChord>) { return false; });
  EXPECT_EQ(sim_.input().hook_count(), 0u);
  sim_.advance(kHookTickMs);
  EXPECT_EQ(sim_.input().hook_count(), 1u);
}

TEST_F(HookThread, CopyThreadReportsFreshCtrlC) {
  int copies = 0;
  thread_ = std::jthread([this, &copies](std::stop_token stop) {
    run_copy_hook_thread(sim_.input(), sim_.clock(), enabled_, [&copies] { ++copies; }, std::move(stop));
  });
  ASSERT_TRUE(sim_.clock().wait_for_sleepers(1));
  sim_.launch(R"(C:\Apps\notepad.exe)");
  sim_.input().chord({vk::kControl, vk::kC});
  EXPECT_EQ(copies, 1);
  *enabled_ = false;
  sim_.advance(kHookTickMs);
  sim_.input().chord({vk::kControl, vk::kC});
  EXPECT_EQ(copies, 1);
}

}  // namespace
}  // namespace kelo::desktop
