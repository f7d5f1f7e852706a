// Start-up of the whole program on the simulated desktop: folders, the
// configuration, the history, the popup, the tray, the workers, and what
// makes the settings window open at once.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <thread>

#include "base/log.hpp"
#include "clipboard/picture_store.hpp"
#include "clipboard/png_codec.hpp"
#include "base/strict_json.hpp"
#include "app/setup.hpp"
#include "history_fixture.hpp"
#include "state/history_key.hpp"
#include "program_fixture.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimClip;

class Setup : public ProgramFixture {
 protected:
  std::string log_text() { return read_file(data_dir() / desktop::kLogFileName); }
  // A history on disk from an earlier run, filled by `fill`.
  void store_history(const std::function<void(core::History&)>& fill) {
    fs::create_directories(data_dir());
    auto opened = desktop::open_start_history(data_dir(), local_dir() / desktop::kUnsavedFolderName,
                                              desktop::make_default_config(), sim().system(), sim().clock());
    ASSERT_TRUE(opened && opened->saved);
    fill(opened->history);
  }
  // Waits until the warm-up has made the search data current: true then.
  bool search_data_current() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        auto history = state().history.lock();
        if (history->search_index.current_at == history->changes &&
            history->search_index.sketches.size() == history->clips.size()) {
          return true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::optional<std::string> settings_page() {
    auto window = shell().window("settings");
    if (!window) return std::nullopt;
    return window->options.page;
  }
};

TEST_F(Setup, FirstStartMakesFoldersHistoryPopupAndTrayAndOpensNothing) {
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(data_dir()));
  EXPECT_TRUE(fs::is_directory(local_dir()));
  EXPECT_TRUE(fs::exists(data_dir() / "kelo.db"));
  EXPECT_TRUE(fs::exists(data_dir() / "history.key"));
  EXPECT_FALSE(fs::exists(data_dir() / "config.json"));  // the defaults are not written
  EXPECT_TRUE(state().history_saved());
  EXPECT_EQ(state().config.copy(), desktop::make_default_config());

  auto popup = shell().window("popup");
  ASSERT_TRUE(popup.has_value());
  EXPECT_FALSE(popup->visible);
  EXPECT_EQ(popup->options.page, "index.html");
  EXPECT_EQ(popup->options.size, (platform::LogicalSize{860, 560}));
  EXPECT_TRUE(popup->rounded_corners);
  EXPECT_FALSE(shell().navigate("popup", "https://example.com/"));

  auto tray = shell().tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_TRUE(tray->visible);
  EXPECT_EQ(tray->tooltip, "Kelo");
  std::vector<std::string> ids;
  for (const auto& item : tray->menu) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"open", "pause", "skip_next", "", "clear_recent", "", "settings", "quit"}));
  EXPECT_TRUE(state().tray_items.lock()->has_value());

  EXPECT_FALSE(state().startup.lock()->attention);
  EXPECT_EQ(settings_page(), std::nullopt);
  EXPECT_TRUE(sim().system().error_boxes().empty());
  platform::sim::SimAnswer start_state = shell().invoke("settings", "history_start", "{}");
  ASSERT_TRUE(start_state.wait());
  EXPECT_EQ(std::pair(start_state.ok(), start_state.json()),
            std::pair(true, R"({"memory_reason":null,"set_aside":null,"data_folder":)" +
                                desktop::json_text(data_dir().string()) + "}"));
}

TEST_F(Setup, CrashMarkerIsRemovedAndOpensSettingsOnGeneral) {
  fs::create_directories(data_dir());
  write_file(data_dir() / desktop::kCrashMarkerName, "");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / desktop::kCrashMarkerName));
  EXPECT_EQ(settings_page(), "settings.html#general");
  EXPECT_FALSE(shell().window("popup")->visible);
}

TEST_F(Setup, FailedTrayIsLoggedAndOpensSettings) {
  sim().faults().fail_always("shell.create_tray", platform::ErrorKind::Unsupported, "no tray here");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_NE(log_text().find("could not create the tray icon: no tray here"), std::string::npos);
  EXPECT_FALSE(state().tray_items.lock()->has_value());
  EXPECT_EQ(settings_page(), "settings.html#general");
}

// A tray host that starts after the program (at login) shows the icon then:
// the tray is made, and this start still asks for the user's attention.
TEST_F(Setup, TrayWithoutAHostYetIsMadeAndOpensSettings) {
  sim().faults().fail_next("shell.tray_host");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_NE(log_text().find("no tray host shows the tray icon yet"), std::string::npos);
  EXPECT_TRUE(state().tray_items.lock()->has_value());
  ASSERT_TRUE(shell().tray().has_value());
  EXPECT_EQ(settings_page(), "settings.html#general");
}

// A history that cannot be stored lives in memory; Settings opens at start
// and learns why, so that it can tell the user what would fix it.
struct MemoryOnlyCase {
  const char* failing;
  platform::ErrorKind kind;
  const char* reason;
};
void PrintTo(const MemoryOnlyCase& c, std::ostream* out) { *out << c.failing << " " << c.reason; }
class MemoryOnlySetup : public Setup, public ::testing::WithParamInterface<MemoryOnlyCase> {};

TEST_P(MemoryOnlySetup, OpensSettingsOnGeneralWithTheReason) {
  const MemoryOnlyCase& c = GetParam();
  if (std::string_view(c.failing) == "system.unprotect") {
    fs::create_directories(data_dir());
    write_file(data_dir() / "history.key", "a key this keyring never protected");
  }
  sim().faults().fail_always(c.failing, c.kind, "the keyring says no");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_FALSE(state().history_saved());
  EXPECT_TRUE(state().startup.lock()->attention);
  EXPECT_EQ(settings_page(), "settings.html#general");
  platform::sim::SimAnswer answer = shell().invoke("settings", "history_start", "{}");
  ASSERT_TRUE(answer.wait());
  EXPECT_EQ(std::pair(answer.ok(), answer.json()),
            std::pair(true, std::string(R"({"memory_reason":")") + c.reason + R"(","set_aside":null,"data_folder":)" +
                                desktop::json_text(data_dir().string()) + "}"));
}

INSTANTIATE_TEST_SUITE_P(KeyProtector, MemoryOnlySetup,
                         ::testing::Values(MemoryOnlyCase{"system.protect", platform::ErrorKind::Unsupported, "no_keyring"},
                                           MemoryOnlyCase{"system.protect", platform::ErrorKind::NotFound,
                                                          "no_default_keyring"},
                                           MemoryOnlyCase{"system.protect", platform::ErrorKind::Denied, "keyring_locked"},
                                           MemoryOnlyCase{"system.unprotect", platform::ErrorKind::Denied, "keyring_locked"},
                                           MemoryOnlyCase{"system.unprotect", platform::ErrorKind::InvalidData,
                                                          "key_not_opened"}),
                         [](const ::testing::TestParamInfo<MemoryOnlyCase>& param_info) {
                           return std::string(std::string_view(param_info.param.failing).substr(7)) + "_" +
                                  param_info.param.reason;
                         });

TEST_F(Setup, HiddenTrayStillExists) {
  fs::create_directories(data_dir());
  write_file(data_dir() / "config.json", R"({"show_tray": false})");
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(shell().tray().has_value());
  EXPECT_FALSE(shell().tray()->visible);
  EXPECT_TRUE(state().tray_items.lock()->has_value());
  EXPECT_EQ(settings_page(), std::nullopt);
}

TEST_F(Setup, OldConfigurationIsMigratedInMemoryOnly) {
  fs::create_directories(data_dir());
  const std::string old = R"({"theme": "dark", "capture": {"ignored_apps": ["com.apple.Passwords", "keepass.exe", "com.bitwarden.desktop"]}})";
  write_file(data_dir() / "config.json", old);
  ASSERT_EQ(start(), std::nullopt);
  stop();
  const desktop::Config config = state().config.copy();
  EXPECT_EQ(config.capture.ignored_apps, std::vector<std::string>{"keepass.exe"});
  EXPECT_EQ(config.capture.offered_apps,
            (std::vector<std::string>{"1password.exe", "bitwarden.exe", "keepass.exe", "keepassxc.exe"}));
  EXPECT_EQ(read_file(data_dir() / "config.json"), old);
  EXPECT_EQ(shell().window("popup")->theme, platform::WindowTheme::Dark);
}

TEST_F(Setup, MissingFoldersEndTheStartWithAnErrorBox) {
  sim().system().set_folder(platform::KnownFolder::LocalData, std::nullopt);
  EXPECT_EQ(start(), 1);
  auto boxes = sim().system().error_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Kelo can\u2019t start");
  EXPECT_NE(boxes[0].message.find("Kelo keeps its history in " + data_dir().string() + ". Make sure"),
            std::string::npos);
  EXPECT_TRUE(boxes[0].message.ends_with("then open Kelo again."));
  EXPECT_NE(log_text().find("start-up failed: "), std::string::npos);
  EXPECT_FALSE(shell().window("popup").has_value());
}

TEST_F(Setup, NoDataFolderAtAllSaysItsDataFolder) {
  sim().system().set_folder(platform::KnownFolder::RoamingData, std::nullopt);
  EXPECT_EQ(start(), 1);
  auto boxes = sim().system().error_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].message.find("keeps its history in its data folder."), std::string::npos);
}

TEST_F(Setup, PopupThatCannotBeBuiltEndsTheStart) {
  sim().faults().fail_always("shell.build_window", platform::ErrorKind::Failed, "no web view");
  EXPECT_EQ(start(), 1);
  ASSERT_EQ(sim().system().error_boxes().size(), 1u);
  EXPECT_NE(sim().system().error_boxes()[0].message.find("no web view"), std::string::npos);
}

TEST_F(Setup, PlainPicturesAreSealedAndLogged) {
  fs::create_directories(data_dir() / "images");
  const std::string plain_name = std::string(64, 'a') + ".png";
  write_file(data_dir() / "images" / plain_name, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / "images" / plain_name));
  EXPECT_NE(log_text().find("sealed 1 pictures and icons from before encryption"), std::string::npos);
}

TEST_F(Setup, OpenedPicturesAreEmptiedAndTheLoginEntryRenewed) {
  fs::create_directories(local_dir() / "opened-pictures");
  write_file(local_dir() / "opened-pictures" / "Kelo 1x1 abc.png", "x");
  ASSERT_TRUE(sim().system().set_autostart(desktop::kAppIdentifier, true).has_value());
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(local_dir() / "opened-pictures"));
  EXPECT_TRUE(sim().system().autostart());
}

TEST_F(Setup, WatcherRecordsCopiesAndTellsThePages) {
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(sim().clock().wait_for_sleepers(kSleepingWorkers));
  const platform::sim::SimApp editor = sim().launch("C:\\Apps\\editor.exe");
  shell().clear_events();
  ASSERT_TRUE(sim().copy(editor, SimClip::of_text("copied after start")));
  sim().advance(1'000);
  EXPECT_EQ(state().history.lock()->clips.size(), 1u);
  EXPECT_FALSE(shell().events_named("kelo://changed").empty());
}

// What the first search would work out for every clip is built right
// after start, on a thread of its own, before any letter is typed.
TEST_F(Setup, SearchDataIsBuiltAheadAtStart) {
  store_history([&](core::History& history) {
    for (const char* text : {"first copy", "second copy", "third copy"}) {
      add_stored(history, text_clip(text, sim().clock().now_ms()));
    }
  });
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(search_data_current()) << "no search data was built";
  EXPECT_EQ(state().history.lock()->clips.size(), 3u);
}

// A history whose picture files are gone (a cleaned folder, a backup
// restored without "images") loses every clip at the opening: the program
// starts with the empty list, builds its search data and searches it.
TEST_F(Setup, AHistoryWhosePicturesAreGoneStartsEmpty) {
  store_history([&](core::History& history) {
    for (std::uint8_t fill = 1; fill <= 3; ++fill) add_stored(history, picture_clip(fill, sim().clock().now_ms()));
  });
  ASSERT_FALSE(fs::exists(data_dir() / "images"));
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_NE(log_text().find("3 picture clips without their picture are removed"), std::string::npos);
  EXPECT_TRUE(search_data_current()) << "the search data never became current";
  EXPECT_TRUE(state().history.lock()->clips.empty());
  for (const char* query : {R"({"query":""})", R"({"query":"picture"})"}) {
    platform::sim::SimAnswer answer = shell().invoke("popup", "search", query);
    ASSERT_TRUE(answer.wait());
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.json(), "[]") << query;
  }
}

// A history file cut in half (a full disk, a copy that stopped) is set
// aside and a new one opens: Settings opens at once and names the folder
// the old history is kept in.
TEST_F(Setup, AHistoryCutInHalfIsSetAsideAndTheUserTold) {
  store_history([](core::History& history) {
    for (int i = 0; i < 400; ++i) {
      add_stored(history, text_clip("copied text number " + std::to_string(i) + std::string(200, 'x'), i));
    }
  });
  const std::string whole = read_file(data_dir() / "kelo.db");
  ASSERT_GT(whole.size(), 65'536u);
  fs::resize_file(data_dir() / "kelo.db", whole.size() / 2);

  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(state().history_saved());
  EXPECT_TRUE(state().history.lock()->clips.empty());
  const std::optional<fs::path> set_aside = state().history_status.lock()->set_aside;
  ASSERT_TRUE(set_aside.has_value());
  const fs::path aside = *set_aside;
  EXPECT_EQ(aside.parent_path(), data_dir());
  EXPECT_TRUE(aside.filename().string().starts_with("unreadable-"));
  EXPECT_EQ(read_file(aside / "kelo.db"), whole.substr(0, whole.size() / 2));
  EXPECT_NE(log_text().find(desktop::kDamagedAside), std::string::npos);
  EXPECT_EQ(settings_page(), "settings.html#general");

  const auto answer = [&](std::string_view command) {
    platform::sim::SimAnswer answered = shell().invoke("settings", command, "{}");
    EXPECT_TRUE(answered.wait());
    return std::pair(answered.ok(), answered.json());
  };
  EXPECT_EQ(answer("history_start"), std::pair(true, R"({"memory_reason":null,"set_aside":)" +
                                                         desktop::json_text(aside.string()) + R"(,"data_folder":)" +
                                                         desktop::json_text(data_dir().string()) + "}"));
  EXPECT_EQ(answer("history_saved"), std::pair(true, std::string("true")));
}

// A first start whose keyring has no default keyring: its dialog asks the
// user to make one, and the program runs meanwhile with the history in memory.
class KeyringDialogStart : public Setup {
 protected:
  void start_with_dialog() {
    sim().system().ask_at_next_protect();
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(sim().system().protect_asking());
    ASSERT_TRUE(sim().clock().wait_for_sleepers(kSleepingWorkers));
    editor_ = sim().launch("C:\\Apps\\editor.exe");
  }
  // Moves the clock until `done` holds; false after 30 s of real time.
  bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      sim().advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Copies in the editor and waits until the history holds `clips` clips.
  void copy(const SimClip& clip, std::size_t clips) {
    ASSERT_TRUE(sim().copy(editor_, clip));
    ASSERT_TRUE(eventually([&] { return state().history.lock()->clips.size() == clips; }));
  }
  std::string answer(std::string_view label, std::string_view command, const std::string& args = "{}") {
    platform::sim::SimAnswer answered = shell().invoke(label, command, args);
    EXPECT_TRUE(answered.wait());
    EXPECT_TRUE(answered.ok()) << command << ": " << answered.json();
    return answered.json();
  }
  std::string memory_reason() {
    const std::string start = answer("settings", "history_start");
    return start.substr(0, start.find(','));
  }
  std::optional<core::Clip> clip_with_text(std::string_view text) {
    for (const core::Clip& clip : state().history.lock()->clips) {
      if (clip.text == text) return clip;
    }
    return std::nullopt;
  }
  // What the next start finds on disk.
  desktop::OpenedHistory next_start() {
    auto opened = desktop::open_start_history(data_dir(), local_dir() / desktop::kUnsavedFolderName,
                                              desktop::make_default_config(), sim().system(), sim().clock());
    EXPECT_TRUE(opened && opened->saved);
    return opened ? std::move(*opened) : desktop::OpenedHistory{};
  }
  static core::Bytes picture_png() {
    core::Bytes rgba(std::size_t{40} * 30 * 4, 0);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 5);
    return *desktop::encode_png_rgba(40, 30, rgba);
  }

  platform::sim::SimApp editor_{};
};

constexpr std::string_view kSecret = "sk_live_4eC39HqLyjWDarjtT1zdp7dc";

TEST_F(KeyringDialogStart, RunsWhileTheDialogWaitsAndKeepsEverythingOnDiskOnceAnswered) {
  start_with_dialog();
  EXPECT_FALSE(shell().registered_shortcuts().empty());
  EXPECT_TRUE(eventually([&] { return sim().input().hook_count() > 0; })) << "the paste keys are not watched";
  EXPECT_FALSE(state().history_saved());
  EXPECT_EQ(memory_reason(), R"({"memory_reason":"waiting_for_keyring")");
  EXPECT_EQ(answer("popup", "history_saved"), "false");
  EXPECT_FALSE(state().startup.lock()->attention);
  EXPECT_EQ(settings_page(), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / "history.key"));
  EXPECT_FALSE(fs::exists(data_dir() / "kelo.db"));

  const core::Bytes png = picture_png();
  copy(SimClip::of_text("copied while the dialog waits"), 1);
  copy(SimClip::of_png(png), 2);
  copy(SimClip::of_text(std::string(kSecret)), 3);
  const core::Clip kept = *clip_with_text("copied while the dialog waits");
  const std::string collection = answer("popup", "create_collection", R"({"name":"Work","color":"#abc"})");
  answer("popup", "set_collection", R"({"id":)" + std::to_string(kept.id) + R"(,"collection":)" + collection + "}");
  answer("popup", "toggle_pin", R"({"id":)" + std::to_string(kept.id) + "}");
  EXPECT_EQ(state().images_dir(), local_dir() / desktop::kUnsavedFolderName / desktop::kImagesFolderName);

  shell().clear_events();
  sim().system().answer_protect();
  ASSERT_TRUE(eventually([&] { return !shell().events_named("kelo://changed").empty(); }));
  EXPECT_TRUE(state().history_saved());
  EXPECT_EQ(memory_reason(), R"({"memory_reason":null)");
  EXPECT_EQ(answer("popup", "history_saved"), "true");
  EXPECT_FALSE(state().startup.lock()->attention);
  EXPECT_EQ(settings_page(), std::nullopt);
  EXPECT_EQ(state().images_dir(), data_dir() / desktop::kImagesFolderName);
  EXPECT_FALSE(fs::exists(local_dir() / desktop::kUnsavedFolderName / desktop::kImagesFolderName));
  const core::Hash32 hash = state().history.lock()->clips[1].image->hash;
  EXPECT_EQ(desktop::read_image_blob(state().images_dir(), state().vault, hash), png);
  core::Clip pinned = kept;
  pinned.pinned = true;
  pinned.collection = std::stoll(collection);
  EXPECT_EQ(clip_with_text("copied while the dialog waits"), pinned);
  EXPECT_TRUE(clip_with_text(kSecret).has_value());
  copy(SimClip::of_text("copied once answered"), 4);
  stop();

  desktop::OpenedHistory disk = next_start();
  std::vector<std::string> texts;
  for (const core::Clip& clip : disk.history.clips) texts.push_back(clip.image ? "(picture)" : clip.text);
  std::ranges::sort(texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"(picture)", "copied once answered", "copied while the dialog waits"}));
  for (const core::Clip& clip : disk.history.clips) {
    if (clip.id == kept.id) {
      EXPECT_EQ(clip, pinned);
    }
  }
  ASSERT_EQ(disk.history.collections.size(), 1u);
  EXPECT_EQ(disk.history.collections[0].name, "Work");
  EXPECT_EQ(desktop::read_image_blob(disk.images_dir, disk.vault, hash), png);
}

// Cancelled or failed, the history stays in memory as a start that heard
// the answer at once would keep it: Settings opens and says why.
TEST_F(KeyringDialogStart, ARefusalKeepsTheHistoryInMemory) {
  start_with_dialog();
  copy(SimClip::of_text("copied while the dialog waits"), 1);
  sim().system().answer_protect(platform::PlatformError{platform::ErrorKind::NotFound, "the prompt was dismissed"});
  ASSERT_TRUE(eventually([&] { return settings_page() == "settings.html#general"; }));
  EXPECT_EQ(memory_reason(), R"({"memory_reason":"no_default_keyring")");
  EXPECT_FALSE(state().history_saved());
  EXPECT_TRUE(state().startup.lock()->attention);
  EXPECT_NE(log_text().find("the history key is not available: the prompt was dismissed"), std::string::npos);
  EXPECT_FALSE(fs::exists(data_dir() / "history.key"));
  EXPECT_FALSE(fs::exists(data_dir() / "kelo.db"));
  copy(SimClip::of_text("copied after the refusal"), 2);
}

// A history under another key (its key file was lost) is set aside once the
// new key is made, as a first start does, and the user is told where it went.
TEST_F(KeyringDialogStart, AnUnreadableHistoryIsSetAsideOnceAnswered) {
  store_history([&](core::History& history) { add_stored(history, text_clip("under a lost key", 1)); });
  fs::remove(data_dir() / "history.key");
  start_with_dialog();
  copy(SimClip::of_text("copied while the dialog waits"), 1);
  sim().system().answer_protect();
  ASSERT_TRUE(eventually([&] { return settings_page() == "settings.html#general"; }));
  EXPECT_TRUE(state().history_saved());
  const std::optional<fs::path> aside = state().history_status.lock()->set_aside;
  ASSERT_TRUE(aside.has_value());
  EXPECT_TRUE(fs::exists(*aside / "kelo.db"));
  EXPECT_EQ(answer("settings", "history_start"), R"({"memory_reason":null,"set_aside":)" +
                                                    desktop::json_text(aside->string()) + R"(,"data_folder":)" +
                                                    desktop::json_text(data_dir().string()) + "}");
  stop();
  desktop::OpenedHistory disk = next_start();
  ASSERT_EQ(disk.history.clips.size(), 1u);
  EXPECT_EQ(disk.history.clips[0].text, "copied while the dialog waits");
}

// Quitting while the dialog waits ends at once: the dialog is dismissed
// and nothing is stored.
TEST_F(KeyringDialogStart, QuittingMeanwhileDismissesTheDialog) {
  start_with_dialog();
  copy(SimClip::of_text("copied while the dialog waits"), 1);
  stop();
  EXPECT_FALSE(sim().system().protect_asking());
  EXPECT_FALSE(fs::exists(data_dir() / "history.key"));
  EXPECT_FALSE(fs::exists(data_dir() / "kelo.db"));
}

}  // namespace
}  // namespace kelo::test
