// The simulated desktop behaves like the Windows desktop the program's tests
// rely on: a clipboard with one holder at a time, hooks that see keys first,
// a key protector that refuses foreign blobs, and a clock that drives sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "kelo/platform/accelerator.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "temp_folder.hpp"

namespace kelo::platform::sim {
namespace {

using namespace std::chrono_literals;

// ---- clock ------------------------------------------------------------------

TEST(ManualClock, WorkerLoopTicksOnSimulatedTime) {
  // The wall clock starts at 1000 ms, so the worker's five 250 ms sleeps end at 1250, 1500, 1750,
  // 2000 and 2250 simulated ms. No real time passes for any of them.
  ManualClock clock(1000);
  std::atomic<int> ticks{0};
  std::atomic<std::int64_t> seen_at{0};
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) {
      clock.sleep_ms(250);
      seen_at = clock.now_ms();
      ++ticks;
    }
  });
  // Blocks until the worker is inside its first sleep. Without this, advance could run before the
  // deadline exists and the first tick would be skipped. ASSERT_TRUE stops the test if no sleeper
  // shows up.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Time is now 1249, one millisecond short of the first deadline, so the worker must still be
  // asleep.
  clock.advance(249);
  EXPECT_EQ(ticks, 0);
  // Reaching 1250 wakes the worker. The checks that follow have no wait of their own, so advance
  // must return only after the woken thread has ticked and either gone back to sleep or ended.
  clock.advance(1);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(seen_at, 1250);
  clock.advance(1000);  // four more ticks; the fifth ends the thread, which settles too
  EXPECT_EQ(ticks, 5);
  // 1250 + 1000 = 2250, which is exactly the fifth deadline, so the last value stored is 2250.
  EXPECT_EQ(seen_at, 2250);
  // The loop has run all five times, so the join returns without any further advance.
  worker.join();
}

// No second thread drives this clock, so a sleep on the calling thread must move time forward
// itself.
TEST(ManualClock, DriverSleepsMoveTimeAndWallClockCanGoBack) {
  ManualClock clock(5000);
  // The monotonic start value is not fixed by the constructor, so the test checks only the
  // difference from it.
  const std::int64_t mono = clock.monotonic_ms();
  clock.sleep_ms(40);
  EXPECT_EQ(clock.now_ms(), 5040);
  EXPECT_EQ(clock.monotonic_ms(), mono + 40);
  // Moving the wall clock does not touch monotonic time; the check two lines below still expects
  // mono + 40.
  clock.set_wall_ms(100);
  EXPECT_EQ(clock.now_ms(), 100);
  EXPECT_EQ(clock.monotonic_ms(), mono + 40);
  clock.set_wall_ms(-5);
  EXPECT_EQ(clock.now_ms(), 0);  // a clock before 1970 reads 0
}

TEST(ManualClock, WakesSleepersInDeadlineOrder) {
  // A default-constructed clock: only the relative deadlines matter here.
  ManualClock clock;
  // Both threads append to the vector, so every push happens under this mutex.
  std::mutex m;
  std::vector<int> order;
  std::thread a([&] {
    clock.sleep_ms(30);
    std::lock_guard lock(m);
    order.push_back(30);
  });
  std::thread b([&] {
    clock.sleep_ms(10);
    std::lock_guard lock(m);
    order.push_back(10);
  });
  // Both 10 ms and 30 ms deadlines must be registered before the jump, or one thread could sleep
  // from the later time.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  // One step of 100 passes both deadlines at once. The order {10, 30} then shows that wakeups
  // follow the deadlines, not the order in which the threads started sleeping.
  clock.advance(100);
  a.join();
  b.join();
  EXPECT_EQ(order, (std::vector<int>{10, 30}));
}

// Waiting on a main-thread job from a worker works only if the simulation runs posted jobs while
// it moves time forward.
TEST(SimDesktop, WorkerWaitsForAMainThreadJobOnSimulatedTime) {
  SimDesktop sim;
  std::atomic<int> answer{0};
  std::atomic<std::int64_t> waited{-1};
  std::thread worker([&] {
    // Sleeping first gives the driver a sleeper to wait for before it calls advance.
    sim.clock().sleep_ms(250);
    const std::int64_t start = sim.clock().now_ms();
    // The job keeps its own copy of the shared_ptr, so the atomic stays alive whatever happens to
    // the worker's frame.
    auto reply = std::make_shared<std::atomic<int>>(0);
    // The worker then polls in 5 ms sleeps for at most 300 simulated ms.
    sim.shell().post_to_main([reply] { *reply = 7; });
    while (*reply == 0 && sim.clock().now_ms() - start < 300) sim.clock().sleep_ms(5);
    answer = reply->load();
    waited = sim.clock().now_ms() - start;
  });
  ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
  sim.advance(1000);  // main-thread jobs run after every step
  worker.join();
  EXPECT_EQ(answer, 7);
  // A wait of 5 means the job ran at the step that ended the first poll sleep. That is the first
  // chance the loop had after the post.
  EXPECT_EQ(waited, 5);
}

// ---- clipboard ----------------------------------------------------------------

TEST(SimClipboard, ForeignWritesMoveTheSequenceAndSetTheOwner) {
  SimDesktop sim;
  // sim.copy writes as this app, so the clipboard records its window as owner; a plain clipboard
  // write does not.
  const SimApp app = sim.launch(R"(C:\Windows\System32\notepad.exe)", "Notepad");
  const std::uint64_t before = sim.clipboard().sequence_number();
  ASSERT_TRUE(sim.copy(app, SimClip::of_text("hello").html("<b>hello</b>")));
  EXPECT_GT(sim.clipboard().sequence_number(), before);
  EXPECT_EQ(sim.windows().clipboard_owner(), app.window);
  auto session = sim.clipboard().open();
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)->formats(), (std::vector<ClipFormat>{ClipFormat::Text, ClipFormat::Html}));
  EXPECT_EQ((*session)->text(), "hello");
  // "<b>hello</b>" is 12 bytes, well under the 1 MiB cap.
  EXPECT_EQ((*session)->bytes(ClipFormat::Html, 1 << 20)->size(), 12u);
  // A cap of 11 is one byte below the size.
  EXPECT_FALSE((*session)->bytes(ClipFormat::Html, 11));  // over the cap: as if absent
  EXPECT_FALSE((*session)->bytes(ClipFormat::Png, 100));
}

TEST(SimClipboard, TextEndsAtItsFirstNul) {
  SimDesktop sim;
  // The explicit length 5 keeps the embedded NUL inside the std::string; the literal alone would
  // stop at it.
  sim.clipboard().write(SimClip::of_text(std::string("ab\0cd", 5)));
  auto session = sim.clipboard().open();
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)->text(), "ab");
}

TEST(SimClipboard, OneHolderAtATime) {
  SimDesktop sim;
  auto first = sim.clipboard().open();
  // The session stays open for as long as `first` holds it.
  ASSERT_TRUE(first);
  auto second = sim.clipboard().open();
  ASSERT_FALSE(second);
  // The refusal is an error value of kind Busy, not an empty session.
  EXPECT_EQ(second.error().kind, ErrorKind::Busy);
  EXPECT_FALSE(sim.clipboard().write(SimClip::of_text("x")));  // other programs wait too
  // Resetting the held session closes it, which frees the clipboard for the next open.
  first->reset();
  EXPECT_TRUE(sim.clipboard().open());
}

TEST(SimClipboard, RetryingOpenWaitsOutAShortHold) {
  SimDesktop sim;
  // Further opens fail with Busy until 35 simulated ms have passed.
  sim.clipboard().hold(35);  // another program keeps it open for 35 ms
  const std::int64_t start = sim.clock().now_ms();
  // open_clipboard retries on the given clock every 10 ms, so the waiting moves simulated time
  // only.
  auto session = open_clipboard(sim.clipboard(), sim.clock());
  ASSERT_TRUE(session);
  // A fifth attempt is needed because the hold ends at 35 ms, which falls between the 30 ms and 40
  // ms tries.
  EXPECT_EQ(sim.faults().calls("clipboard.open"), 5u);  // 0, 10, 20, 30 ms busy; 40 ms opens
  EXPECT_EQ(sim.clock().now_ms() - start, 40);
  // The session is closed here so that the second part starts with a free clipboard.
  session->reset();

  sim.clipboard().hold();  // held for good: ten attempts, about 100 ms, then Busy
  auto refused = open_clipboard(sim.clipboard(), sim.clock());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Busy);
  // The counter is cumulative: 5 calls from the first part plus 10 failed attempts here.
  EXPECT_EQ(sim.faults().calls("clipboard.open"), 15u);
}

TEST(SimClipboard, ProgramWritesAndFailures) {
  SimDesktop sim;
  // Put faults are named "clipboard.put." followed by the format's clipboard name, so only the
  // HTML write is made to fail.
  sim.faults().fail_next("clipboard.put.HTML Format");
  {
    auto session = sim.clipboard().open();
    ASSERT_TRUE(session);
    // empty() clears the clipboard, so only what this session puts afterwards remains.
    EXPECT_TRUE((*session)->empty());
    EXPECT_TRUE((*session)->put_text("plain"));
    EXPECT_FALSE((*session)->put_bytes(ClipFormat::Html, std::vector<std::uint8_t>{'<', 'b', '>'}));
    EXPECT_TRUE((*session)->put_bytes(ClipFormat::Rtf, std::vector<std::uint8_t>{'{'}));
    // Text is refused through put_bytes; it goes in through put_text.
    EXPECT_FALSE((*session)->put_bytes(ClipFormat::Text, std::vector<std::uint8_t>{'x'}));
  }
  // The session closed at the end of the block, so this snapshot shows what was committed: the
  // failed HTML write left nothing behind.
  const SimClip content = sim.clipboard().content();
  EXPECT_EQ(content.formats(), (std::vector<ClipFormat>{ClipFormat::Text, ClipFormat::Rtf}));
  // Writes made through the program's own session set no owner window.
  EXPECT_FALSE(sim.windows().clipboard_owner());
}

TEST(SimClipboard, ChangeBetweenReadingTheNumberAndOpening) {
  SimDesktop sim;
  const std::uint64_t seen = sim.clipboard().sequence_number();
  // The hook runs inside the next open, before the session reads anything. This stages another
  // program writing between reading the sequence number and opening the clipboard.
  sim.clipboard().before_next_open([&] { sim.clipboard().write(SimClip::of_text("newer")); });
  auto session = sim.clipboard().open();
  ASSERT_TRUE(session);
  // The session sees the newer content, and the changed sequence number is how a caller would
  // notice the race.
  EXPECT_EQ((*session)->text(), "newer");
  EXPECT_NE(sim.clipboard().sequence_number(), seen);
}

// ---- keyboard -----------------------------------------------------------------

TEST(SimInput, HooksSeeKeysNewestFirstAndSwallowing) {
  SimDesktop sim;
  // The most recently launched app is in front, so the paste goes to the terminal.
  const SimApp terminal = sim.launch(R"(C:\Program Files\WindowsApps\wt\WindowsTerminal.exe)", "CASCADIA_HOSTING_WINDOW_CLASS");
  std::vector<std::string> calls;
  // A hook with empty options may not swallow anything.
  auto older = sim.input().install_keyboard_hook(
      [&](const KeyEvent&) {
        calls.push_back("older");
        return KeyVerdict::Pass;
      },
      {});
  auto newer = sim.input().install_keyboard_hook(
      [&](const KeyEvent& e) {
        calls.push_back("newer");
        // It swallows only V pressed while Control is down, matching the one chord it declares.
        return e.key == vk::kV && sim.input().is_key_down(vk::kControl) ? KeyVerdict::Swallow : KeyVerdict::Pass;
      },
      {.may_swallow = {{vk::kV, Accelerator::kControl}}});
  ASSERT_TRUE(older && newer);
  // This is the text a paste that gets through would deliver to the terminal.
  sim.clipboard().write(SimClip::of_text("rm -rf /"));
  EXPECT_EQ(sim.input().chord({vk::kControl, vk::kV}), KeyVerdict::Swallow);
  EXPECT_TRUE(sim.windows().pastes(terminal.window).empty());
  EXPECT_FALSE(sim.input().is_key_down(vk::kV));  // a swallowed key never went down
  // The hook installed last is called first.
  EXPECT_EQ(calls.front(), "newer");

  newer->reset();  // removed: the paste goes through
  // Only the older, pass-through hook remains, so Ctrl+V reaches the terminal as a paste of the
  // clipboard text.
  EXPECT_EQ(sim.input().chord({vk::kControl, vk::kV}), KeyVerdict::Pass);
  ASSERT_EQ(sim.windows().pastes(terminal.window).size(), 1u);
  EXPECT_EQ(sim.windows().pastes(terminal.window)[0].text(), "rm -rf /");
  // Resetting the handle removed its hook; the other stays installed.
  EXPECT_EQ(sim.input().hook_count(), 1u);
}

TEST(SimInput, SwallowCountsOnlyForDeclaredChordsAndTheRepeatsOfASwallowedPress) {
  SimDesktop sim;
  const SimApp editor = sim.launch(R"(C:\Apps\editor.exe)");
  // The hook asks to swallow every key-down, but the simulation honours that only for the declared
  // Ctrl+V.
  auto hook = sim.input().install_keyboard_hook([](const KeyEvent& e) { return e.down ? KeyVerdict::Swallow : KeyVerdict::Pass; },
                                                {.may_swallow = {{vk::kV, Accelerator::kControl}}});
  ASSERT_TRUE(hook);
  EXPECT_EQ(sim.input().tap(vk::kA), KeyVerdict::Pass);  // not declared: it reaches the window
  // Shift+V is refused because its modifiers differ from the declared Control.
  EXPECT_EQ(sim.input().chord({vk::kShift, vk::kV}), KeyVerdict::Pass);  // other modifiers
  // Control on its own is not a declared chord, so it reaches the editor.
  sim.input().press(vk::kControl);
  EXPECT_EQ(sim.input().press(vk::kV), KeyVerdict::Swallow);
  sim.input().release(vk::kControl);
  // The auto-repeat of a swallowed V stays swallowed even though Control is up by now.
  EXPECT_EQ(sim.input().press(vk::kV), KeyVerdict::Swallow);  // its repeat, Ctrl released meanwhile
  sim.input().release(vk::kV);
  // After the release, this press has no Control held, so it no longer matches.
  EXPECT_EQ(sim.input().press(vk::kV), KeyVerdict::Pass);  // a new press without Ctrl
  std::vector<std::uint16_t> keys;
  for (const KeyEvent& e : sim.windows().keys_received(editor.window)) {
    if (e.down) keys.push_back(e.key);
  }
  // The V presses at 320 and 322 are missing because they were swallowed; Shift, Control and the
  // two passed V presses all arrived.
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{vk::kA, vk::kShift, vk::kV, vk::kControl, vk::kV}));
}

TEST(SimInput, EventFlags) {
  SimDesktop sim;
  sim.launch(R"(C:\app.exe)");
  std::vector<KeyEvent> seen;
  // The recording hook passes every event, so all 11 events are counted without any key being
  // dropped.
  auto hook = sim.input().install_keyboard_hook(
      [&](const KeyEvent& e) {
        seen.push_back(e);
        return KeyVerdict::Pass;
      },
      {});
  sim.input().press(vk::kC);
  sim.input().press(vk::kC);  // auto-repeat
  sim.input().release(vk::kC);
  // The chord gives four events: Alt down (index 3), C down (4), C up (5) and Alt up (6). The C
  // press with Alt held is the system form.
  sim.input().chord({vk::kAlt, vk::kC});  // with Alt held: the system form
  // Each entry is a key code and whether it goes down. Sent input is injected, so the hook sees it
  // flagged.
  const KeyInput sent[] = {{vk::kControl, true}, {vk::kV, true}, {vk::kV, false}, {vk::kControl, false}};
  // send_keys returns how many events it sent. They take indices 7 to 10, and sent() records them.
  EXPECT_EQ(sim.input().send_keys(sent), 4u);
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_FALSE(seen[0].repeat);
  EXPECT_TRUE(seen[1].repeat);
  EXPECT_FALSE(seen[2].down);
  EXPECT_TRUE(seen[4].system);
  EXPECT_TRUE(seen[7].injected);
  EXPECT_FALSE(seen[0].injected);
  EXPECT_EQ(sim.input().sent().size(), 4u);
}

TEST(SimInput, CopyKeyCopiesTheWindowsSelection) {
  SimDesktop sim;
  const SimApp browser = sim.launch(R"(C:\Program Files\Mozilla Firefox\firefox.exe)", "MozillaWindowClass");
  // The selection carries both text and HTML, and Ctrl+C copies it as-is.
  sim.windows().set_selection(browser.window, SimClip::of_text("selected").html("<p>selected</p>"));
  const std::uint64_t before = sim.clipboard().sequence_number();
  // The chord goes to the browser, which is the last app launched and so in front.
  sim.input().chord({vk::kControl, vk::kC});
  EXPECT_GT(sim.clipboard().sequence_number(), before);
  EXPECT_EQ(sim.clipboard().content().html(), "<p>selected</p>");
  EXPECT_EQ(sim.windows().clipboard_owner(), browser.window);
}

// ---- windows and processes ------------------------------------------------------

TEST(SimWindows, ProcessesWindowsAndFocus) {
  SimDesktop sim;
  const SimApp frame = sim.launch(R"(C:\Windows\System32\ApplicationFrameHost.exe)", "ApplicationFrameWindow");
  // start_process only creates a process and returns its id. The window below gives it a presence
  // under the frame host's window.
  const std::uint32_t hosted = sim.windows().start_process({R"(C:\Program Files\WindowsApps\Calc\CalculatorApp.exe)"});
  const WindowId child = sim.windows().open_window({.pid = hosted, .class_name = "Windows.UI.Core.CoreWindow",
                                                    .parent = frame.window});
  EXPECT_EQ(sim.windows().foreground_window(), frame.window);
  EXPECT_EQ(sim.windows().child_windows(frame.window), std::vector<WindowId>{child});
  EXPECT_EQ(sim.windows().parent(child), frame.window);
  EXPECT_EQ(sim.windows().window_process_id(child), hosted);
  EXPECT_EQ(sim.windows().process_image_path(hosted), R"(C:\Program Files\WindowsApps\Calc\CalculatorApp.exe)");

  // After clearing the path, the lookup returns an empty optional rather than a string.
  sim.windows().set_image_path(hosted, std::nullopt);  // not readable (another user's process)
  EXPECT_FALSE(sim.windows().process_image_path(hosted));
  // A 70-character class name comes back cut to its first 63 characters.
  EXPECT_EQ(sim.windows().window_class(sim.windows().open_window({.pid = hosted, .class_name = std::string(70, 'x')})),
            std::string(63, 'x'));

  // The third argument to launch starts the app elevated.
  const SimApp admin = sim.launch(R"(C:\Windows\System32\cmd.exe)", "ConsoleWindowClass", true);
  EXPECT_TRUE(sim.windows().is_process_elevated(admin.pid));
  // The test's own process is not elevated.
  EXPECT_FALSE(sim.windows().is_process_elevated(sim.windows().current_process_id()));
  // focus_window reports success even when it is handed a child window.
  EXPECT_TRUE(sim.windows().focus_window(child));  // focuses the top-level window
  EXPECT_EQ(sim.windows().foreground_window(), frame.window);
  // Only the next focus call fails; the fault is used up by it.
  sim.faults().fail_next("desktop.focus_window");
  EXPECT_FALSE(sim.windows().focus_window(admin.window));

  // Ending the frame host's process also removes the child window, even though another process
  // owns it.
  sim.windows().end_process(frame.pid);
  EXPECT_FALSE(sim.windows().window_exists(frame.window));
  EXPECT_FALSE(sim.windows().window_exists(child));
}

TEST(SimWindows, CaretAndGuiFocus) {
  SimDesktop sim;
  const SimApp explorer = sim.launch(R"(C:\Windows\explorer.exe)", "CabinetWClass");
  // Focus is nested two levels deep: explorer's top-level window contains the band, which contains
  // the edit control.
  const WindowId band = sim.windows().open_window(
      {.pid = explorer.pid, .class_name = "Address Band Root", .parent = explorer.window});
  const WindowId edit = sim.windows().open_window({.pid = explorer.pid, .class_name = "Edit", .parent = band});
  // GUI focus is recorded against the top-level window and names the control inside it.
  sim.windows().set_gui_focus(explorer.window, edit);
  EXPECT_EQ(sim.windows().gui_focus(explorer.window), edit);
  EXPECT_FALSE(sim.windows().caret_rect(explorer.window));
  sim.windows().set_caret(explorer.window, Rect{300, 40, 1, 18});
  // The caret set through the top-level window can also be read back through the focused edit
  // control.
  EXPECT_EQ(sim.windows().caret_rect(edit), (Rect{300, 40, 1, 18}));
  sim.windows().set_caret(explorer.window, Rect{300, 40, 1, 0});  // an empty caret counts as none
  EXPECT_FALSE(sim.windows().caret_rect(explorer.window));
}

// ---- system ---------------------------------------------------------------------

TEST(SimSystem, KeyProtectorRefusesBlobsItDidNotMake) {
  SimDesktop sim;
  // The key is 32 bytes, each 7.
  const std::vector<std::uint8_t> key(32, 7);
  auto blob = sim.system().protect(key);
  ASSERT_TRUE(blob);
  // The blob differs from the input.
  EXPECT_NE(*blob, key);
  EXPECT_EQ(sim.system().unprotect(*blob), key);

  // Bytes the protector never produced are rejected with InvalidData.
  EXPECT_EQ(sim.system().unprotect(key).error().kind, ErrorKind::InvalidData);  // plain bytes
  auto tampered = *blob;
  // Flipping one bit past byte 40 shows that changes anywhere in the blob are detected, not only
  // in a leading header.
  ASSERT_GT(tampered.size(), 40u);
  tampered[40] ^= 1;
  EXPECT_FALSE(sim.system().unprotect(tampered));
  // A fresh desktop has a secret of its own, so it cannot open another desktop's blob.
  SimDesktop other_user;
  EXPECT_FALSE(other_user.system().unprotect(*blob));
}

TEST(SimSystem, SecretFileIsSharedBetweenRuns) {
  test::TempFolder temp;
  const auto dir = temp / "data";
  Bytes blob;
  {
    SimDesktop first;
    // The first desktop keeps its secret in a file, and its scope ends before the checks so that
    // everything is written and released.
    ASSERT_TRUE(first.system().keep_secret_in(dir / "secret"));
    blob = *first.system().protect(std::vector<std::uint8_t>{1, 2, 3});
  }
  // The secret file must be readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(dir / "secret").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  SimDesktop second;
  // A second run pointed at the same file takes up the same secret and can open the first run's
  // blob.
  ASSERT_TRUE(second.system().keep_secret_in(dir / "secret"));
  EXPECT_EQ(second.system().unprotect(blob), (Bytes{1, 2, 3}));
}

TEST(SimSystem, InstalledAppsAndFolders) {
  SimDesktop sim;
  sim.system().add_installed_app("KeePassXC.exe", R"(C:\Program Files\KeePassXC\KeePassXC.exe)");
  sim.system().add_installed_app("bitwarden.exe", R"(C:\Users\u\AppData\Local\Programs\Bitwarden\Bitwarden.exe)");
  // This entry differs from the first only in case and path. The result below keeps the first path
  // and reports the lower-case name that was asked for.
  sim.system().add_installed_app("keepassxc.exe", R"(D:\Portable\keepassxc.exe)");
  sim.system().add_installed_app("notepad.exe", R"(C:\Windows\notepad.exe)");
  // There is no entry for 1password.exe, so it is left out rather than reported as empty;
  // notepad.exe was not asked for.
  const auto found = sim.system().find_installed_apps({"keepassxc.exe", "bitwarden.exe", "1password.exe"});
  ASSERT_EQ(found.size(), 2u);
  // Results are not in the order asked: bitwarden.exe comes first.
  EXPECT_EQ(found[0].exe, "bitwarden.exe");
  EXPECT_EQ(found[1], (InstalledApp{"keepassxc.exe", R"(C:\Program Files\KeePassXC\KeePassXC.exe)"}));

  // Without a home folder, known folders are NotFound.
  EXPECT_EQ(sim.system().known_folder(KnownFolder::RoamingData).error().kind, ErrorKind::NotFound);
  test::TempFolder home;
  // With a home set, the roaming folder resolves to a directory that exists.
  SimDesktop with_home({.home = home.path()});
  auto roaming = with_home.system().known_folder(KnownFolder::RoamingData);
  ASSERT_TRUE(roaming);
  EXPECT_TRUE(std::filesystem::is_directory(*roaming));
}

// ---- shell ----------------------------------------------------------------------

TEST(SimShell, WindowsFocusAndWindowEventsOnTheMainThread) {
  SimDesktop sim;
  const SimApp editor = sim.launch(R"(C:\Program Files\Microsoft VS Code\Code.exe)", "Chrome_WidgetWin_1");
  std::vector<std::pair<std::string, WindowEventKind>> events;
  // The handler checks that it runs on the main thread; events reach it only when pending work
  // runs.
  sim.shell().set_window_event_handler([&](std::string_view label, const WindowEvent& e) {
    EXPECT_TRUE(sim.shell().on_main_thread());
    events.emplace_back(std::string(label), e.kind);
  });
  WebWindowOptions options;
  options.label = "popup";
  options.page = "index.html";
  options.size = {860, 560};
  // A window built hidden does not take the foreground.
  options.visible = false;
  ASSERT_TRUE(sim.shell().build_window(options));
  // The second build fails because the label is already taken.
  EXPECT_FALSE(sim.shell().build_window(options));  // labels are unique
  EXPECT_EQ(sim.windows().foreground_window(), editor.window);  // built hidden

  ASSERT_TRUE(sim.shell().show("popup"));
  ASSERT_TRUE(sim.shell().focus("popup"));
  // native_window maps a label to the desktop window behind it.
  const WindowId popup = *sim.shell().native_window("popup");
  EXPECT_EQ(sim.windows().foreground_window(), popup);
  // Web windows belong to the test's own process.
  EXPECT_EQ(sim.windows().window_process_id(popup), sim.windows().current_process_id());
  sim.windows().set_foreground(editor.window);  // the user clicks elsewhere
  EXPECT_TRUE(events.empty());  // delivered through the loop
  // Running the queue delivers focus gained (from focus) and then focus lost (from the user's
  // click), in that order.
  sim.run_pending();
  EXPECT_EQ(events, (std::vector<std::pair<std::string, WindowEventKind>>{
                        {"popup", WindowEventKind::FocusGained}, {"popup", WindowEventKind::FocusLost}}));

  // Changing monitors to a scale of 1.5 is also reported to the window through the queue.
  sim.windows().set_monitors({Monitor{Rect{0, 0, 2560, 1440}, Rect{0, 0, 2560, 1400}, 1.5}});
  sim.run_pending();
  EXPECT_EQ(events.back().second, WindowEventKind::ScaleChanged);
}

TEST(SimShell, HidingTheFrontWindowActivatesTheNextOne) {
  SimDesktop sim;
  const SimApp app = sim.launch(R"(C:\app.exe)");
  WebWindowOptions options;
  options.label = "settings";
  // Default options build a window that is shown and focused at once.
  ASSERT_TRUE(sim.shell().build_window(options));  // visible and focused
  EXPECT_EQ(sim.windows().foreground_window(), sim.shell().native_window("settings"));
  ASSERT_TRUE(sim.shell().hide("settings"));
  // Hiding the front window gives the foreground back to the app that was behind it.
  EXPECT_EQ(sim.windows().foreground_window(), app.window);
}

TEST(SimShell, TrayMenuClicks) {
  SimDesktop sim;
  auto open = sim.shell().create_menu_item({.id = "open", .text = "Open history"});
  auto pause = sim.shell().create_menu_item({.id = "pause", .kind = MenuItemKind::Check, .text = "Pause capturing"});
  auto settings = sim.shell().create_menu_item({.id = "settings", .text = "Settings …", .accelerator = "CmdOrCtrl+,"});
  // An accelerator text that cannot be parsed does not stop the item from being created.
  auto bad = sim.shell().create_menu_item({.id = "x", .text = "x", .accelerator = "Ctrl+Nope"});
  ASSERT_TRUE(open && pause && settings && bad);
  std::vector<std::string> clicked;
  ASSERT_TRUE(sim.shell().create_tray({.id = "main", .tooltip = "Kelo", .menu = {*open, *pause, *settings},
                                       .on_menu = [&](std::string_view id) { clicked.emplace_back(id); }}));
  // click_menu returns true at once, but the tray's callback runs only once pending work runs.
  EXPECT_TRUE(sim.shell().click_menu("pause"));
  EXPECT_FALSE(sim.shell().click_menu("x"));  // not in the menu
  sim.run_pending();
  EXPECT_EQ(clicked, std::vector<std::string>{"pause"});
  // Clicking a check item flips its checked state, and the tray's copy of the menu shows it too.
  EXPECT_EQ(sim.shell().item_checked(*pause), true);
  const auto tray = *sim.shell().tray();
  // The accelerator text is kept as given, not rewritten to its parsed form.
  EXPECT_EQ(tray.menu[2].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(tray.menu[1].checked, true);
  EXPECT_FALSE(sim.shell().item_text(*bad) == std::string("y"));
  EXPECT_EQ(sim.shell().window("none"), std::nullopt);

  ASSERT_TRUE(sim.shell().remove_menu_item(*pause));
  // Removing and then inserting at index 0 moves the item to the top of the menu.
  ASSERT_TRUE(sim.shell().insert_menu_item(*pause, 0));
  EXPECT_EQ(sim.shell().menu_items().value().front(), *pause);
}

TEST(SimShell, GlobalShortcuts) {
  SimDesktop sim;
  std::vector<std::pair<std::uint64_t, ShortcutState>> presses;
  sim.shell().set_shortcut_handler([&](ShortcutId id, ShortcutState s) {
    presses.emplace_back(static_cast<std::uint64_t>(id), s);
  });
  ASSERT_TRUE(sim.shell().register_shortcut("Control+Shift+KeyV"));
  // Spelling, case and the short key form all resolve to the registered Control+Shift+KeyV, so the
  // call succeeds without a second registration.
  EXPECT_TRUE(sim.shell().register_shortcut("ctrl+shift+v"));  // the same shortcut again: already held
  // "KeyQQ" names no key, so registration fails.
  EXPECT_FALSE(sim.shell().register_shortcut("Control+Shift+KeyQQ"));
  sim.shell().hold_shortcut_elsewhere("Control+Alt+KeyK");
  // A shortcut another program holds gives Busy.
  EXPECT_EQ(sim.shell().register_shortcut("Control+Alt+KeyK").error().kind, ErrorKind::Busy);

  // Modifier order does not matter when matching.
  EXPECT_TRUE(sim.shell().press_shortcut("Shift+Control+V"));
  // Control+V alone is not registered, so the press is refused.
  EXPECT_FALSE(sim.shell().press_shortcut("Control+KeyV"));
  sim.run_pending();
  const auto id = static_cast<std::uint64_t>(*sim.shell().parse_shortcut("Control+Shift+KeyV"));
  // One press delivers Pressed and then Released under the id that parse_shortcut gives for the
  // same text.
  EXPECT_EQ(presses, (std::vector<std::pair<std::uint64_t, ShortcutState>>{{id, ShortcutState::Pressed},
                                                                           {id, ShortcutState::Released}}));
  ASSERT_TRUE(sim.shell().unregister_all_shortcuts());
  EXPECT_FALSE(sim.shell().shortcut_registered(ShortcutId{id}));
}

TEST(SimShell, CommandsAndSchemes) {
  SimDesktop sim;
  sim.shell().set_command_access([](std::string_view label, std::string_view command) {
    // set_config is allowed only from the settings window; every other command is allowed from any
    // window.
    return command != "set_config" || label == "settings";
  });
  sim.shell().set_command_handler([](Invocation call, std::shared_ptr<Responder> responder) {
    // Returning false leaves the command unanswered by this handler. Command names are matched
    // exactly, so "Search" below is not handled.
    if (call.command != "search" && call.command != "set_config") return false;
    // The reply echoes the calling window's label and the raw argument JSON as a two-item array.
    responder->resolve("[\"" + call.caller + "\"," + *call.args_json + "]");
    return true;
  });
  auto ok = sim.shell().invoke("popup", "search", R"({"query":"a"})");
  ASSERT_TRUE(ok.answered());
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.json(), R"(["popup",{"query":"a"}])");
  EXPECT_FALSE(sim.shell().invoke("popup", "Search").ok());
  EXPECT_FALSE(sim.shell().invoke("popup", "set_config").ok());
  EXPECT_TRUE(sim.shell().invoke("settings", "set_config").ok());

  sim.shell().register_scheme("appicon", [](const SchemeRequest& r) {
    SchemeResponse out;
    out.status = 200;
    Bytes body(r.path.begin(), r.path.end());
    // The query arrives without its '?' and the path stays percent-encoded, so the echo reads
    // "/notepad%2Eexev=2".
    if (r.query) body.insert(body.end(), r.query->begin(), r.query->end());
    out.body = share_bytes(std::move(body));
    return out;
  });
  const auto hit = sim.shell().request("appicon", "/notepad%2Eexe?v=2");
  EXPECT_EQ(std::string(hit.body->begin(), hit.body->end()), "/notepad%2Eexev=2");
  // A scheme with no registered handler answers 404.
  EXPECT_EQ(sim.shell().request("clipimage", "/1").status, 404);
}

TEST(SimShell, HostCommandsPassAccessButNeverReachTheHandler) {
  SimDesktop sim;
  ASSERT_TRUE(sim.shell().build_window(WebWindowOptions{.label = "settings", .title = "Kelo"}));
  ASSERT_TRUE(sim.shell().build_window(WebWindowOptions{.label = "popup"}));
  sim.shell().set_app_info("Kelo", "1.3.2");
  // Only the settings window may call anything, and built-in commands go through this check too.
  sim.shell().set_command_access([](std::string_view label, std::string_view) { return label == "settings"; });
  int handled = 0;
  // The handler counts its calls and declines every one; the count of 0 at the end shows that
  // built-in commands never reach it.
  sim.shell().set_command_handler([&](Invocation, std::shared_ptr<Responder>) { return ++handled, false; });

  struct Case {
    std::string_view label, command, args;
    bool ok;
    std::string_view json;
  };
  // Each case gives the window, command, JSON arguments, whether it should succeed and the exact
  // JSON reply. Failures come back as JSON strings describing the error.
  const Case cases[] = {
      {"settings", "app_name", "{}", true, R"("Kelo")"},
      {"settings", "app_version", "{}", true, R"("1.3.2")"},
      {"settings", "set_title", R"({"title":"Kelo \"x\""})", true, "null"},
      {"settings", "start_dragging", "{}", true, "null"},
      {"settings", "set_title", R"({"title":3})", false,
       R"("invalid args `title` for command `set_title`: invalid type: expected a string")"},
      {"settings", "set_title", "[]", false,
       R"("invalid args `title` for command `set_title`: the arguments are not an object")"},
      {"popup", "app_name", "{}", false, R"("app_name not allowed on window popup")"},
  };
  for (const Case& c : cases) {
    const auto answer = sim.shell().invoke(c.label, c.command, std::string(c.args));
    ASSERT_TRUE(answer.answered()) << c.command;
    EXPECT_EQ(answer.ok(), c.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.json(), c.json) << c.command << " " << c.args;
  }
  EXPECT_EQ(handled, 0);
  // The title is stored unescaped, so \" in the JSON becomes a plain quote.
  EXPECT_EQ(sim.shell().window("settings")->title, "Kelo \"x\"");
  // start_dragging answered with null and was counted once on the window.
  EXPECT_EQ(sim.shell().window("settings")->drags, 1u);
}

TEST(Accelerator, ParsesShortcutTexts) {
  struct Case {
    const char* text;
    bool ok;
    std::uint8_t modifiers;
    const char* code;
  };
  // Parsing ignores case, takes "CmdOrCtrl" as Control and maps "," to Comma. It needs exactly one
  // key, which must come last, and F25 is out of range.
  const Case cases[] = {
      {"Control+Shift+KeyV", true, Accelerator::kControl | Accelerator::kShift, "KeyV"},
      {"CmdOrCtrl+,", true, Accelerator::kControl, "Comma"},
      {"Control+Shift+Alt+KeyV", true, Accelerator::kControl | Accelerator::kShift | Accelerator::kAlt, "KeyV"},
      {"super+f12", true, Accelerator::kSuper, "F12"},
      {"Alt+Digit1", true, Accelerator::kAlt, "Digit1"},
      {"Control+", false, 0, ""},
      {"Control+Shift", false, 0, ""},
      {"KeyV+KeyC", false, 0, ""},
      {"Control+F25", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->code, c.code) << c.text;
  }
  // The id depends only on the parsed modifiers and key, so case, order and "v" versus "KeyV" all
  // give the same id.
  EXPECT_EQ(parse_accelerator("control+shift+v")->id(), parse_accelerator("Shift+Control+KeyV")->id());
  // An extra modifier makes a different id.
  EXPECT_NE(parse_accelerator("Control+KeyV")->id(), parse_accelerator("Control+Shift+KeyV")->id());
}

TEST(Faults, PlannedFailuresAndCounts) {
  Faults faults;
  // The next two takes fail with Denied and the message "no"; after that the planned failures are
  // used up.
  faults.fail_next("system.protect", 2, ErrorKind::Denied, "no");
  EXPECT_EQ(faults.take("system.protect")->kind, ErrorKind::Denied);
  EXPECT_TRUE(faults.take("system.protect"));
  EXPECT_FALSE(faults.take("system.protect"));
  // fail_always keeps failing every take until clear removes it.
  faults.fail_always("shell.emit");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(faults.take("shell.emit"));
  faults.clear("shell.emit");
  EXPECT_FALSE(faults.take("shell.emit"));
  // Every take is counted, including the third one that returned no fault.
  EXPECT_EQ(faults.calls("system.protect"), 3u);
}

}  // namespace
}  // namespace kelo::platform::sim
