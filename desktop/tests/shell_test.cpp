// The popup's placement, toggling and hiding, the two hotkeys and their
// commands, and the tray menu, on the simulated desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "state/app.hpp"
#include "state/config.hpp"
#include "program_fixture.hpp"
#include "shell/hotkeys.hpp"
#include "shell/placement.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "state/notice_texts.hpp"

namespace kelo::test {
namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Point;
using platform::Rect;

// Builds a monitor whose work area equals its full area, so placement cases need give only one
// rectangle and a scale.
Monitor monitor(Rect area, double scale) { return Monitor{area, area, scale}; }

// The expected positions follow one rule, traced on the plain case: x is the monitor's left plus
// half the free width, (1920 − 860) / 2 = 530, and y is its top plus a quarter of the free height,
// (1080 − 560) / 4 = 130. The size comes from the monitor under the cursor, the position from the
// first listed monitor whose area contains the cursor.
TEST(PopupPlacement, SizesForTheCursorsMonitorAndCentresOnTheFirstContainingOne) {
  const platform::LogicalSize popup{860, 560};
  // Wholly left of the origin; at 1.5 the popup becomes 1290 by 840, so x = −2560 + (2560 − 1290)
  // / 2 = −1925 and y = (1440 − 840) / 4 = 150.
  const Monitor left = monitor({-2560, 0, 2560, 1440}, 1.5);
  const Monitor main = monitor({0, 0, 1920, 1080}, 1.0);
  struct Case {
    const char* name;
    Point cursor;
    std::vector<Monitor> monitors;
    std::optional<Monitor> under_cursor;
    PhysicalSize outer;
    std::optional<platform::LogicalSize> definition;
    desktop::Placement expected;
  };
  // A 759-wide monitor gives (759 − 860) / 2 = −50.5, truncated to −50, and (400 − 560) / 4 = −40.
  // A cursor at x = 1920 lies outside main, whose area ends just before 1920, so the next monitor
  // places it at 1920 + 70 = 1990. Without a monitor lookup or a definition the size stays unset
  // and the outer size 100 by 80 is centred instead: 910 and 250.
  const std::vector<Case> cases{
      {"plain monitor", {10, 10}, {main}, main, {1, 1}, popup, {PhysicalSize{860, 560}, PhysicalPosition{530, 130}}},
      {"scaled monitor left of the origin", {-100, 20}, {main, left}, left, {1, 1}, popup,
       {PhysicalSize{1290, 840}, PhysicalPosition{-1925, 150}}},
      {"wider than the monitor truncates toward zero", {5, 5}, {monitor({0, 0, 759, 400}, 1.0)},
       monitor({0, 0, 759, 400}, 1.0), {1, 1}, popup, {PhysicalSize{860, 560}, PhysicalPosition{-50, -40}}},
      {"right edge belongs to the next monitor", {1920, 5}, {main, monitor({1920, 0, 1000, 800}, 1.0)},
       monitor({1920, 0, 1000, 800}, 1.0), {1, 1}, popup, {PhysicalSize{860, 560}, PhysicalPosition{1990, 60}}},
      {"outside every monitor: size only", {5000, 5000}, {main}, main, {1, 1}, popup,
       {PhysicalSize{860, 560}, std::nullopt}},
      {"no monitor lookup: the outer size places it", {10, 10}, {main}, std::nullopt, {100, 80}, popup,
       {std::nullopt, PhysicalPosition{910, 250}}},
      {"no definition: the outer size places it", {10, 10}, {main}, main, {100, 80}, std::nullopt,
       {std::nullopt, PhysicalPosition{910, 250}}},
      {"bad scale counts as one", {10, 10}, {main}, monitor({0, 0, 1920, 1080}, std::nan("")), {1, 1}, popup,
       {PhysicalSize{860, 560}, PhysicalPosition{530, 130}}},
      {"non-positive scale counts as one", {10, 10}, {main}, monitor({0, 0, 1920, 1080}, -2), {1, 1}, popup,
       {PhysicalSize{860, 560}, PhysicalPosition{530, 130}}},
  };
  // SCOPED_TRACE tags any failure with the case name, since every case shares the one EXPECT.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktop::place_under_cursor(c.cursor, c.monitors, c.under_cursor, c.outer, c.definition), c.expected);
  }
}

// 860 × 1.25 is exactly 1075, and 1 × 2.5 = 2.5 rounds away from zero to 3. NaN and negative
// lengths give 0. Anything beyond the uint32 range, infinity included, clamps to its maximum
// instead of wrapping.
TEST(PopupPlacement, LengthsRoundHalfAwayAndSaturate) {
  EXPECT_EQ(desktop::scaled_length(860, 1.25), 1075u);
  EXPECT_EQ(desktop::scaled_length(1, 2.5), 3u);
  EXPECT_EQ(desktop::scaled_length(std::nan(""), 1), 0u);
  EXPECT_EQ(desktop::scaled_length(-5, 1), 0u);
  EXPECT_EQ(desktop::scaled_length(1e12, 1), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(desktop::scaled_length(std::numeric_limits<double>::infinity(), 1),
            std::numeric_limits<std::uint32_t>::max());
}

class ShellFixture : public ProgramFixture {
 protected:
  // Two monitors side by side, the second at scale 2, with the cursor on the first. start must
  // report no error, and the events it raised are cleared so each test counts only its own.
  void SetUp() override {
    sim().windows().set_monitors({monitor({0, 0, 1920, 1080}, 1.0), monitor({1920, 0, 2560, 1440}, 2.0)});
    sim().windows().set_cursor({100, 100});
    ASSERT_EQ(start(), std::nullopt);
    shell().clear_events();
  }
  bool popup_visible() { return shell().window("popup")->visible; }
  // Parses each text to its shortcut id and sorts, so comparisons with registered() ignore
  // registration order. A text that does not parse would be dereferenced while empty, so only
  // valid texts belong here.
  std::vector<platform::ShortcutId> ids(std::initializer_list<std::string_view> texts) {
    std::vector<platform::ShortcutId> out;
    for (auto text : texts) out.push_back(*shell().parse_shortcut(text));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<platform::ShortcutId> registered() {
    auto out = shell().registered_shortcuts();
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keeps the tray snapshot in tray_ so the returned pointer stays valid. The next call replaces
  // tray_, so use each pointer before calling again. Returns null when there is no tray or no item
  // with that id.
  const platform::sim::SimMenuItem* menu_item(std::string_view id) {
    tray_ = shell().tray();
    if (!tray_) return nullptr;
    for (const auto& item : tray_->menu) {
      if (item.id == id) return &item;
    }
    return nullptr;
  }
  std::optional<platform::sim::SimTray> tray_;
};

class PopupWindows : public ShellFixture {};

TEST_F(PopupWindows, HotkeyTogglesThePopupOnTheCursorsMonitor) {
  // Launched last, the editor is the window in front, and that is what the popup records as its
  // paste target.
  const platform::sim::SimApp editor = sim().launch("C:\\Apps\\editor.exe");
  // The cursor is now on the second monitor, at scale 2. The popup becomes 1720 by 1120 and goes
  // to x = 1920 + (2560 − 1720) / 2 = 2340, y = (1440 − 1120) / 4 = 80.
  sim().windows().set_cursor({2000, 100});
  ASSERT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));
  // The press only queues work; run_pending lets that work happen before the checks.
  sim().run_pending();
  ASSERT_TRUE(popup_visible());
  EXPECT_EQ(shell().window("popup")->size, (PhysicalSize{1720, 1120}));
  EXPECT_EQ(shell().window("popup")->position, (PhysicalPosition{1920 + 420, 80}));
  EXPECT_EQ(shell().events_named("kelo://shown").size(), 1u);
  ASSERT_TRUE(state().paste_target.lock()->has_value());
  EXPECT_EQ((*state().paste_target.lock())->window, editor.window);

  // Again: hidden, no new event, the target kept.
  ASSERT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));
  sim().run_pending();
  EXPECT_FALSE(popup_visible());
  EXPECT_EQ(shell().events_named("kelo://shown").size(), 1u);
  EXPECT_TRUE(state().paste_target.lock()->has_value());
}

// The main thread is busy when the hotkey is pressed and takes the press
// only after the keyboard's bound: what was typed at once for the popup
// reaches no window, the popup does not come up late to take the focus, and
// what is typed next reaches the window in front. The skip hotkey taken as
// late still arms skip-next. A press taken in time shows the popup with the
// keys typed meanwhile.
TEST_F(PopupWindows, AHotkeyTakenOnlyAfterTheKeyboardsBoundOpensNothing) {
  const platform::sim::SimApp terminal = sim().launch("C:\\Apps\\terminal.exe");
  // Counts the key events a window has received. One tap counts as two here, as the 'L' check
  // below shows.
  const auto keys_in = [&](platform::WindowId window) { return sim().windows().keys_received(window).size(); };
  ASSERT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));
  for (const char key : std::string_view("HUNTER2")) sim().input().tap(static_cast<std::uint16_t>(key));
  sim().input().tap(platform::vk::kReturn);
  // Keeps the main thread busy 500 ms past kShortcutHoldMs, so the press is taken only after that
  // bound has lapsed.
  sim().busy_main_thread(platform::sim::SimShell::kShortcutHoldMs + 500);
  sim().run_pending();
  EXPECT_FALSE(popup_visible());
  EXPECT_TRUE(shell().events_named("kelo://shown").empty());
  EXPECT_EQ(sim().windows().foreground_window(), terminal.window);
  // None of the keys typed while the press waited reached the terminal.
  EXPECT_EQ(keys_in(terminal.window), 0u);
  sim().input().tap('L');
  // Once the late press is dropped, typing goes straight to the window in front again.
  EXPECT_EQ(keys_in(terminal.window), 2u);
  ASSERT_TRUE(shell().press_shortcut("Control+Shift+Alt+KeyV"));
  sim().busy_main_thread(platform::sim::SimShell::kShortcutHoldMs + 500);
  sim().run_pending();
  // Unlike the main hotkey, the skip hotkey still takes effect when it is handled late.
  EXPECT_TRUE(state().skip_next_flag.load());
  EXPECT_FALSE(popup_visible());

  // This press is handled without a busy wait, inside the bound.
  ASSERT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));
  sim().input().tap('S');
  sim().run_pending();
  ASSERT_TRUE(popup_visible());
  const auto popup_keys = sim().windows().keys_received(shell().window("popup")->native);
  // Only the 'S' typed after the press reaches the popup, as its two events, while the terminal's
  // count stays unchanged.
  ASSERT_EQ(popup_keys.size(), 2u);
  EXPECT_EQ(popup_keys.front().key, 'S');
  EXPECT_EQ(keys_in(terminal.window), 2u);
}

TEST_F(PopupWindows, FailedReadsLeaveThePopupWhereItWas) {
  // Copied before the loop, so each failed read is compared with the placement left by start.
  const auto before = *shell().window("popup");
  for (const char* read : {"desktop.cursor", "desktop.monitors"}) {
    SCOPED_TRACE(read);
    // Only the next read of that name fails. Each pass fails a different read, and the hide at its
    // end resets visibility for the next pass.
    sim().faults().fail_next(read);
    desktop::show_popup(app());
    EXPECT_TRUE(popup_visible());
    EXPECT_EQ(shell().window("popup")->position, before.position);
    EXPECT_EQ(shell().window("popup")->size, before.size);
    desktop::hide_popup(app());
  }
}

TEST_F(PopupWindows, LosingTheFocusHidesItAndOwnWindowsAreNoTarget) {
  // Opens Settings first, so that one of the program's own windows is in front when the popup
  // shows.
  desktop::open_settings_window(app(), std::nullopt);
  sim().run_pending();
  desktop::show_popup(app());
  sim().run_pending();
  ASSERT_TRUE(popup_visible());
  EXPECT_FALSE(state().paste_target.lock()->has_value());  // the settings window was in front
  // Launching another application moves the focus away from the popup, which hides it.
  sim().launch("C:\\Apps\\editor.exe");
  sim().run_pending();
  EXPECT_FALSE(popup_visible());
}

TEST_F(PopupWindows, HideCommandAndSettingsTabs) {
  desktop::show_popup(app());
  // invoke sends the command as if it came from the named window. wait reports whether an answer
  // came, and a command that succeeds with nothing to return answers JSON null.
  auto hidden = shell().invoke("popup", "hide");
  ASSERT_TRUE(hidden.wait());
  EXPECT_EQ(hidden.json(), "null");
  EXPECT_FALSE(popup_visible());

  // The tab is text in the address, never part of it.
  auto opened = shell().invoke("popup", "open_settings", R"({"tab":"a b#c/?"})");
  ASSERT_TRUE(opened.wait());
  // Space, '#', '/' and '?' are percent-encoded, so the tab stays inside the fragment and cannot
  // end it or add a path or query.
  EXPECT_EQ(shell().window("settings")->options.page, "settings.html#a%20b%23c%2F%3F");
  // A tab that is not a string is refused before any window or event is touched.
  auto wrong = shell().invoke("popup", "open_settings", R"({"tab":5})");
  ASSERT_TRUE(wrong.wait());
  EXPECT_FALSE(wrong.ok());
  EXPECT_TRUE(shell().events_named("kelo://settings-tab").empty());
}

class Hotkeys : public ShellFixture {};

TEST_F(Hotkeys, StartRegistersBothAndTheSkipHotkeyTogglesSkipNext) {
  // Both hotkeys from the default configuration are registered at start.
  EXPECT_EQ(registered(), ids({"Control+Alt+KeyV", "Control+Shift+Alt+KeyV"}));
  ASSERT_TRUE(shell().press_shortcut("Control+Shift+Alt+KeyV"));
  sim().run_pending();
  EXPECT_TRUE(state().skip_next_flag.load());
  // The tray's skip item mirrors the flag and shows the skip hotkey as its accelerator.
  EXPECT_TRUE(menu_item("skip_next")->checked);
  EXPECT_EQ(menu_item("skip_next")->accelerator, "Control+Shift+Alt+KeyV");
  // The skip hotkey only flips the flag; it does not open the popup.
  EXPECT_FALSE(popup_visible());
  ASSERT_TRUE(shell().press_shortcut("Control+Shift+Alt+KeyV"));
  sim().run_pending();
  EXPECT_FALSE(state().skip_next_flag.load());
  EXPECT_FALSE(menu_item("skip_next")->checked);
}

TEST_F(Hotkeys, SetHotkeyRefusesCollisionsAndForeignShortcutsAndAcceptsItsOwn) {
  struct Case {
    const char* args;
    const char* answer;
  };
  // Held by another application, so registering it fails as it would on a real desktop.
  shell().hold_shortcut_elsewhere("Super+KeyH");
  // Each refusal comes back as a JSON string. Asking for the hotkey already held answers null and
  // changes nothing.
  const std::vector<Case> cases{
      {R"({"hotkey":"Control+Shift+Alt+KeyV"})", R"("used by Kelo's other hotkey")"},
      {R"({"hotkey":"Super+KeyH"})", R"("the hotkey Super+KeyH is used by another application")"},
      {R"({"hotkey":"Hyper+Nothing"})", R"("invalid shortcut: Hyper+Nothing")"},
      {R"({"hotkey":"Control+Alt+KeyV"})", "null"},  // the one it holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = shell().invoke("settings", "set_hotkey", c.args);
    ASSERT_TRUE(answer.wait());
    EXPECT_EQ(answer.json(), c.answer);
    // Neither a refusal nor the no-op changes the stored hotkey or the registrations.
    EXPECT_EQ(state().config.lock()->hotkey, "Control+Alt+KeyV");
    EXPECT_EQ(registered(), ids({"Control+Alt+KeyV", "Control+Shift+Alt+KeyV"}));
  }

  auto changed = shell().invoke("settings", "set_hotkey", R"({"hotkey":"Alt+KeyH"})");
  ASSERT_TRUE(changed.wait());
  EXPECT_EQ(changed.json(), "null");
  EXPECT_EQ(registered(), ids({"Alt+KeyH", "Control+Shift+Alt+KeyV"}));
  // The change is written to the configuration file, not only kept in memory.
  EXPECT_EQ(desktop::load_config(state().config_path).hotkey, "Alt+KeyH");
  // press_shortcut is false for a shortcut that is no longer registered.
  EXPECT_FALSE(shell().press_shortcut("Control+Alt+KeyV"));
  ASSERT_TRUE(shell().press_shortcut("Alt+KeyH"));
  sim().run_pending();
  EXPECT_TRUE(popup_visible());
}

// The cases run in order, and each starts from the state the previous one left.
TEST_F(Hotkeys, SetSkipHotkeyFollowsItsTable) {
  struct Case {
    const char* args;
    std::vector<std::string_view> registered;
    std::optional<std::string> accelerator;
  };
  const std::vector<Case> cases{
      {R"({"hotkey":"Control+Shift+Alt+KeyV","on":true})", {"Control+Alt+KeyV", "Control+Shift+Alt+KeyV"},
       "Control+Shift+Alt+KeyV"},  // on, on, same text: nothing
      {R"({"hotkey":"Alt+KeyS","on":true})", {"Control+Alt+KeyV", "Alt+KeyS"}, "Alt+KeyS"},  // on, on, new
      {R"({"hotkey":"Alt+KeyT","on":false})", {"Control+Alt+KeyV"}, std::nullopt},          // off, was on
      {R"({"hotkey":"Alt+KeyU","on":false})", {"Control+Alt+KeyV"}, std::nullopt},          // off, was off
      {R"({"hotkey":"Alt+KeyS","on":true})", {"Control+Alt+KeyV", "Alt+KeyS"}, "Alt+KeyS"},  // on, was off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = shell().invoke("settings", "set_skip_hotkey", c.args);
    ASSERT_TRUE(answer.wait());
    EXPECT_EQ(answer.json(), "null");
    // A skip hotkey that is off is not registered, and the tray item loses its accelerator.
    std::vector<platform::ShortcutId> expected;
    for (auto text : c.registered) expected.push_back(*shell().parse_shortcut(text));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(registered(), expected);
    EXPECT_EQ(menu_item("skip_next")->accelerator, c.accelerator);
  }
  // Off still stores the text.
  auto off = shell().invoke("settings", "set_skip_hotkey", R"({"hotkey":"Alt+KeyW","on":false})");
  ASSERT_TRUE(off.wait());
  EXPECT_EQ(desktop::load_config(state().config_path).skip_hotkey, "Alt+KeyW");
  // The collision with the main hotkey is checked when skip is asked to be on.
  auto collide = shell().invoke("settings", "set_skip_hotkey", R"({"hotkey":"Control+Alt+KeyV","on":true})");
  ASSERT_TRUE(collide.wait());
  EXPECT_EQ(collide.json(), R"("used by Kelo's other hotkey")");
}

TEST_F(Hotkeys, SuspendedHotkeysReturnWhenSettingsCloses) {
  desktop::open_settings_window(app(), std::nullopt);
  // Suspending unregisters both hotkeys, so the press below reaches nothing.
  auto suspended = shell().invoke("settings", "suspend_hotkey");
  ASSERT_TRUE(suspended.wait());
  EXPECT_TRUE(registered().empty());
  EXPECT_FALSE(shell().press_shortcut("Control+Alt+KeyV"));
  // Closing Settings restores them without an explicit resume.
  shell().close_window("settings");
  sim().run_pending();
  EXPECT_EQ(registered(), ids({"Control+Alt+KeyV", "Control+Shift+Alt+KeyV"}));

  desktop::open_settings_window(app(), std::nullopt);
  ASSERT_TRUE(shell().invoke("settings", "suspend_hotkey").wait());
  // An explicit resume restores the same two.
  ASSERT_TRUE(shell().invoke("settings", "resume_hotkey").wait());
  EXPECT_EQ(registered(), ids({"Control+Alt+KeyV", "Control+Shift+Alt+KeyV"}));
}

// Derives from ProgramFixture directly, so the test can hold the hotkey before start runs.
class HotkeyStart : public ProgramFixture {};

TEST_F(HotkeyStart, AMainHotkeyHeldElsewhereOpensSettings) {
  shell().hold_shortcut_elsewhere("Control+Alt+KeyV");
  // start still succeeds when the main hotkey cannot be registered, and it opens Settings at its
  // general tab instead.
  ASSERT_EQ(start(), std::nullopt);
  auto settings = shell().window("settings");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->options.page, "settings.html#general");
}

TEST_F(Hotkeys, ASkipHotkeyEqualToTheMainOneOnlyOpensThePopup) {
  // A hand-edited configuration can hold this; the commands never make it.
  ASSERT_TRUE(shell().unregister_all_shortcuts());
  // "Ctrl+Alt+V" parses to the same shortcut as "Control+Alt+KeyV", as the single registration
  // below shows.
  state().config.lock()->skip_hotkey = "Ctrl+Alt+V";
  // register_hotkeys reports success even though the skip hotkey gets no registration of its own.
  EXPECT_TRUE(desktop::register_hotkeys(app(), state().config.copy()));
  EXPECT_EQ(registered(), ids({"Control+Alt+KeyV"}));
  ASSERT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));
  sim().run_pending();
  EXPECT_TRUE(popup_visible());
  // The shared shortcut acts only as the main hotkey.
  EXPECT_FALSE(state().skip_next_flag.load());
}

class Tray : public ShellFixture {};

TEST_F(Tray, MenuPauseSkipAndLabels) {
  const auto tray = shell().tray();
  ASSERT_TRUE(tray.has_value());
  std::vector<std::string> ids;
  for (const auto& item : tray->menu) ids.push_back(item.id);
  // The empty ids stand between groups of items.
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "pause", "skip_next", "", "clear_recent", "", "settings", "quit"}));

  ASSERT_TRUE(shell().click_menu("pause"));
  sim().run_pending();
  EXPECT_TRUE(state().paused.load());
  ASSERT_TRUE(shell().click_menu("skip_next"));
  sim().run_pending();
  EXPECT_TRUE(state().skip_next_flag.load());
  ASSERT_TRUE(shell().click_menu("open"));
  sim().run_pending();
  EXPECT_TRUE(popup_visible());

  // Labels given as an object are refused, and the menu keeps its default texts.
  auto bad = shell().invoke("popup", "set_tray_labels", R"({"labels":{"open":"Öffnen"}})");
  ASSERT_TRUE(bad.wait());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(menu_item("open")->text, "Open history");
  // Seven labels in menu order. The last is the update item's text, in which every {version} is
  // replaced.
  auto good = shell().invoke(
      "popup", "set_tray_labels",
      R"({"labels":["Verlauf","Pause","Ignorieren","Löschen","Einstellungen","Beenden","Update {version} {version}"]})");
  ASSERT_TRUE(good.wait());
  EXPECT_EQ(good.json(), "null");
  EXPECT_EQ(menu_item("open")->text, "Verlauf");
  EXPECT_EQ(menu_item("quit")->text, "Beenden");
  // There is no update item until a version is announced.
  EXPECT_EQ(menu_item("update"), nullptr);

  desktop::set_tray_update_item(app(), "1.4.1");
  // A second announcement replaces the first instead of adding another item.
  desktop::set_tray_update_item(app(), "1.4.2");
  sim().run_pending();
  ASSERT_NE(menu_item("update"), nullptr);
  EXPECT_EQ(menu_item("update")->text, "Update 1.4.2 1.4.2");
  const auto updated = shell().tray();
  // The update item is placed first in the menu.
  EXPECT_EQ(updated->menu.front().id, "update");
  std::size_t updates = 0;
  for (const auto& item : updated->menu) updates += item.id == "update" ? 1 : 0;
  EXPECT_EQ(updates, 1u);
}

// The pages' shared web process ended four times within a minute: the pages
// pause for a minute.
class StoppedPages : public ShellFixture {
 protected:
  // Ends the web process four times, 4 s apart, at 0, 4, 8 and 12 s, then stops at 16 s. The pause
  // therefore began 4 s before this returns.
  void stop_pages() {
    for (int i = 0; i < 4; ++i) {
      shell().end_web_process();
      sim().advance(4'000);
    }
    sim().run_pending();
  }

  // Every text the popup hands over, each "PREFIX:name".
  static nlohmann::json texts(std::string_view prefix) {
    // The keys mirror the texts that set_notice_texts requires. Each value is the prefix plus the
    // name, so a notice shows whose texts it used.
    nlohmann::json out = nlohmann::json::object();
    for (const char* name :
         {"windows_title", "windows_body", "stopped_title", "stopped_body", "guard_title", "target_app",
          "target_run_dialog", "target_address_bar", "target_terminal", "command", "run_dialog", "address_bar",
          "terminal", "hidden", "again", "nothing_by_default", "key_ctrl_v", "key_ctrl_shift_v", "key_shift_insert"}) {
      out[name] = std::string(prefix) + ":" + name;
    }
    // The reasons go under a nested object.
    for (const char* reason : {"wipe", "protections", "download", "system_tool", "network", "disguised", "tracks",
                               "lure", "lines", "long"}) {
      out["reasons"][reason] = std::string(prefix) + ":" + reason;
    }
    return out;
  }
};

// Their windows would show nothing: the popup and Settings hide and do not
// open, so no blank window takes the focus and the keys; the user is told
// once, natively; after the minute the pages are back and the popup opens.
TEST_F(StoppedPages, WindowsStayClosedTheUserIsToldOnceAndAfterAMinuteThePopupOpens) {
  const platform::sim::SimApp editor = sim().launch("C:\\Apps\\editor.exe");
  desktop::open_settings_window(app(), std::nullopt);
  desktop::show_popup(app());
  sim().run_pending();
  ASSERT_TRUE(popup_visible());
  ASSERT_TRUE(shell().notices().empty());

  stop_pages();  // paused at the fourth end, 4 s ago
  EXPECT_FALSE(popup_visible());
  EXPECT_FALSE(shell().window("settings")->visible);
  const std::vector<platform::Notice> told{
      {"pages", "Kelo\u2019s windows stopped", "They are being restarted and are back within a minute."}};
  EXPECT_EQ(shell().notices(), told);

  // Puts the editor in front, so the test can see that nothing later takes the focus from it.
  sim().windows().set_foreground(editor.window);
  shell().clear_events();
  // Three rounds, 10 s apart, try both the hotkey and the tray's Settings item while the pages are
  // paused.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));
    ASSERT_TRUE(shell().click_menu("settings"));
    sim().run_pending();
    EXPECT_FALSE(popup_visible());
    EXPECT_FALSE(shell().window("settings")->visible);
    EXPECT_EQ(sim().windows().foreground_window(), editor.window);
    sim().advance(10'000);
  }
  EXPECT_TRUE(shell().events_named("kelo://shown").empty());
  EXPECT_EQ(shell().notices(), told);  // once
  // The single notice is still on display.
  EXPECT_EQ(shell().notices_showing(), told);

  sim().advance(25'999);  // the pause's last millisecond
  // 4 s + 3 × 10 s + 25.999 s = 59.999 s since the fourth end, so the press still falls inside the
  // minute.
  ASSERT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));
  sim().run_pending();
  EXPECT_FALSE(popup_visible());
  // At exactly 60 s the pause ends and the notice is taken down.
  sim().advance(1);
  EXPECT_TRUE(shell().notices_showing().empty());
  ASSERT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));
  sim().run_pending();
  EXPECT_TRUE(popup_visible());
  EXPECT_EQ(sim().windows().foreground_window(), shell().window("popup")->native);
  EXPECT_EQ(shell().events_named("kelo://shown").size(), 1u);

  // Stopped again later: told again.
  stop_pages();
  EXPECT_FALSE(popup_visible());
  // A second stop gives a second notice.
  EXPECT_EQ(shell().notices().size(), 2u);
}

// The notice speaks the language of the texts the popup handed over; texts
// that do not read change nothing.
TEST_F(StoppedPages, TheNoticeSpeaksThePopupsLanguage) {
  struct Case {
    // Each case spoils one part of valid texts and names the error message it expects back.
    std::function<void(nlohmann::json&)> spoil;
    std::string error;
  };
  const Case cases[] = {
      {[](nlohmann::json& t) { t.erase("again"); }, "missing field `again`"},
      {[](nlohmann::json& t) { t["windows_body"] = 3; }, "field `windows_body` is not a string"},
      {[](nlohmann::json& t) { t["reasons"].erase("lure"); }, "reasons: missing field `lure`"},
      {[](nlohmann::json& t) { t["reasons"] = "all"; }, "field `reasons` is not an object"},
      {[](nlohmann::json& t) { t = nlohmann::json::array(); }, "expected an object of texts"},
  };
  for (const Case& c : cases) {
    nlohmann::json bad = texts("bad");
    c.spoil(bad);
    auto answer = shell().invoke("popup", "set_notice_texts", R"({"texts":)" + bad.dump() + "}");
    ASSERT_TRUE(answer.wait());
    // The expected message is printed with a failure.
    EXPECT_FALSE(answer.ok()) << c.error;
    EXPECT_NE(answer.json().find(c.error), std::string::npos) << answer.json();
  }
  // Only the popup may set the notice texts; the same call from Settings is refused.
  auto refused = shell().invoke("settings", "set_notice_texts", R"({"texts":)" + texts("settings").dump() + "}");
  ASSERT_TRUE(refused.wait());
  EXPECT_FALSE(refused.ok());

  auto good = shell().invoke("popup", "set_notice_texts", R"({"texts":)" + texts("de").dump() + "}");
  ASSERT_TRUE(good.wait());
  EXPECT_EQ(good.json(), "null");
  stop_pages();
  // The notice now uses the popup's windows title and body instead of the English defaults.
  EXPECT_EQ(shell().notices(), (std::vector<platform::Notice>{{"pages", "de:windows_title", "de:windows_body"}}));
  // The stored texts also give each risk reason in the new language.
  EXPECT_EQ(state().notice_texts.copy().reason(core::RiskCategory::Lure), "de:lure");
}

}  // namespace
}  // namespace kelo::test
