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

TEST(LinuxKeyHooksShared, AShortcutOnTheSameChordHearsWhatTheHooksPass) {
  Receiver receiver;
  ASSERT_TRUE(receiver.ok());
  auto opened = x11::KeyGrabs::open();
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<x11::KeyGrabs> grabs(std::move(*opened));
  std::atomic<int> shortcut_presses{0};
  const auto owner = grabs->add_owner([&](const Accelerator&, ShortcutState state, unsigned long) {
    if (state == ShortcutState::Pressed) ++shortcut_presses;
  });
  const Accelerator ctrl_shift_v = *parse_accelerator("Control+Shift+KeyV");
  ASSERT_TRUE(grabs->grab(owner, ctrl_shift_v, "Control+Shift+KeyV"));
  linux_desktop::LinuxInput input;
  input.set_key_grabs(grabs);
  std::atomic<bool> swallow{true};
  desktop::PasteHookFlags flags;
  auto hook = input.install_keyboard_hook(
      [&](const KeyEvent& e) {
        return desktop::paste_key_hook(e, input, flags, [&](std::optional<desktop::PasteChord>) { return swallow.load(); });
      },
      desktop::paste_hook_options());
  ASSERT_TRUE(hook) << hook.error().text;  // no refusal by our own shortcut grab

  Display* user = XOpenDisplay(nullptr);
  ASSERT_NE(user, nullptr);
  const auto chord = [&] {
    for (KeySym sym : {XK_Control_L, XK_Shift_L, XK_v}) XTestFakeKeyEvent(user, XKeysymToKeycode(user, sym), True, 0);
    for (KeySym sym : {XK_v, XK_Shift_L, XK_Control_L}) XTestFakeKeyEvent(user, XKeysymToKeycode(user, sym), False, 0);
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_z), True, 0);
    XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_z), False, 0);
    XSync(user, False);
  };
  chord();
  EXPECT_EQ(receiver.until("-z"),
            (std::vector<std::string>{"+Control_L", "+Shift_L", "-Shift_L", "-Control_L", "+z", "-z"}));
  EXPECT_EQ(shortcut_presses.load(), 0);
  swallow = false;
  chord();
  EXPECT_EQ(receiver.until("-z"),
            (std::vector<std::string>{"+Control_L", "+Shift_L", "-Shift_L", "-Control_L", "+z", "-z"}));
  // The shortcut hears it on the grab thread, in no set order with the window.
  for (int i = 0; i < 500 && shortcut_presses.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(shortcut_presses.load(), 1);
  hook.value().reset();
  EXPECT_TRUE(grabs->holds(owner, ctrl_shift_v));  // the shortcut keeps its grab
  XCloseDisplay(user);
}

}  // namespace
