// The settings page's application lists, start at login, quitting, clearing
// and erasing, called as the pages call them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

#include "clipboard/clipboard_access.hpp"
#include "state/app.hpp"
#include "history_fixture.hpp"
#include "program_fixture.hpp"
#include "shell/app_lists.hpp"
#include "shell/windows.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimWindowOptions;

// Starts the program before each test and wraps the shell's invoke, so a test can call a page
// command the way that page would and read either the JSON answer or the refusal text.
class AppCommands : public ProgramFixture {
 protected:
  // start() gives an empty optional on success; the ASSERT ends the test at once if the program
  // did not start.
  void SetUp() override { ASSERT_EQ(start(), std::nullopt); }

  // The answer of a settings-page call (or another page's), which must succeed.
  nlohmann::json call(std::string_view command, std::string args = "{}", std::string_view label = "settings") {
    const platform::sim::SimAnswer answer = shell().invoke(label, command, std::move(args));
    EXPECT_TRUE(answer.wait()) << command;
    // Pending simulated work runs only after the answer has arrived, so whatever the command
    // queued (such as change events) has happened before the caller checks it.
    sim().run_pending();
    EXPECT_TRUE(answer.ok()) << command << ": " << answer.json();
    return nlohmann::json::parse(answer.json());
  }

  // Expects the command to fail; a refusal's body is a JSON string, so parsing it and taking it as
  // std::string gives the message. Unlike call, it runs no pending work.
  std::string refusal(std::string_view command, std::string args = "{}", std::string_view label = "settings") {
    const platform::sim::SimAnswer answer = shell().invoke(label, command, std::move(args));
    EXPECT_TRUE(answer.wait()) << command;
    EXPECT_FALSE(answer.ok()) << command;
    return nlohmann::json::parse(answer.json()).get<std::string>();
  }

  // Starts a simulated process from an image path and opens one window for it; with visible false
  // its only window is hidden, and the running-apps list leaves it out.
  std::uint32_t run(std::string image, bool visible = true) {
    return run(platform::sim::SimProcess{.image_path = std::move(image)}, visible);
  }
  std::uint32_t run(platform::sim::SimProcess process, bool visible = true) {
    const std::uint32_t pid = sim().windows().start_process(std::move(process));
    sim().windows().open_window(SimWindowOptions{.pid = pid, .visible = visible});
    return pid;
  }

  std::size_t changed_events() { return shell().events_named("kelo://changed").size(); }
};

using RunningApps = AppCommands;

// In the expected list, bundle is the lower-case file name and name is that name without its
// ".exe" endings. The list is sorted by name and includes the program itself (kelo.exe).
// Chrome.exe and chrome.exe in two folders give one row.
TEST_F(RunningApps, OneEntryPerExecutableSortedByStemWithThisProgram) {
  run("C:\\Apps\\zed.exe");
  run("C:\\Apps\\Chrome.exe");
  run("C:\\Other\\chrome.exe");        // the same executable name: listed once
  run("C:\\Apps\\alpha.exe.exe");      // stem "alpha"
  run("C:\\Apps\\hidden.exe", false);  // no visible window
  // Programs run by Python, each by its own name, not the interpreter's.
  run({.image_path = "/usr/bin/python3.11", .arguments = {"/usr/bin/python3", "/usr/bin/terminator"}});
  // The first argument is the interpreter and the second is the script, so both terminator
  // processes make one "terminator" row whatever follows; meld.py gives "meld", without its
  // extension.
  run({.image_path = "/usr/bin/python3.11", .arguments = {"python3", "/usr/bin/terminator", "-T", "two"}});
  run({.image_path = "/usr/bin/python3.11", .arguments = {"python3", "/usr/share/meld/meld.py"}});
  // The settings window is opened and its pending work run before the call, as the settings page
  // would be open when it asks.
  desktop::open_settings_window(app(), std::nullopt);
  sim().run_pending();
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"bundle":"alpha.exe.exe","name":"alpha"},
    {"bundle":"chrome.exe","name":"chrome"},
    {"bundle":"kelo.exe","name":"kelo"},
    {"bundle":"meld","name":"meld"},
    {"bundle":"terminator","name":"terminator"},
    {"bundle":"zed.exe","name":"zed"}])");
  EXPECT_EQ(call("running_apps"), expected);
}

// Each id is tried against the built-in table first, then against the names the system reports,
// and otherwise keeps the id without its ".exe" endings. So keepass.exe gets "KeePass" although
// the system names it otherwise, and ".exe" alone gives an empty name.
TEST(DescribeApps, TableNamesThenRegistryNamesThenTheIdWithoutExe) {
  platform::sim::SimDesktop sim;
  sim.system().set_app_name("inkpad", "Ink Pad");
  sim.system().set_app_name("keepass.exe", "not this one");  // the table wins
  const struct {
    std::string id, name;
  } cases[] = {
      {"keepass.exe", "KeePass"},
      {"com.bitwarden.desktop", "Bitwarden"},
      {"KEEPASS.EXE", "KEEPASS.EXE"},  // neither rule ignores case
      {"tool.exe.exe", "tool"},
      {".exe", ""},
      {"inkpad", "Ink Pad"},
      {"keepassxc", "KeePassXC"},  // the Linux supplement
      {"unknown-tool", "unknown-tool"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(c.id);
  ids.push_back("keepass.exe");  // repeats are answered again
  // One entry comes back per input id, in input order and with repeats kept, so the last entry
  // answers the keepass.exe appended above.
  const auto described = desktop::describe_apps(sim.system(), ids);
  ASSERT_EQ(described.size(), ids.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(described[i].bundle, cases[i].id);
    EXPECT_EQ(described[i].name, cases[i].name) << cases[i].id;
  }
  EXPECT_EQ(described.back().name, "KeePass");
}

// Only an args object whose "bundles" is an array of strings is accepted; a missing key, a bare
// string or an array holding a number are all refused with the same prefix.
TEST_F(AppCommands, DescribeAppsRefusesAnythingButAListOfTexts) {
  EXPECT_EQ(call("describe_apps", R"({"bundles":["chrome.exe"]})"),
            nlohmann::json::parse(R"([{"bundle":"chrome.exe","name":"chrome"}])"));
  for (const char* args : {R"({})", R"({"bundles":"chrome.exe"})", R"({"bundles":["a",1]})"}) {
    EXPECT_TRUE(refusal("describe_apps", args).starts_with("invalid args `bundles` for command `describe_apps`"))
        << args;
  }
}


// ids() turns an answer into its ids and marks with "+" each row whose kind is null, which here
// are the rows made from the added list; set_choices writes both lists straight into the locked
// config.
class PasteSources : public AppCommands {
 protected:
  static std::vector<std::string> ids(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) out.push_back(entry["id"].get<std::string>() + (entry["kind"].is_null() ? "+" : ""));
    return out;
  }
  void set_choices(std::vector<std::string> added, std::vector<std::string> removed) {
    auto config = state().config.lock();
    config->capture.paste_sources.added = std::move(added);
    config->capture.paste_sources.removed = std::move(removed);
  }
};

// With Linux rows, only known apps that are installed or running give built-in rows: thunderbird
// installed and firefox-esr running do, while msedge.exe installed and notepad.exe running give
// none.
TEST_F(PasteSources, LinuxRowsInstalledOrRunningThenAdded) {
  // Nothing installed or running: no built-in row at all, no Edge or Notepad.
  EXPECT_EQ(call("paste_sources"), nlohmann::json::array());

  sim().system().add_installed_app("thunderbird", "/usr/bin/thunderbird");
  sim().system().add_installed_app("msedge.exe", "C:\\Apps\\msedge.exe");
  run("/usr/lib/firefox-esr/firefox-esr");
  run("/opt/apps/notepad.exe");
  EXPECT_EQ(call("paste_sources"), nlohmann::json::parse(R"([
    {"id":"firefox-esr","name":"Firefox ESR","kind":"browser"},
    {"id":"thunderbird","name":"Thunderbird","kind":"mail"}])"));
  // Removing thunderbird drops its built-in row, but the same id in the added list still gives an
  // added row; added rows follow the built-in ones in their given order.
  set_choices({"chrome.exe", "thunderbird"}, {"thunderbird"});
  EXPECT_EQ(ids(call("paste_sources")), (std::vector<std::string>{"firefox-esr", "chrome.exe+", "thunderbird+"}));
}

TEST_F(PasteSources, WindowsRowsHaveEdgeAndNotepadAlwaysThenInstalledOrRunningThenAdded) {
  const auto list = [&] {
    // The choices are copied out while the config lock is held for that one statement only, so the
    // listing below runs without it.
    core::SourceChoices choices = state().config.lock()->capture.paste_sources;
    const auto running = desktop::list_running_apps(sim().platform().desktop);
    return ids(nlohmann::json::parse(desktop::paste_sources_json(
        desktop::list_paste_sources(sim().system(), choices, running, core::AppRows::Windows))));
  };
  // Nothing installed or running: exactly the two that every machine has.
  EXPECT_EQ(list(), (std::vector<std::string>{"msedge.exe", "notepad.exe"}));

  sim().system().add_installed_app("slack.exe", "C:\\Apps\\slack.exe");
  sim().system().add_installed_app("thunderbird", "/usr/bin/thunderbird");
  run("C:\\Apps\\chrome.exe");
  // Added entries are not merged, so "chrome.exe" listed twice gives two added rows. Removed ids
  // drop the built-in rows of running chrome and always-present notepad, and the thunderbird
  // install gives no Windows row.
  set_choices({"chrome.exe", "chrome.exe", "notepad.exe"}, {"chrome.exe", "notepad.exe"});
  EXPECT_EQ(list(), (std::vector<std::string>{"msedge.exe", "slack.exe", "chrome.exe+", "chrome.exe+", "notepad.exe+"}));
  set_choices({"chrome.exe"}, {});
  // With nothing removed, running chrome gets a built-in row ahead of the fixed ones, and its
  // added entry still appears as a separate row at the end.
  EXPECT_EQ(list(), (std::vector<std::string>{"chrome.exe", "msedge.exe", "slack.exe", "notepad.exe", "chrome.exe+"}));
}

using ClearHistory = AppCommands;

TEST_F(ClearHistory, RemovesEveryClipButPinnedAndCollectedEvenFromTheFuture) {
  std::int64_t pinned = 0;
  {
    auto history = state().history.lock();
    core::Clip kept = text_clip("pinned", 1);
    kept.pinned = true;
    pinned = add_stored(*history, std::move(kept));
    // Times at the very ends of the int64 range show that clearing does not depend on when a clip
    // was made.
    add_stored(*history, text_clip("future", std::numeric_limits<std::int64_t>::max()));
    add_stored(*history, text_clip("old", std::numeric_limits<std::int64_t>::min()));
    add_secret(*history, text_clip("secret", 5));
  }
  const std::size_t events = changed_events();
  // The answer is the number of clips removed: future, old and secret make 3, and the pinned clip
  // stays.
  EXPECT_EQ(call("clear_history"), 3);
  EXPECT_EQ(changed_events(), events + 1);
  {
    auto history = state().history.lock();
    ASSERT_EQ(history->clips.size(), 1u);
    EXPECT_EQ(history->clips[0].id, pinned);
    // The database keeps only the pinned row as well, not just the memory list.
    EXPECT_EQ(stored_rows(*history), 1);
  }
  // Only kept clips left: nothing removed, still announced.
  EXPECT_EQ(call("clear_history"), 0);
  EXPECT_EQ(changed_events(), events + 2);
}

TEST_F(ClearHistory, DatabaseErrorChangesNothingAndSendsNoEvent) {
  {
    auto history = state().history.lock();
    add_stored(*history, text_clip("stays", 1));
    // refuse_deletes makes the store reject deletes, so the command must refuse with a non-empty
    // message, send no event and keep the clip in memory.
    refuse_deletes(*history);
  }
  const std::size_t events = changed_events();
  EXPECT_NE(refusal("clear_history"), "");
  EXPECT_EQ(changed_events(), events);
  EXPECT_EQ(state().history.lock()->clips.size(), 1u);
}

// Clearing or deleting takes a secret (or another expiring clip) before its
// time, so it empties what the expiry would have: the clipboard holding its
// text, whoever put it there, and the primary selection while the program's
// own write holds it there. Other texts, and a selection someone else made,
// stay.
TEST_F(ClearHistory, EveryClearingEmptiesTheSelectionsHoldingAnExpiringText) {
  using platform::sim::SimClip;
  // Each route is a lambda run against every case, so all four ways of removing clips meet the
  // same table of expectations.
  const struct {
    const char* name;
    std::function<void()> clear;
  } clearings[] = {
      {"clear_history", [&] { EXPECT_EQ(call("clear_history"), 3); }},
      {"erase_local_data", [&] { EXPECT_EQ(call("erase_local_data"), nullptr); }},
      {"tray's clear_recent",
       [&] {
         ASSERT_TRUE(shell().click_menu("clear_recent"));
         sim().run_pending();
       }},
      {"popup's delete, clip by clip",
       [&] {
         std::vector<std::int64_t> ids;
         // The ids are copied out first, so the history lock is released before the delete calls
         // are made.
         for (const core::Clip& clip : state().history.lock()->clips) ids.push_back(clip.id);
         for (const std::int64_t id : ids) EXPECT_EQ(call("delete", R"({"id":)" + std::to_string(id) + "}", "popup"), nullptr);
       }},
  };
  // A selection is expected to be emptied only when it holds the secret or the expiring text. For
  // primary, own_primary must also record its current sequence number; the last case leaves both
  // untouched because the clipboard is plain and the secret selection is not the program's.
  const struct {
    const char* name;
    std::string clipboard;
    std::string primary;
    bool primary_ours;
    bool program_wrote;  // the program's own writes put both there (a paste from the popup), else another client's
    bool clipboard_cleared;
    bool primary_cleared;
  } cases[] = {
      {"a secret on both", "secret words", "secret words", true, false, true, true},
      {"the program's secret on both", "secret words", "secret words", true, true, true, true},
      {"an expiring text on both", "goes at noon", "goes at noon", true, false, true, true},
      {"a plain text on both", "plain words", "plain words", true, false, false, false},
      {"the program's plain text on both", "plain words", "plain words", true, true, false, false},
      {"a secret selected elsewhere", "plain words", "secret words", false, false, false, false},
  };
  for (const auto& clearing : clearings) {
    for (const auto& c : cases) {
      // Each round adds three clips dated now: a secret, one expiring 3,600,000 ms (an hour)
      // later, and a plain one; every route must remove all three, so the history ends empty.
      const std::int64_t now = sim().clock().now_ms();
      {
        auto history = state().history.lock();
        add_secret(*history, text_clip("secret words", now));
        core::Clip expiring = text_clip("goes at noon", now);
        expiring.expires_at = now + 3'600'000;
        add_stored(*history, std::move(expiring));
        add_stored(*history, text_clip("plain words", now));
      }
      // Here the program's own write functions put the text in place, with the secret flag set for
      // the secret text; otherwise raw writes stand for another client.
      if (c.program_wrote) {
        const bool secret = c.clipboard == "secret words";
        ASSERT_TRUE(desktop::write_clipboard(sim().clipboard(), sim().clock(), state().own_write_seq, c.clipboard,
                                             std::nullopt, secret)
                        .written);
        ASSERT_TRUE(desktop::write_text(sim().primary(), sim().clock(), c.primary, std::nullopt, secret).written);
      } else {
        ASSERT_TRUE(sim().clipboard().write(SimClip::of_text(c.clipboard)));
        ASSERT_TRUE(sim().primary().write(SimClip::of_text(c.primary)));
      }
      const std::uint64_t clipboard_seq = sim().clipboard().sequence_number();
      const std::uint64_t primary_seq = sim().primary().sequence_number();
      *state().own_primary.lock() = desktop::OwnPrimary{c.primary_ours ? primary_seq : primary_seq - 1, {}};

      clearing.clear();
      const std::string what = std::string(clearing.name) + ", " + c.name;
      EXPECT_TRUE(state().history.lock()->clips.empty()) << what;
      EXPECT_EQ(sim().clipboard().content().text().has_value(), !c.clipboard_cleared) << what;
      EXPECT_EQ(sim().primary().content().text().has_value(), !c.primary_cleared) << what;
      // An emptied selection must show a new sequence number, and an untouched one must keep it.
      EXPECT_EQ(sim().primary().sequence_number() != primary_seq, c.primary_cleared) << what;
      // The emptied clipboard is the program's own change, not a copy.
      if (c.clipboard_cleared) {
        EXPECT_EQ(state().own_write_seq.load(), sim().clipboard().sequence_number()) << what;
      } else {
        // An untouched clipboard keeps its sequence number, which shows that nothing wrote to it
        // at all.
        EXPECT_EQ(sim().clipboard().sequence_number(), clipboard_seq) << what;
      }
    }
  }
}

using OfferMove = AppCommands;

// Texts are accepted as an object having the eight named keys, with extra keys ignored, or as an
// array of exactly eight strings; seven, nine, a number among them, a partial object and null are
// refused.
TEST_F(OfferMove, EightTextsByNameOrInOrderAndNothingElse) {
  const std::string eight =
      R"({"title":"a","disk_image":"b","elsewhere":"c","move_button":"d","keep_button":"e","failed_title":"f","failed":"g","ok_button":"h","extra":1})";
  const auto answer = [&](std::string texts) {
    auto result = shell().invoke("popup", "offer_move", R"({"texts":)" + texts + "}");
    EXPECT_TRUE(result.wait());
    return result.ok();
  };
  EXPECT_TRUE(answer(eight));
  EXPECT_TRUE(answer(R"(["1","2","3","4","5","6","7","8"])"));
  EXPECT_FALSE(answer(R"(["1","2","3","4","5","6","7"])"));
  EXPECT_FALSE(answer(R"(["1","2","3","4","5","6","7","8","9"])"));
  EXPECT_FALSE(answer(R"(["1","2","3","4","5","6","7",8])"));
  EXPECT_FALSE(answer(R"({"title":"a"})"));
  EXPECT_FALSE(answer("null"));
  // Either no events at all or none named changed: answering this command announces no history
  // change.
  EXPECT_TRUE(shell().events().empty() || shell().events_named("kelo://changed").empty());
}

using Autostart = AppCommands;

TEST_F(Autostart, SwitchesAndReportsAndTurnsFacilityFaultsIntoFalseOrText) {
  EXPECT_EQ(call("get_autostart"), false);
  EXPECT_EQ(call("set_autostart", R"({"enabled":true})"), nullptr);
  EXPECT_EQ(call("get_autostart"), true);
  // A failing query makes get_autostart answer false instead of refusing.
  sim().faults().fail_next("system.autostart_query", 1, platform::ErrorKind::Denied, "cannot read");
  EXPECT_EQ(call("get_autostart"), false);
  sim().faults().fail_next("system.autostart_set", 1, platform::ErrorKind::Denied, "Access is denied.");
  // A failing set refuses with the system's own text and leaves the setting on.
  EXPECT_EQ(refusal("set_autostart", R"({"enabled":false})"), "Access is denied.");
  EXPECT_TRUE(sim().system().autostart());
  // A string where a bool is expected is refused as invalid args, and the setting stays on.
  EXPECT_TRUE(refusal("set_autostart", R"({"enabled":"false"})").starts_with("invalid args `enabled`"));
  EXPECT_TRUE(sim().system().autostart());
}

TEST_F(AppCommands, QuitEndsTheLoopWithZero) {
  EXPECT_EQ(call("quit"), nullptr);
  sim().run_pending();
  // The exit code is set only once pending work has run after quit answered.
  EXPECT_EQ(shell().exit_code(), 0);
}

class EraseLocalData : public AppCommands {
 protected:
  // Adds a pinned, a plain and a secret clip plus one collection; the secret stays in memory only,
  // so the clips table holds two rows, as BlockedDeleteChangesNothing expects.
  void fill() {
    auto history = state().history.lock();
    core::Clip pinned = text_clip("pinned", 1);
    pinned.pinned = true;
    add_stored(*history, std::move(pinned));
    add_stored(*history, text_clip("plain", 2));
    add_secret(*history, text_clip("secret", 3));
    add_collection(*history, 7);
  }
  // Counts a table's rows on the history's own connection under its lock; gives -1 when preparing,
  // stepping or reading fails.
  std::int64_t rows(std::string_view table) {
    auto history = state().history.lock();
    auto statement = history->store.connection.prepare(std::string("SELECT count(*) FROM ") + std::string(table));
    EXPECT_TRUE(statement);
    if (!statement || !statement->step().value_or(false)) return -1;
    return statement->read_int(0).value_or(-1);
  }
  static void touch(const fs::path& file) { std::ofstream(file) << "x"; }
};

// Erasing empties the tables and memory and removes entries named with the exact prefix
// "unreadable-". That includes a bare file of that name and a link, whose target survives.
// "UNREADABLE-x" stays because the match is case-sensitive, and the database and key files stay
// too.
TEST_F(EraseLocalData, EmptiesDatabaseAndMemoryAndSetAsideFoldersButKeepsSettings) {
  ASSERT_TRUE(state().history_saved());
  fill();
  fs::create_directories(data_dir() / "unreadable-1700000000000");
  touch(data_dir() / "unreadable-");  // a file of exactly the prefix
  touch(data_dir() / "UNREADABLE-x");
  const fs::path outside = temp_.path() / "outside";
  fs::create_directories(outside);
  touch(outside / "keep.txt");
  fs::create_directory_symlink(outside, data_dir() / "unreadable-link");
  fs::create_directories(state().opened_pictures_dir);
  touch(state().opened_pictures_dir / "Kelo 2x2 abc.png");
  const std::size_t events = changed_events();
  const std::uint64_t changes = state().history.lock()->changes;

  EXPECT_EQ(call("erase_local_data"), nullptr);

  for (const char* table : {"clips", "collections", "usage", "usage_sent", "usage_asked"}) {
    EXPECT_EQ(rows(table), 0) << table;
  }
  {
    auto history = state().history.lock();
    EXPECT_TRUE(history->clips.empty());
    EXPECT_TRUE(history->collections.empty());
    EXPECT_GT(history->changes, changes);  // the search keeps nothing of them
  }
  EXPECT_FALSE(fs::exists(data_dir() / "unreadable-1700000000000"));
  EXPECT_FALSE(fs::exists(data_dir() / "unreadable-"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_dir() / "unreadable-link")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));  // the link went, not its target
  EXPECT_TRUE(fs::exists(data_dir() / "UNREADABLE-x"));
  EXPECT_TRUE(fs::exists(data_dir() / "kelo.db"));
  EXPECT_TRUE(fs::exists(data_dir() / "history.key"));
  EXPECT_TRUE(fs::is_empty(state().opened_pictures_dir));
  EXPECT_EQ(changed_events(), events + 1);

  // Capturing goes on: the next copy is recorded as usual (once every worker
  // sleeps on the clock, so advancing it reaches the watcher).
  ASSERT_TRUE(sim().clock().wait_for_sleepers(kSleepingWorkers));
  const platform::sim::SimApp editor = sim().launch("C:\\Apps\\editor.exe");
  ASSERT_TRUE(sim().copy(editor, platform::sim::SimClip::of_text("after erasing")));
  // Advancing the clock by 1,000 ms ends the watcher's sleep, so it reads the copy.
  sim().advance(1'000);
  EXPECT_EQ(state().history.lock()->clips.size(), 1u);
}

TEST_F(EraseLocalData, BlockedDeleteChangesNothing) {
  fill();
  {
    auto history = state().history.lock();
    refuse_deletes(*history);
  }
  const std::size_t events = changed_events();
  // The refusal leaves both tables, all three clips in memory and the event count as they were.
  EXPECT_EQ(refusal("erase_local_data"), "database error: refused");
  EXPECT_EQ(rows("clips"), 2);
  EXPECT_EQ(rows("collections"), 1);
  EXPECT_EQ(state().history.lock()->clips.size(), 3u);
  EXPECT_EQ(changed_events(), events);
}

// The erase is not rolled back: memory and the clips table are already empty when the checkpoint
// fails, and only the answer reports the failure.
TEST_F(EraseLocalData, BusyCheckpointStillEmptiesMemoryAndAnswersItsText) {
  fill();
  // A second connection reading from the database keeps the checkpoint
  // from truncating the log.
  auto reader = core::open_database(data_dir() / "kelo.db");
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT count(*) FROM clips;"));
  auto statement = reader->prepare("SELECT id FROM clips");
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->step());
  EXPECT_EQ(refusal("erase_local_data"), "database error: the checkpoint could not complete");
  EXPECT_TRUE(state().history.lock()->clips.empty());
  EXPECT_EQ(rows("clips"), 0);
}

// Has no SetUp of its own, so a test can set faults before it calls start().
class EraseInMemory : public ProgramFixture {};

TEST_F(EraseInMemory, RemovesLeftoverDatabaseFilesAndPictureFolders) {
  // No key protection: the history runs in memory, next to an earlier run's files.
  sim().faults().fail_always("system.protect");
  sim().faults().fail_always("system.unprotect");
  fs::create_directories(data_dir() / "images");
  fs::create_directories(data_dir() / "icons");
  for (const char* name : {"kelo.db", "kelo.db-wal", "kelo.db-shm", "KELO.DB"}) {
    std::ofstream(data_dir() / name) << "old";
  }
  std::ofstream(data_dir() / "config.json") << "{}";
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_FALSE(state().history_saved());
  auto answer = shell().invoke("settings", "erase_local_data");
  ASSERT_TRUE(answer.wait());
  EXPECT_TRUE(answer.ok()) << answer.json();
  // The erase removes the picture folders and the earlier run's database with its -wal and -shm
  // files; KELO.DB (case differs) and config.json stay.
  for (const char* gone : {"images", "icons", "kelo.db", "kelo.db-wal", "kelo.db-shm"}) {
    EXPECT_FALSE(fs::exists(data_dir() / gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(data_dir() / "KELO.DB"));
  EXPECT_TRUE(fs::exists(data_dir() / "config.json"));
}

TEST_F(EraseLocalData, IsForTheSettingsPageOnly) {
  // The popup is refused with a message naming both the command and the window.
  EXPECT_EQ(refusal("erase_local_data", "{}", "popup"), "erase_local_data not allowed on window popup");
}

}  // namespace
}  // namespace kelo::test
