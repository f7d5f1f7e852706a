// The program's keyboard hooks on a real X server: a window of another
// client has the focus and records what reaches it, a "user" connection
// types with XTest, and the hooks observe, swallow or pass.
#include <gtest/gtest.h>
// Xlib's macros must come after GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linux_input.hpp"
#include "paste/key_hooks.hpp"
#include "support/key_receiver.hpp"
#include "state/paste_chords.hpp"
#include "x11_errors.hpp"
#include "x11_key_grabs.hpp"

using namespace kelo::platform;
using namespace std::chrono_literals;
namespace desktop = kelo::desktop;

namespace {

using kelo::test::Receiver;

class LinuxKeyHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.ok());
    user_ = XOpenDisplay(nullptr);
    ASSERT_NE(user_, nullptr);
    x11::register_display(user_);
    install_paste_hook();
    copy_hook_ = input_.install_keyboard_hook(
        [this](const KeyEvent& e) {
          return desktop::copy_key_hook(e, input_, copy_flags_, [this] { record("copy"); });
        },
        {});
    ASSERT_TRUE(copy_hook_) << copy_hook_.error().text;
  }
  void TearDown() override {
    paste_hook_ = platform_error(ErrorKind::Failed, "removed");
    copy_hook_ = platform_error(ErrorKind::Failed, "removed");
    x11::unregister_display(user_);
    XCloseDisplay(user_);
  }

  void install_paste_hook() {
    paste_hook_ = input_.install_keyboard_hook(
        [this](const KeyEvent& e) {
          return desktop::paste_key_hook(e, input_, paste_flags_, [this](std::optional<desktop::PasteChord> chord) {
            record(chord ? std::string(desktop::paste_chord_name(*chord)) : "plain");
            if (chord && on_chord_) std::exchange(on_chord_, nullptr)();
            return chord && swallow_.load();
          });
        },
        desktop::paste_hook_options());
    ASSERT_TRUE(paste_hook_) << paste_hook_.error().text;
  }

  void record(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  // The callbacks heard so far, once at least `count` came (or after 3 s):
  // the hook thread hears the keys apart from the window.
  std::vector<std::string> calls(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (calls_.size() >= count || std::chrono::steady_clock::now() >= deadline) return std::exchange(calls_, {});
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  // The user types: "+Control_L +v -v -Control_L".
  void type(std::initializer_list<std::pair<char, KeySym>> steps) {
    for (const auto& [dir, sym] : steps) {
      XTestFakeKeyEvent(user_, XKeysymToKeycode(user_, sym), dir == '+' ? True : False, CurrentTime);
    }
    XSync(user_, False);
  }
  // Typed in the end of each case: everything before it has been handled.
  std::vector<std::string> received() {
    type({{'+', XK_z}, {'-', XK_z}});
    auto events = receiver_.until("-z");
    if (events.size() >= 2) events.resize(events.size() - 2);
    return events;
  }
  bool others_can_grab(KeySym sym, unsigned int modifiers) {
    const KeyCode code = XKeysymToKeycode(user_, sym);
    x11::ErrorTrap trap(user_);
    XGrabKey(user_, code, modifiers, DefaultRootWindow(user_), False, GrabModeAsync, GrabModeAsync);
    const bool ok = trap.sync() == 0;
    XUngrabKey(user_, code, modifiers, DefaultRootWindow(user_));
    XSync(user_, False);
    return ok;
  }

  using Steps = std::vector<std::string>;
  Receiver receiver_;
  linux_desktop::LinuxInput input_;
  Display* user_ = nullptr;
  std::atomic<bool> swallow_{true};
  std::function<void()> on_chord_;  // once, in the hook, before it answers
  desktop::PasteHookFlags paste_flags_;
  desktop::CopyHookFlags copy_flags_;
  Result<std::unique_ptr<KeyboardHook>> paste_hook_ = platform_error(ErrorKind::Failed, "none");
  Result<std::unique_ptr<KeyboardHook>> copy_hook_ = platform_error(ErrorKind::Failed, "none");
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST_F(LinuxKeyHooks, SwallowedChordNeverReachesTheWindowAndRepeatsAreSwallowedUnasked) {
  type({{'+', XK_Control_L}, {'+', XK_v}, {'+', XK_v}, {'-', XK_v}, {'-', XK_Control_L}});
  EXPECT_EQ(received(), (Steps{"+Control_L", "-Control_L"}));
  EXPECT_EQ(calls(2), (Steps{"ctrl_v", "plain"}));  // the z that ends the case is a plain key
  type({{'+', XK_Shift_L}, {'+', XK_Insert}, {'-', XK_Insert}, {'-', XK_Shift_L}});
  EXPECT_EQ(received(), (Steps{"+Shift_L", "-Shift_L"}));
  EXPECT_EQ(calls(2), (Steps{"shift_insert", "plain"}));
}

TEST_F(LinuxKeyHooks, PassedChordAndPlainKeysReachTheWindow) {
  swallow_ = false;
  type({{'+', XK_Control_L}, {'+', XK_Shift_L}, {'+', XK_v}, {'-', XK_v}, {'-', XK_Shift_L}, {'-', XK_Control_L}});
  EXPECT_EQ(received(), (Steps{"+Control_L", "+Shift_L", "+v", "-v", "-Shift_L", "-Control_L"}));
  EXPECT_EQ(calls(2), (Steps{"ctrl_shift_v", "plain"}));
  type({{'+', XK_a}, {'-', XK_a}, {'+', XK_Control_L}, {'+', XK_Insert}, {'-', XK_Insert}, {'-', XK_Control_L}});
  EXPECT_EQ(received(), (Steps{"+a", "-a", "+Control_L", "+Insert", "-Insert", "-Control_L"}));
  EXPECT_EQ(calls(2), (Steps{"plain", "plain"}));  // Ctrl+Insert is no chord and asks nothing
}

TEST_F(LinuxKeyHooks, OwnChordsPassUnaskedAndCtrlCIsReportedOnce) {
  desktop::send_paste_chord(input_, desktop::PasteChord::CtrlV);
  EXPECT_EQ(received(), (Steps{"+Control_L", "+v", "-v", "-Control_L"}));
  EXPECT_EQ(calls(1), (Steps{"plain"}));
  desktop::send_paste_chord(input_, desktop::PasteChord::ShiftInsert);
  EXPECT_EQ(received(), (Steps{"+Shift_L", "+Insert", "-Insert", "-Shift_L"}));
  EXPECT_EQ(calls(1), (Steps{"plain"}));
  type({{'+', XK_Control_L}, {'+', XK_c}, {'+', XK_c}, {'-', XK_c}, {'-', XK_Control_L}});
  (void)received();
  EXPECT_EQ(calls(2), (Steps{"copy", "plain"}));
}

// Until a swallowed key goes up the keyboard is ours: keys faked meanwhile
// would come back to us, so they wait for its release.
TEST_F(LinuxKeyHooks, KeysSentWhileASwallowedPressIsHeldWaitForItsRelease) {
  type({{'+', XK_Control_L}, {'+', XK_v}});
  EXPECT_EQ(calls(1), (Steps{"ctrl_v"}));
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    desktop::send_paste_chord(input_, desktop::PasteChord::ShiftInsert);
    sent = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(sent.load());
  type({{'-', XK_v}});
  sender.join();
  type({{'-', XK_Control_L}});
  // Ctrl goes up first: Shift+Insert is the chord, not Ctrl+Shift+Insert.
  EXPECT_EQ(received(), (Steps{"+Control_L", "-Control_L", "+Shift_L", "+Insert", "-Insert", "-Shift_L"}));
}

// The keyboard is ours from the moment a grab takes the press, before the
// hook has answered: a chord sent at once from a task the hook started (as
// the typed guard sends a harmless selection's chord again) waits too.
TEST_F(LinuxKeyHooks, KeysSentBeforeTheHookAnswersWaitForTheSwallowedKeysRelease) {
  std::atomic<bool> sent{false};
  std::thread sender;
  on_chord_ = [&] {
    sender = std::thread([&] {
      desktop::send_paste_chord(input_, desktop::PasteChord::ShiftInsert);
      sent = true;
    });
    std::this_thread::sleep_for(100ms);  // the answer comes after the keys were sent
  };
  type({{'+', XK_Control_L}, {'+', XK_v}});
  EXPECT_EQ(calls(1), (Steps{"ctrl_v"}));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(sent.load());
  type({{'-', XK_v}});
  ASSERT_TRUE(sender.joinable());
  sender.join();
  type({{'-', XK_Control_L}});
  EXPECT_EQ(received(), (Steps{"+Control_L", "-Control_L", "+Shift_L", "+Insert", "-Insert", "-Shift_L"}));
}

TEST_F(LinuxKeyHooks, GrabsLastOnlyWhileThePasteHookIsInstalled) {
  EXPECT_FALSE(others_can_grab(XK_v, ControlMask));
  EXPECT_FALSE(others_can_grab(XK_Insert, ShiftMask | LockMask));
  paste_hook_.value().reset();
  EXPECT_TRUE(others_can_grab(XK_v, ControlMask));
  EXPECT_TRUE(others_can_grab(XK_v, ControlMask | ShiftMask));
  EXPECT_TRUE(others_can_grab(XK_Insert, ShiftMask));
  type({{'+', XK_Control_L}, {'+', XK_v}, {'-', XK_v}, {'-', XK_Control_L}});
  EXPECT_EQ(received(), (Steps{"+Control_L", "+v", "-v", "-Control_L"}));
  EXPECT_TRUE(calls(0).empty());
  install_paste_hook();  // and back
  EXPECT_FALSE(others_can_grab(XK_v, ControlMask));
}

// The shell's key grabs, shared by a shortcut of its own and the paste hook.
class LinuxKeyHooksShared : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(receiver_.ok());
    auto opened = x11::KeyGrabs::open();
    ASSERT_TRUE(opened) << opened.error();
    grabs_ = std::shared_ptr<x11::KeyGrabs>(std::move(*opened));
    input_.set_key_grabs(grabs_);
    user_ = XOpenDisplay(nullptr);
    ASSERT_NE(user_, nullptr);
  }
  void TearDown() override {
    hook_ = platform_error(ErrorKind::Failed, "removed");
    if (user_) XCloseDisplay(user_);
  }

  // A shortcut that counts its presses; with `holds_keys` each press holds the keyboard.
  x11::KeyGrabs::Owner shortcut(std::string_view text, bool holds_keys) {
    const auto owner = grabs_->add_owner(
        [this](const Accelerator&, ShortcutState state, unsigned long) {
          if (state == ShortcutState::Pressed) ++shortcut_presses_;
        },
        holds_keys);
    EXPECT_TRUE(grabs_->grab(owner, *parse_accelerator(text), text));
    return owner;
  }
  void install_paste_hook(std::function<bool(std::optional<desktop::PasteChord>)> answer) {
    hook_ = input_.install_keyboard_hook(
        [this, answer = std::move(answer)](const KeyEvent& e) {
          return desktop::paste_key_hook(e, input_, flags_, answer);
        },
        desktop::paste_hook_options());
    ASSERT_TRUE(hook_) << hook_.error().text;  // no refusal by our own shortcut grab
  }
  void type(std::initializer_list<std::pair<char, KeySym>> steps) {
    for (const auto& [dir, sym] : steps) XTestFakeKeyEvent(user_, XKeysymToKeycode(user_, sym), dir == '+', 0);
    XSync(user_, False);
  }
  // Waits until the shortcut was pressed `count` times in all (3 s at most).
  int shortcut_presses(int count) {
    for (int i = 0; i < 300 && shortcut_presses_.load() < count; ++i) std::this_thread::sleep_for(10ms);
    return shortcut_presses_.load();
  }

  Receiver receiver_;
  std::shared_ptr<x11::KeyGrabs> grabs_;
  linux_desktop::LinuxInput input_;
  Display* user_ = nullptr;
  std::atomic<int> shortcut_presses_{0};
  desktop::PasteHookFlags flags_;
  Result<std::unique_ptr<KeyboardHook>> hook_ = platform_error(ErrorKind::Failed, "none");
};

TEST_F(LinuxKeyHooksShared, AShortcutOnTheSameChordHearsWhatTheHooksPass) {
  const auto owner = shortcut("Control+Shift+KeyV", false);
  std::atomic<bool> swallow{true};
  install_paste_hook([&](std::optional<desktop::PasteChord>) { return swallow.load(); });
  const auto chord = [&] {
    type({{'+', XK_Control_L}, {'+', XK_Shift_L}, {'+', XK_v}, {'-', XK_v}, {'-', XK_Shift_L}, {'-', XK_Control_L},
          {'+', XK_z}, {'-', XK_z}});
  };
  chord();
  EXPECT_EQ(receiver_.until("-z"),
            (std::vector<std::string>{"+Control_L", "+Shift_L", "-Shift_L", "-Control_L", "+z", "-z"}));
  EXPECT_EQ(shortcut_presses_.load(), 0);
  swallow = false;
  chord();
  EXPECT_EQ(receiver_.until("-z"),
            (std::vector<std::string>{"+Control_L", "+Shift_L", "-Shift_L", "-Control_L", "+z", "-z"}));
  // The shortcut hears it on the grab thread, in no set order with the window.
  EXPECT_EQ(shortcut_presses(1), 1);
  hook_.value().reset();
  EXPECT_TRUE(grabs_->holds(owner, *parse_accelerator("Control+Shift+KeyV")));  // the shortcut keeps its grab
}

// A hotkey whose press holds the keyboard, typed so fast that every key is
// up before the hold ends: the modifiers' releases come while the keyboard
// is ours, and no modifier may stay down for the hooks afterwards (Alt left
// down would make every Ctrl+Shift+V pass unguarded).
TEST_F(LinuxKeyHooksShared, AHotkeyReleasedWhileTheKeyboardIsHeldLeavesNoModifierDown) {
  (void)shortcut("Control+Alt+KeyV", true);
  std::mutex mutex;
  std::vector<std::string> heard;
  install_paste_hook([&](std::optional<desktop::PasteChord> chord) {
    std::lock_guard lock(mutex);
    heard.push_back(chord ? std::string(desktop::paste_chord_name(*chord)) : "plain");
    return chord.has_value();
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    type({{'+', XK_Control_L}, {'+', XK_Alt_L}, {'+', XK_v}, {'-', XK_v}, {'-', XK_Alt_L}, {'-', XK_Control_L}});
    ASSERT_EQ(shortcut_presses(round + 1), round + 1);
    (void)grabs_->release_held_keys(false);  // as once the hotkey's window has the focus

    type({{'+', XK_Control_L}, {'+', XK_Shift_L}, {'+', XK_v}, {'-', XK_v}, {'-', XK_Shift_L}, {'-', XK_Control_L},
          {'+', XK_z}, {'-', XK_z}});
    // The window had the hotkey's modifiers go down, never their releases (the keyboard was ours).
    const std::vector<std::string> got = receiver_.until("-z");
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(got.end() - 6, got.end()),
              (std::vector<std::string>{"+Control_L", "+Shift_L", "-Shift_L", "-Control_L", "+z", "-z"}));
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(mutex);
        if (heard.size() >= 2) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::exchange(heard, {}), (std::vector<std::string>{"ctrl_shift_v", "plain"}));
  }
}

}  // namespace
