// The configuration commands, the permission commands and the appearance
// answer, as the pages call them on the simulated desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "kelo/core/settings.hpp"
#include "kelo/core/sources.hpp"
#include "state/config.hpp"
#include "popup_fixture.hpp"
#include "shell/windows.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using desktop::Config;
using desktop::Theme;
using platform::WindowTheme;

// Reads the whole file as bytes, so tests compare a file's exact content before and after a
// command.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Calls the commands as the settings page. set_config wraps the given text as the config argument,
// and the hook helpers read the atomic switches in the program state.
class ConfigCommands : public PopupFixture {
 protected:
  std::pair<bool, std::string> set_config(const std::string& config_json) {
    return call("set_config", R"({"config":)" + config_json + "}", "settings");
  }
  std::string config_json() { return call("get_config", "{}", "settings").second; }
  bool copy_hook() { return state().copy_hook_enabled->load(); }
  bool paste_hook() { return state().paste_hook_enabled->load(); }
  // A missing tray reads as a default SimTray.
  bool tray_visible() { return shell().tray().value_or(platform::sim::SimTray{}).visible; }
};

TEST_F(ConfigCommands, StoresAndAppliesTheRecordButKeepsTheHotkeysInForce) {
  // The skip hotkey is first set off with Alt+KeyS, so the checks below show set_config keeps it
  // rather than taking Alt+KeyZ and true.
  ASSERT_EQ(call("set_skip_hotkey", R"({"hotkey":"Alt+KeyS","on":false})", "settings"), ok("null"));
  // With the settings window open, the theme must reach both windows.
  desktop::open_settings_window(app(), std::nullopt);
  const std::string separator(70, '-');
  // `offered_apps` is given: the start's password-manager search, which may
  // run meanwhile, turns an absent list into an empty one in memory.
  ASSERT_EQ(set_config(R"({"hotkey":"Super+KeyQ","skip_hotkey":"Alt+KeyZ","skip_hotkey_on":true,)"
                       R"("theme":{"dark":null},"language":"de","fast_append":false,"show_tray":false,)"
                       R"("unknown":[1,2],"capture":{"merge_separator":")" +
                       separator + R"(","ignored_apps":["x.exe"],"offered_apps":[]}})"),
            ok("null"));

  const Config stored = state().config.copy();
  // set_config stores neither hotkey it is given: the main hotkey stays the default, and the skip
  // hotkey stays what set_skip_hotkey set.
  EXPECT_EQ(stored.hotkey, "Control+Alt+KeyV");
  EXPECT_EQ(stored.skip_hotkey, "Alt+KeyS");
  EXPECT_FALSE(stored.skip_hotkey_on);
  // The map form {"dark":null} reads as Theme::Dark, and the unknown member is skipped.
  EXPECT_EQ(stored.theme, Theme::Dark);
  EXPECT_EQ(stored.language, "de");
  EXPECT_EQ(stored.capture.ignored_apps, std::vector<std::string>{"x.exe"});
  EXPECT_TRUE(stored.paste_on_enter);  // missing members take their defaults
  // The file, memory, the answer of get_config and the event all hold it; only
  // the history's copy is normalised.
  EXPECT_EQ(desktop::load_config(state().config_path), stored);
  EXPECT_EQ(stored.capture.merge_separator, separator);
  // The 70 dashes stay whole in the record, but the history's copy holds only 64.
  EXPECT_EQ(state().history.lock()->settings.merge_separator, std::string(64, '-'));
  // Exactly one config event is sent, and its payload is the same text get_config answers.
  ASSERT_EQ(shell().events_named("kelo://config").size(), 1u);
  EXPECT_EQ(shell().events_named("kelo://config").back().payload, config_json());

  // fast_append false turns the copy hook off. warn_paste and warn_paste_keys keep their defaults,
  // so the paste hook stays on.
  EXPECT_FALSE(copy_hook());
  EXPECT_TRUE(paste_hook());
  EXPECT_FALSE(tray_visible());
  EXPECT_EQ(shell().window("popup")->theme, WindowTheme::Dark);
  EXPECT_EQ(shell().window("settings")->theme, WindowTheme::Dark);
  // The registered shortcuts are the set_hotkey commands' business.
  EXPECT_FALSE(shell().press_shortcut("Super+KeyQ"));
  EXPECT_TRUE(shell().press_shortcut("Control+Alt+KeyV"));

  // The array form: the missing trailing members are the defaults again.
  ASSERT_EQ(set_config(R"(["Super+KeyQ","Alt+KeyZ",true])"), ok("null"));
  Config defaults = desktop::make_default_config();
  defaults.skip_hotkey = "Alt+KeyS";
  defaults.skip_hotkey_on = false;
  EXPECT_EQ(state().config.copy(), defaults);
  // The defaults turn the copy hook and the tray back on, and the settings window back to the
  // system theme.
  EXPECT_TRUE(copy_hook());
  EXPECT_TRUE(tray_visible());
  EXPECT_EQ(shell().window("settings")->theme, WindowTheme::System);
  EXPECT_EQ(state().history.lock()->settings.merge_separator, "");
}

// The copy hook follows fast_append alone. The paste hook is on only when warn_paste and
// warn_paste_keys are both true.
TEST_F(ConfigCommands, TheHookSwitchesFollowTheirMembers) {
  struct Case {
    const char* config;
    bool copy;
    bool paste;
  };
  const Case cases[] = {
      {R"({"fast_append":false,"warn_paste":true,"warn_paste_keys":true})", false, true},
      {R"({"fast_append":true,"warn_paste":true,"warn_paste_keys":false})", true, false},
      {R"({"fast_append":true,"warn_paste":false,"warn_paste_keys":true})", true, false},
      {R"({"fast_append":true,"warn_paste":true,"warn_paste_keys":true})", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    ASSERT_EQ(set_config(c.config), ok("null"));
    EXPECT_EQ(copy_hook(), c.copy);
    EXPECT_EQ(paste_hook(), c.paste);
  }
}

TEST_F(ConfigCommands, RefusedArgumentsChangeNothing) {
  // fast_append false turns the copy hook off, so the loop can check that no refused call turns it
  // back on.
  ASSERT_EQ(set_config(R"({"language":"fr","fast_append":false})"), ok("null"));
  const std::string before = file_text(state().config_path);
  const Config in_memory = state().config.copy();
  shell().clear_events();
  // The array has 15 items, one more than the record's 14 top-level members. A hotkey's type is
  // checked though its value is dropped. Theme names are case-sensitive, and a number and a string
  // never stand in for each other. A repeated key is refused, and a bare string or null is no
  // record.
  const char* refused[] = {
      R"(["a","b",true,"dark",true,"de",true,true,false,true,true,true,false,{},1])",  // 15 elements
      R"({"hotkey":5,"language":"de"})",  // discarded later, still checked
      R"({"theme":"Dark","language":"de"})",
      R"({"show_tray":0})",
      R"({"language":"de","capture":{"max_chars":"10"}})",
      R"({"language":"de","language":"it"})",
      R"("dark")",
      "null",
  };
  for (const char* config : refused) {
    SCOPED_TRACE(config);
    const auto [succeeded, answer] = set_config(config);
    EXPECT_FALSE(succeeded);
    EXPECT_TRUE(answer.starts_with("\"invalid args `config` for command `set_config`: ")) << answer;
    EXPECT_EQ(file_text(state().config_path), before);
    EXPECT_EQ(state().config.copy(), in_memory);
    EXPECT_FALSE(copy_hook());
  }
  // No refused call sends a config event.
  EXPECT_TRUE(shell().events_named("kelo://config").empty());
}

TEST_F(ConfigCommands, AFailedSaveAppliesNothing) {
  desktop::open_settings_window(app(), std::nullopt);
  ASSERT_EQ(set_config(R"({"language":"fr"})"), ok("null"));
  const std::string before = file_text(state().config_path);
  const Config in_memory = state().config.copy();
  const std::size_t events = shell().events_named("kelo://config").size();
  // A folder where the temporary sibling would go: the write fails and the
  // file stays whole.
  const fs::path obstacle = desktop::partial_path(state().config_path);
  fs::create_directories(obstacle / "inside");

  // Applied, this change would show in the theme, both hook switches, the tray, the separator and
  // an event; the checks below find none of them. The answer is the message of errc::file_exists.
  EXPECT_EQ(set_config(R"({"theme":"dark","fast_append":false,"warn_paste":false,"show_tray":false,)"
                       R"("capture":{"merge_separator":"+"}})"),
            err(std::make_error_code(std::errc::file_exists).message()));
  EXPECT_EQ(file_text(state().config_path), before);
  EXPECT_EQ(state().config.copy(), in_memory);
  EXPECT_EQ(state().history.lock()->settings.merge_separator, "");
  EXPECT_TRUE(copy_hook());
  EXPECT_TRUE(paste_hook());
  EXPECT_TRUE(tray_visible());
  EXPECT_EQ(shell().window("popup")->theme, WindowTheme::System);
  EXPECT_EQ(shell().window("settings")->theme, WindowTheme::System);
  EXPECT_EQ(shell().events_named("kelo://config").size(), events);

  // Once the folder is gone a save works again, so the failure left nothing that blocks later
  // saves.
  fs::remove_all(obstacle);
  EXPECT_EQ(set_config(R"({"theme":"dark"})"), ok("null"));
  EXPECT_EQ(desktop::load_config(state().config_path).theme, Theme::Dark);
}

// The password managers are the defaults of this build (on Linux their
// Linux names only), whatever the stored configuration holds, then every
// offered app.
TEST_F(ConfigCommands, DefaultConfigIgnoresThePasswordManagersAndEveryOfferedApp) {
  // The Linux build's default managers, each once.
  const std::string managers = R"(["1password","bitwarden","keepassxc")";
  struct Case {
    const char* offered;
    std::string ignored;
  };
  // Offered apps are appended after the managers, each once. keepassxc is already there, and the
  // doubled nordpass is kept once. NordPass is kept too because names are compared
  // case-sensitively. null and an empty list add nothing.
  const Case cases[] = {
      {"null", managers + "]"},
      {"[]", managers + "]"},
      {R"(["keepassxc","nordpass","nordpass","NordPass"])", managers + R"(,"nordpass","NordPass"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    // The stored light theme and empty ignored list do not show in the answer, which starts from
    // the build's defaults.
    ASSERT_EQ(set_config(std::string(R"({"theme":"light","capture":{"ignored_apps":[],"offered_apps":)") + c.offered +
                         "}}"),
              ok("null"));
    const auto [succeeded, answer] = call("default_config", "{}", "settings");
    ASSERT_TRUE(succeeded);
    Config expected = desktop::make_default_config();
    expected.capture.ignored_apps.clear();
    std::string expected_json;
    desktop::write_config_json(expected_json, expected);
    const std::string empty_list = R"("ignored_apps":[])";
    // The expected text is the default record with an empty ignored list, written compactly, with
    // that list's text swapped for the expected one.
    expected_json.replace(expected_json.find(empty_list), empty_list.size(), R"("ignored_apps":)" + c.ignored);
    EXPECT_EQ(answer, expected_json);
  }
}

// Starts the program itself, so a tray fault can be set before start.
class ConfigWithoutTray : public ProgramFixture {};

TEST_F(ConfigWithoutTray, ShowTrayStillSucceeds) {
  // Tray creation fails once, so the program runs without a tray.
  sim().faults().fail_next("shell.create_tray");
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_FALSE(shell().tray().has_value());
  // Hiding a tray that does not exist still answers null and stores false.
  auto answer = shell().invoke("settings", "set_config", R"({"config":{"show_tray":false}})");
  ASSERT_TRUE(answer.wait());
  EXPECT_EQ(answer.json(), "null");
  EXPECT_FALSE(state().config.copy().show_tray);
}

class HistorySaved : public ProgramFixture {
 protected:
  // Invokes history_saved as the given page, waits, and returns the JSON answer; both pages may
  // call it.
  std::string answer(std::string_view page) {
    auto answer = shell().invoke(page, "history_saved");
    EXPECT_TRUE(answer.wait());
    return answer.json();
  }
};

TEST_F(HistorySaved, TrueForTheStoredHistory) {
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(answer("popup"), "true");
  EXPECT_EQ(answer("settings"), "true");
}

TEST_F(HistorySaved, FalseWhileTheHistoryRunsInMemory) {
  // Without key protection the history runs in memory only.
  sim().faults().fail_always("system.protect");
  sim().faults().fail_always("system.unprotect");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_EQ(answer("popup"), "false");
}

class Appearance : public PopupFixture {};

TEST_F(Appearance, TransparencyFollowsTheSystemAndGlassIsNeverOffered) {
  // The setting goes back and forth, so each answer must read the current value rather than one
  // kept from the first call.
  for (const bool reduce : {false, true, false}) {
    sim().system().set_reduce_transparency(reduce);
    EXPECT_EQ(call("appearance_env", "{}", "guard"),
              ok(std::string(R"({"glass":false,"reduce_transparency":)") + (reduce ? "true" : "false") + "}"));
  }
}

TEST_F(Appearance, PermissionsAreWhatTheDesktopGrantsAndAskingChangesNothing) {
  struct Case {
    platform::InputRights rights;
    const char* answer;
  };
  // Each case withholds at most one right, and the permissions answer shows them as given.
  const Case cases[] = {
      {{.paste = true, .keys = true}, R"({"paste":true,"keys":true})"},
      {{.paste = false, .keys = true}, R"({"paste":false,"keys":true})"},
      {{.paste = true, .keys = false}, R"({"paste":true,"keys":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    sim().input().set_rights(c.rights);
    EXPECT_EQ(call("permissions"), ok(c.answer));
    // request_permission takes the name as a string or as a single-key map with a null value. It
    // answers with the current rights and changes none.
    for (const char* permission : {R"("paste")", R"("keys")", R"({"keys":null})"}) {
      SCOPED_TRACE(permission);
      EXPECT_EQ(call("request_permission", std::string(R"({"permission":)") + permission + "}", "settings"),
                ok(c.answer));
      EXPECT_EQ(sim().input().rights(), c.rights);
    }
  }
}

TEST_F(Appearance, RequestPermissionReadsOnlyTheTwoNames) {
  const std::string prefix = "invalid args `permission` for command `request_permission`: ";
  struct Case {
    const char* permission;
    std::string reason;
  };
  // Names are case-sensitive and limited to paste and keys; a map must have exactly one key, and
  // its value must be null.
  const Case cases[] = {
      {R"("Paste")", "unknown variant `Paste`, expected `paste` or `keys`"},
      {R"("camera")", "unknown variant `camera`, expected `paste` or `keys`"},
      {R"({"camera":null})", "unknown variant `camera`, expected `paste` or `keys`"},
      {R"({"keys":1})", "invalid type: integer `1`, expected unit"},
      {R"({"keys":null,"paste":null})", "invalid value: map, expected map with a single key"},
      {"7", "invalid type: integer `7`, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permission);
    EXPECT_EQ(call("request_permission", std::string(R"({"permission":)") + c.permission + "}", "settings"),
              err(prefix + c.reason));
  }
  // A call without the permission member fails too.
  EXPECT_FALSE(call("request_permission", "{}", "settings").first);
}

TEST_F(Appearance, RequestAccessibilityHidesThePopupAndTheViewer) {
  // A single monitor is set up so the popup and the viewer can be shown.
  sim().windows().set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  desktop::show_popup(app());
  // A 40 × 30 picture is added and shown, so both windows are visible before the request.
  ASSERT_EQ(call("show_viewer", R"({"id":)" + std::to_string(add_picture(40, 30)) + "}"), ok("null"));
  ASSERT_TRUE(popup_visible());
  ASSERT_TRUE(shell().window("viewer")->visible);
  // The request answers true and hides both windows.
  EXPECT_EQ(call("request_accessibility"), ok("true"));
  EXPECT_FALSE(popup_visible());
  EXPECT_FALSE(shell().window("viewer")->visible);
}

}  // namespace
}  // namespace kelo::test
