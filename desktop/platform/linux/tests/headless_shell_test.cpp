// The windowless shell: jobs run on the thread that runs the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "headless_shell.hpp"
#include "kelo/platform/accelerator.hpp"
#include "linux_input.hpp"

using namespace kelo::platform;
using namespace kelo::platform::linux_desktop;

TEST(HeadlessShell, RunsPostedJobsOnItsLoopUntilExit) {
  std::vector<std::string> events;
  HeadlessShell shell([&](std::string_view event, std::string_view payload) {
    events.push_back(std::string(event) + " " + std::string(payload));
  });
  std::atomic<bool> ran_on_main{false};
  std::thread worker([&] {
    EXPECT_FALSE(shell.on_main_thread());
    shell.post_to_main([&] {
      ran_on_main = shell.on_main_thread();
      ASSERT_TRUE(shell.emit("kelo://changed", "null"));
      shell.exit(3);
    });
  });
  EXPECT_EQ(shell.run(), 3);
  worker.join();
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(events, std::vector<std::string>{"kelo://changed null"});
  EXPECT_FALSE(shell.post_to_main([] {}));  // after exit nothing more runs
  EXPECT_EQ(shell.show("popup").error().kind, ErrorKind::Unsupported);
}

TEST(LinuxInput, HooksOpenKeyGrabsOfTheirOwnWithoutAShell) {
  LinuxInput input;
  auto hook = input.install_keyboard_hook([](const KeyEvent&) { return KeyVerdict::Pass; }, {});
  ASSERT_TRUE(hook) << hook.error().text;
  hook->reset();
  // A chord X has no key for is refused, and nothing stays installed.
  auto refused = input.install_keyboard_hook([](const KeyEvent&) { return KeyVerdict::Pass; },
                                             {.may_swallow = {{vk::kEscape, Accelerator::kControl}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::InvalidData);
}

TEST(LinuxInput, RightsAreWhatTheXServerOffers) {
  // Xvfb offers XTEST and XInput 2.2 or later, as every Xorg does.
  LinuxInput input;
  EXPECT_EQ(input.rights(), (InputRights{.paste = true, .keys = true}));

  // No display to ask: nothing is granted, and no key is sent.
  const std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  LinuxInput without;
  EXPECT_EQ(without.rights(), InputRights{});
  const KeyInput key{.key = vk::kShift, .down = true};
  EXPECT_EQ(without.send_keys({&key, 1}), 0u);
  ::setenv("DISPLAY", display.c_str(), 1);
}
