// The update check against a local update server: what a found update
// changes, what a failed check leaves alone, when automatic checks start,
// and the tray item.
#include "service/update_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service/update_policy.hpp"
#include "update_fixture.hpp"

using namespace kelo::desktop;
using ::testing::ElementsAre;

namespace {

// The fixture gives each test a tray whose update item exists but is not yet in the menu.
class UpdateCheck : public kelo::test::UpdateFixture {
 protected:
  // Seven menu items are created, but only open and quit go into the tray menu, so the update item
  // appears only when the code under test inserts it. The items are stored in the shared state,
  // where the update code looks them up.
  void SetUp() override {
    UpdateFixture::SetUp();
    auto& shell = sim_.shell();
    const auto item = [&](const char* id, const char* text) {
      return *shell.create_menu_item({.id = id, .text = text});
    };
    TrayItems tray{.open = item("open", "Open"),
                   .pause = item("pause", "Pause"),
                   .skip_next = item("skip_next", "Skip"),
                   .clear_recent = item("clear_recent", "Clear"),
                   .settings = item("settings", "Settings"),
                   .quit = item("quit", "Quit"),
                   .update = item("update", "")};
    ASSERT_TRUE(shell.create_tray({.id = "main", .menu = {tray.open, tray.quit}}));
    *state().tray_items.lock() = tray;
  }

  // Checks off the main thread, as the program does, then runs what it posted.
  std::expected<std::optional<UpdateSummary>, std::string> check() {
    std::expected<std::optional<UpdateSummary>, std::string> result;
    // The check runs on its own thread and is joined before run_pending. Whatever it posted back
    // to the main loop, such as menu edits and events, is applied only after it returns, in the
    // same order as in the program.
    std::thread([&] { result = check_for_update(env()); }).join();
    sim_.run_pending();
    return result;
  }

  // This reads the tray menu texts in order, showing where and how often the update item was
  // inserted.
  std::vector<std::string> menu_texts() {
    std::vector<std::string> out;
    const auto tray = sim_.shell().tray();
    for (const auto& item : tray->menu) out.push_back(item.text);
    return out;
  }
  // This file holds the found version as a JSON string, and a check that finds nothing removes it.
  std::filesystem::path found_file() { return temp_ / "update-available.json"; }
};

}  // namespace

TEST_F(UpdateCheck, AFoundUpdateReachesEveryPlaceAndAnEmptyFeedForgetsIt) {
  // The published notes carry leading spaces and a trailing newline, which the summary, the event
  // and the status all show trimmed.
  publish("1.4.1", "package", "1.4.1", "  Faster search.\n");
  // The same feed is checked twice. A second insertion of the tray item would show up as a second
  // install entry in the ElementsAre below.
  for (int i = 0; i < 2; ++i) {
    const auto found = check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (UpdateSummary{"1.4.1", "Faster search."}));
  }
  EXPECT_EQ(kelo::test::read_file(found_file()), R"("1.4.1")");
  EXPECT_THAT(menu_texts(), ElementsAre("Install update 1.4.1 …", "Open", "Quit"));  // inserted once
  EXPECT_THAT(event_payloads("kelo://update"), ::testing::Each(R"({"version":"1.4.1","notes":"Faster search."})"));
  // The download address is the server origin joined with the package path from the feed's
  // platform entry.
  EXPECT_EQ(state().pending_update.copy()->download_url, server_.origin() + "/pkg/kelo-linux-x86_64");
  EXPECT_EQ(state().found_version.copy(), "1.4.1");
  EXPECT_EQ(update_status_json(state()), R"({"update":{"version":"1.4.1","notes":"Faster search."},"installing":false})");

  // Events are cleared so the second half sees only what the empty feed emits.
  sim_.shell().clear_events();
  // A 204 reply means "no update". The check succeeds with an empty optional, drops the pending
  // record, the found version and its file, and sends only a "none" notice.
  reply("/stable/latest.json", {.status = 204});
  const auto none = check();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(found_file()));
  EXPECT_FALSE(state().pending_update.copy());
  EXPECT_FALSE(state().found_version.copy());
  EXPECT_TRUE(event_payloads("kelo://update").empty());
  EXPECT_THAT(event_payloads("kelo://update-notice"), ElementsAre(R"({"stage":"none"})"));
  EXPECT_THAT(menu_texts(), ElementsAre("Install update 1.4.1 …", "Open", "Quit"));  // the item stays
  EXPECT_EQ(update_status_json(state()), R"({"update":null,"installing":false})");
}

TEST_F(UpdateCheck, ABadFeedFailsAndChangesNothing) {
  publish("1.4.1", "package", "1.4.1");
  ASSERT_TRUE(check());
  // The earlier pending record is kept so the end can show that no failing reply replaced it.
  const auto pending = state().pending_update.copy();
  sim_.shell().clear_events();

  // feed builds a body with one version and one linux-x86_64 entry, so each case below differs
  // from a good feed in a single point.
  const auto feed = [&](nlohmann::ordered_json entry, std::string version = "1.5.0") {
    return kelo::test::CannedReply{
        .body = nlohmann::ordered_json{{"version", version}, {"platforms", {{"linux-x86_64", entry}}}}.dump()};
  };
  const nlohmann::ordered_json good_entry = {{"url", server_.origin() + "/pkg"}, {"signature", "dGVzdA=="}};
  nlohmann::ordered_json http_entry = good_entry;
  http_entry["url"] = "http://127.0.0.1/pkg";
  nlohmann::ordered_json bad_signature = good_entry;
  bad_signature["signature"] = "not base64!";
  // Each case fails for one reason: broken syntax, a duplicated version member (the good feed with
  // an extra member spliced in front), a body one byte over 1 MiB, a plain-http package address,
  // no entry for this platform, a version that does not parse, a signature that is not base64, an
  // error status, and a redirect, which the check does not follow.
  const std::pair<const char*, kelo::test::CannedReply> cases[] = {
      {"malformed", {.body = "{\"version\":"}},
      {"repeated member", {.body = "{\"version\":\"1.0.0\"," + feed(good_entry).body.substr(1)}},
      {"larger than 1 MiB", {.body = std::string((1 << 20) + 1, ' ')}},
      {"http address", feed(http_entry)},
      {"no linux entry", {.body = R"({"version":"1.5.0","platforms":{"windows-x86_64":{}}})"}},
      {"version not a version", feed(good_entry, "v1.5")},
      {"signature not base64", feed(bad_signature)},
      {"server error", {.status = 500, .body = "{}"}},
      {"redirect", {.status = 302, .body = "", .headers = {{"Location", "https://127.0.0.1:1/"}}}},
  };
  // Every failure must carry a non-empty message, so the caller always has something to report.
  for (const auto& [name, canned] : cases) {
    reply("/stable/latest.json", canned);
    const auto result = check();
    ASSERT_FALSE(result) << name;
    EXPECT_FALSE(result.error().empty()) << name;
  }
  // None of the failures replaced the record, touched the file or emitted an event.
  EXPECT_EQ(state().pending_update.copy(), pending);
  EXPECT_EQ(kelo::test::read_file(found_file()), R"("1.4.1")");
  EXPECT_TRUE(sim_.shell().events().empty());

  // A published version that is not newer is no update.
  publish("1.3.1", "old package", "1.3.1");
  const auto downgrade = check();
  // A version that is not newer gives a successful check holding an empty optional, not an error.
  ASSERT_TRUE(downgrade);
  EXPECT_FALSE(*downgrade);
}

// A build without a key or with the default ".invalid" update origin does
// not update itself: no request, no automatic check, no download page.
TEST_F(UpdateCheck, NoRequestWithoutAKeyOrServerOrDuringAnInstallation) {
  // The working settings are kept so they can be restored after the loop.
  const UpdaterSettings configured = env().updater;
  // The two ".invalid" cases show that an uppercase host with a trailing dot and an explicit port
  // still counts as the default origin.
  const struct {
    const char* name;
    std::string origin;
    std::string key;
  } cases[] = {
      {"no key", configured.origin, ""},
      {"default origin", "https://updates.kelo.invalid", configured.public_key},
      {"default origin with a dot", "https://updates.kelo.INVALID.:443", configured.public_key},
      {"no origin", "", configured.public_key},
  };
  // Automatic checks are switched on, so only the missing configuration can explain why no task
  // starts.
  state().config.lock()->check_updates = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env().updater.origin = c.origin;
    env().updater.public_key = c.key;
    EXPECT_FALSE(updates_configured(env().updater));
    EXPECT_EQ(check().error(), kUpdatesNotConfigured);
    // Even with a zero argument, maybe_check_for_update starts no task when updates are not
    // configured.
    maybe_check_for_update(env(), 0);
    EXPECT_EQ(started_tasks(), 0u);
  }
  env().updater = configured;
  EXPECT_TRUE(updates_configured(env().updater));
  // With an installation running, the check refuses. The empty request log then shows that none of
  // the five refused checks reached the server.
  state().installing_update = true;
  EXPECT_EQ(check().error(), "an update is being installed");
  EXPECT_TRUE(requests().empty());
}

TEST_F(UpdateCheck, AutomaticChecksFollowTheSettingAndTheirIntervals) {
  reply("/stable/latest.json", {.status = 204});
  // With the setting off, even a zero argument starts no automatic check.
  state().config.lock()->check_updates = false;
  maybe_check_for_update(env(), 0);
  EXPECT_EQ(started_tasks(), 0u);

  state().config.lock()->check_updates = true;
  // The thread sleeps on the manual clock. Waiting for one sleeper first ensures it is already
  // asleep before time moves, or an advance could come before its first sleep.
  std::jthread thread([this](std::stop_token stop) { run_update_check_thread(env(), stop); });
  ASSERT_TRUE(clock().wait_for_sleepers(1));
  maybe_check_for_update(env(), kPopupCheckSecs);  // the popup, long since any check
  EXPECT_EQ(started_tasks(), 1u);
  clock().advance(kFirstCheckWaitMs);  // the thread's first pass accepts any age
  EXPECT_EQ(started_tasks(), 2u);
  // The thread's check has just happened, so the popup finds the last check too recent.
  maybe_check_for_update(env(), kPopupCheckSecs);
  EXPECT_EQ(started_tasks(), 2u);
  clock().advance(kCheckPassMs);  // an hour: the popup would check, the thread waits for a day
  EXPECT_EQ(started_tasks(), 2u);
  maybe_check_for_update(env(), kPopupCheckSecs);
  EXPECT_EQ(started_tasks(), 3u);
  // The thread's day is counted from the last check by anyone. That was the popup's check one pass
  // after the thread's, so 23 further passes are one pass short and the next pass reaches 24.
  clock().advance(23 * kCheckPassMs);
  EXPECT_EQ(started_tasks(), 3u);
  clock().advance(kCheckPassMs);
  EXPECT_EQ(started_tasks(), 4u);

  // A last check in the future holds automatic checks back; an installation stops them.
  state().last_update_check = clock().now_ms() + 1000;
  maybe_check_for_update(env(), 0);
  EXPECT_EQ(started_tasks(), 4u);
  // The future timestamp is reset first, so only the installing flag can explain why no task
  // starts.
  state().last_update_check = 0;
  state().installing_update = true;
  maybe_check_for_update(env(), 0);
  EXPECT_EQ(started_tasks(), 4u);
  state().installing_update = false;

  // The stop is requested and the clock advanced so the sleeping thread wakes and sees it.
  // wait_for_tasks drains the started checks, so the count is final: one request per started task.
  thread.request_stop();
  clock().advance(kCheckPassMs);
  wait_for_tasks();
  EXPECT_EQ(requests().size(), 4u);
}

TEST(UpdatePayload, NotesAreTrimmedAndCut) {
  std::string notes_3000;
  // notes_3000 is 3000 two-byte characters, which is 6000 bytes.
  for (int i = 0; i < 3000; ++i) notes_3000 += "é";
  // Absent notes stay absent. Notes that are whitespace only, including U+3000, become absent.
  // Surrounding whitespace is trimmed. The limit counts characters, not bytes: 3000 characters
  // (6000 bytes) are kept whole, while one more character cuts the text to 3000 and appends an
  // ellipsis.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {" \n\t\u3000", std::nullopt},
      {"\n" + notes_3000 + "  ", notes_3000},
      {notes_3000 + "x", notes_3000 + "…"},
  };
  for (const auto& [notes, shown] : cases) {
    EXPECT_EQ(make_update_payload(UpdateRecord{.version = "1.4.1", .notes = notes}).notes, shown);
  }
  // Absent notes are written as a JSON null rather than left out.
  EXPECT_EQ(write_update_payload({"1.4.1", std::nullopt}), R"({"version":"1.4.1","notes":null})");
}

TEST(TrayUpdateItem, TemplateAndSingleInsertion) {
  kelo::platform::sim::SimDesktop sim;
  auto& shell = sim.shell();
  // Only the update item is set in TrayItems, and the tray menu starts with quit alone.
  TrayItems tray{.update = *shell.create_menu_item({.id = "update"})};
  ASSERT_TRUE(shell.create_tray({.id = "main", .menu = {*shell.create_menu_item({.id = "quit", .text = "Quit"})}}));
  const std::pair<std::string, std::string> cases[] = {
      {"Install update {version} …", "Install update 1.4.1 …"},
      {"Update now", "Update now"},
      {"{version} and {version}", "1.4.1 and 1.4.1"},
  };
  // Each {version} placeholder is replaced, and a label without one is used as written. Repeated
  // calls relabel the item rather than inserting it again, and front() shows it is placed first.
  for (const auto& [label, text] : cases) {
    tray.update_label = label;
    set_tray_update_item(tray, shell, "1.4.1");
    EXPECT_EQ(shell.tray()->menu.front().text, text);
  }
  // After three calls the menu holds two entries: one update item and quit.
  EXPECT_EQ(shell.tray()->menu.size(), 2u);

  // A fresh TrayItems starts with update_inserted false. The fault injector makes its next shell
  // menu call fail, so the flag must stay false.
  TrayItems failing{.update = tray.update};
  sim.faults().fail_next("shell.menu");
  set_tray_update_item(failing, shell, "1.4.2");
  EXPECT_FALSE(failing.update_inserted);  // tried again next time
}
