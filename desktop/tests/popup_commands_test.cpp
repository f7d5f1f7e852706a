// The popup's clip, collection and viewer commands as the pages call them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "kelo/core/collections.hpp"
#include "kelo/core/views.hpp"
#include "base/log.hpp"
#include "paste/viewer.hpp"
#include "popup_fixture.hpp"

namespace kelo::test {
namespace {

namespace fs = std::filesystem;
// Builds the `{"id":N}` argument object that most clip commands take, with the number written by
// std::to_string: 42 gives {"id":42}.
std::string popup_id_args(std::int64_t id) { return R"({"id":)" + std::to_string(id) + "}"; }

// An empty subclass, so the clip-command tests get their own suite name while sharing
// PopupFixture's setup.
class ClipCommands : public PopupFixture {};

TEST_F(ClipCommands, EditingRulesAndTheirMessages) {
  const std::int64_t text = add_text("hello");
  const std::int64_t secret = add_secret(*state().history.lock(), text_clip("pw", now()));
  const std::int64_t picture = add_picture(2, 2);
  // clip_text answers with the clip's text as a JSON string. Secrets, pictures and unknown ids
  // each get their own error message.
  EXPECT_EQ(call("clip_text", popup_id_args(text)), ok(R"("hello")"));
  EXPECT_EQ(call("clip_text", popup_id_args(secret)), err("secrets cannot be edited or merged"));
  EXPECT_EQ(call("clip_text", popup_id_args(picture)), err("images cannot be edited or merged"));
  EXPECT_EQ(call("clip_text", popup_id_args(999)), err("clip 999 not found"));

  // edit_clip carries the text the page last saw as "original". A mismatch with the stored text,
  // such as "hellO" against "hello", is refused as a change made during the edit.
  const auto edit = [&](std::string original, std::string replacement) {
    return call("edit_clip", nlohmann::json{{"id", text}, {"original", original}, {"text", replacement}}.dump());
  };
  EXPECT_EQ(edit("hellO", "new"), err("the clip changed while it was being edited"));
  // A replacement made only of whitespace counts as empty and gets the same message as an
  // over-long one.
  EXPECT_EQ(edit("hello", " \n\t "), err("the text is empty or too long"));
  // An unchanged text still succeeds, and the answer is the clip's own id.
  EXPECT_EQ(edit("hello", "hello"), ok(std::to_string(text)));
  EXPECT_EQ(edit("hello", "hello world"), ok(std::to_string(text)));
  // The edit rewrote the clip under its old id, so a lookup by that id finds the new text.
  EXPECT_EQ(clip(text)->text, "hello world");
}

// An edit is no use: the clip keeps its times and its place, so the tray's
// "Delete last 5 minutes" leaves an hour-old clip that was just edited.
TEST_F(ClipCommands, EditingKeepsTheClipsTimes) {
  // One hour in milliseconds (3 600 000), the unit that now() and the clip times use here.
  const std::int64_t hour_ago = now() - 3'600'000;
  // The third argument lets the test adjust the clip before it is stored. Here it backdates both
  // times, so the clip falls outside the last five minutes.
  const std::int64_t older = add_text("old text", std::nullopt, [&](core::Clip& c) {
    c.created_at = hour_ago;
    c.used_at = hour_ago;
  });
  const std::int64_t newer = add_text("newer text");
  EXPECT_EQ(call("edit_clip", nlohmann::json{{"id", older}, {"original", "old text"}, {"text", "edited"}}.dump()),
            ok(std::to_string(older)));
  ASSERT_TRUE(has_clip(older));
  // used_at keeps its backdated value and recaptured_at stays unset, so the edit does not make the
  // clip look recent.
  EXPECT_EQ(clip(older)->used_at, hour_ago);
  EXPECT_EQ(clip(older)->recaptured_at, std::nullopt);
  // The newer clip is still last in the list, so the edited clip was not moved to the end.
  EXPECT_EQ(state().history.lock()->clips.back().id, newer);  // the list keeps its order

  // The tray item's work is queued, and run_pending runs it so the deletion is done before the
  // checks below.
  ASSERT_TRUE(shell().click_menu("clear_recent"));
  sim().run_pending();
  // Only the clip added just now falls in the last five minutes. The backdated clip survives, with
  // its edited text.
  EXPECT_TRUE(has_clip(older));
  EXPECT_EQ(clip(older)->text, "edited");
  EXPECT_FALSE(has_clip(newer));
}

TEST_F(ClipCommands, PinExpiryAndDelete) {
  // The clip starts with an expiry 600 000 ms ahead, so the test can see pinning clear it.
  const std::int64_t id = add_text("pin me", std::nullopt, [this](core::Clip& c) { c.expires_at = now() + 600'000; });
  // toggle_pin answers with the new pin state. Pinning drops the expiry, and unpinning does not
  // bring it back.
  EXPECT_EQ(call("toggle_pin", popup_id_args(id)), ok("true"));
  EXPECT_EQ(clip(id)->expires_at, std::nullopt);
  EXPECT_EQ(call("toggle_pin", popup_id_args(id)), ok("false"));
  EXPECT_EQ(clip(id)->expires_at, std::nullopt);
  const std::int64_t secret = add_secret(*state().history.lock(), text_clip("pw", now()));
  // For a secret the toggle answers false, so secrets stay unpinned.
  EXPECT_EQ(call("toggle_pin", popup_id_args(secret)), ok("false"));

  // An "after" expiry of 300 seconds sets expires_at to now plus 300 000 ms.
  EXPECT_EQ(call("set_expiry", R"({"id":)" + std::to_string(id) + R"(,"expiry":{"kind":"after","secs":300}})"), ok("null"));
  EXPECT_EQ(clip(id)->expires_at, now() + 300'000);
  // after_paste sets burn_after_paste and leaves the earlier expires_at as it was.
  EXPECT_EQ(call("set_expiry", R"({"id":)" + std::to_string(id) + R"(,"expiry":{"kind":"after_paste"}})"), ok("null"));
  EXPECT_TRUE(clip(id)->burn_after_paste);
  EXPECT_EQ(clip(id)->expires_at, now() + 300'000);
  // "after" without secs fails argument parsing. The answer is the quoted parse error, so only its
  // start is checked.
  const auto bad = call("set_expiry", R"({"id":)" + std::to_string(id) + R"(,"expiry":{"kind":"after"}})");
  EXPECT_FALSE(bad.first);
  EXPECT_TRUE(bad.second.starts_with("\"invalid args `expiry` for command `set_expiry`")) << bad.second;

  // A second delete of the same id reports it as not found.
  EXPECT_EQ(call("delete", popup_id_args(id)), ok("null"));
  EXPECT_FALSE(has_clip(id));
  EXPECT_EQ(call("delete", popup_id_args(id)), err("clip " + std::to_string(id) + " not found"));
}

TEST_F(ClipCommands, SaveCombinedSearchAndFilesExist) {
  const std::int64_t a = add_text("alpha");
  const std::int64_t b = add_text("beta");
  // An empty id list leaves nothing to join and gets the empty-or-too-long error.
  EXPECT_EQ(call("save_combined", R"({"ids":[]})"), err("the text is empty or too long"));
  // Repeating an id adds its text once: [a, a] answers with a's own id.
  EXPECT_EQ(call("save_combined", "{\"ids\":[" + std::to_string(a) + "," + std::to_string(a) + "]}"),
            ok(std::to_string(a)));
  // The joined text follows the order of the ids, b then a, joined by a newline. The new clip
  // records the fixture context's identifier as its source.
  const auto saved = call("save_combined", "{\"ids\":[" + std::to_string(b) + "," + std::to_string(a) + "]}");
  ASSERT_TRUE(saved.first);
  EXPECT_EQ(clip(std::stoll(saved.second))->text, "beta\nalpha");
  EXPECT_EQ(clip(std::stoll(saved.second))->source_bundle, context_.identifier);
  std::string many = "[";
  // A list of 1001 ids, all of them 1, is refused by copy_many with the same error.
  for (int i = 0; i < 1001; ++i) many.append(i == 0 ? "1" : ",1");
  EXPECT_EQ(call("copy_many", R"({"ids":)" + many + "]}"), err("the text is empty or too long"));

  // An unknown field such as "extra" in the scope is accepted. An unknown collection id lists
  // nothing, and the kind "Pinned" is rejected.
  const auto found = call("search", R"({"query":"alpha","scope":{"kind":"all","id":null,"extra":1}})");
  ASSERT_TRUE(found.first);
  EXPECT_TRUE(found.second.starts_with(R"([{"id":)")) << found.second;
  EXPECT_EQ(call("search", R"({"query":"","scope":{"kind":"collection","id":999}})"), ok("[]"));
  EXPECT_FALSE(call("search", R"({"query":"","scope":{"kind":"Pinned"}})").first);

  // Four paths: an existing file, a missing one, a network-style path and the existing file again.
  // The answer has one flag per path, in order, and the repeated path is checked again.
  const std::string here = (temp_.path() / "here").string();
  std::ofstream(here) << "x";
  const std::int64_t files = add_text("", std::nullopt, [&](core::Clip& c) {
    c.files = {here, (temp_.path() / "gone").string(), "//server/share/file", here};
  });
  EXPECT_EQ(call("files_exist", popup_id_args(files)), ok("[true,false,true,true]"));
  // An unknown clip gives an empty list, not an error.
  EXPECT_EQ(call("files_exist", popup_id_args(999)), ok("[]"));
}

// A search answer carries whole previews only on the rows the popup shows
// first; `clip_view` gives any clip's whole view, as a search row builds it.
TEST_F(ClipCommands, FarRowsCarryACutPreviewAndClipViewTheWholeOne) {
  std::vector<std::int64_t> ids;
  // Each text is over 5000 characters, so a whole preview on every row would make the answer
  // large.
  for (int i = 0; i < 300; ++i) ids.push_back(add_text(fmt::format("clip {} {}", i, std::string(5000, 'x'))));
  const auto found = call("search", R"({"query":""})");
  ASSERT_TRUE(found.first);
  // 300 whole previews alone would be 1.2 MB; 30 are left.
  EXPECT_LT(found.second.size(), 350'000u);
  const auto rows = nlohmann::json::parse(found.second);
  ASSERT_EQ(rows.size(), 300u);
  std::size_t cut = 0;
  for (const nlohmann::json& row : rows) {
    const std::int64_t id = row["id"];
    // Each row is fetched again through clip_view. The answer must equal what clip_views_json
    // builds from build_clip_view for that clip.
    const auto answer = call("clip_view", popup_id_args(id));
    ASSERT_TRUE(answer.first) << answer.second;
    const nlohmann::json whole = nlohmann::json::parse(answer.second);
    EXPECT_EQ(whole, nlohmann::json::parse(core::clip_views_json(std::vector{core::build_clip_view(*clip(id))}))[0]);
    // A row without preview_cut carries the whole preview and must equal the clip_view answer
    // exactly.
    if (!row.contains("preview_cut")) {
      EXPECT_EQ(row, whole);
      continue;
    }
    ++cut;
    EXPECT_LT(row.dump().size(), 1000u);
    EXPECT_EQ(row["preview_cut"], true);
    const std::string preview = row["preview"];
    // The cut preview ends in U+2026, which takes three bytes in UTF-8. Dropping those bytes
    // leaves a prefix of the whole preview.
    ASSERT_TRUE(preview.ends_with("\u2026"));
    EXPECT_TRUE(whole["preview"].get<std::string>().starts_with(preview.substr(0, preview.size() - 3)));
    // With the flag removed and the whole preview put back, the row must equal the whole view, so
    // cutting changes no other field.
    nlohmann::json rest = row;
    rest.erase("preview_cut");
    rest["preview"] = whole["preview"];
    EXPECT_EQ(rest, whole);
  }
  // Between 250 and 290 of the 300 rows are cut, so only a head of the rows keeps whole previews.
  EXPECT_GE(cut, 250u);
  EXPECT_LE(cut, 290u);

  // No more than a search row shows: a secret stays masked; an expired or
  // unknown clip is not found.
  const std::int64_t secret = add_secret(*state().history.lock(), text_clip("sk_live_0123456789abcdefghij", now()),
                                      core::SecretKind::StripeKey);
  const auto masked = call("clip_view", popup_id_args(secret));
  ASSERT_TRUE(masked.first);
  // The key's body must not appear anywhere in the secret's view.
  EXPECT_EQ(masked.second.find("0123456789abcdef"), std::string::npos) << masked.second;
  // An expires_at one millisecond in the past already counts as expired.
  const std::int64_t expired = add_text("old", std::nullopt, [&](core::Clip& c) { c.expires_at = now() - 1; });
  EXPECT_EQ(call("clip_view", popup_id_args(expired)), err(fmt::format("clip {} not found", expired)));
  EXPECT_EQ(call("clip_view", popup_id_args(999'999)), err("clip 999999 not found"));
  // clip_view called from the "settings" page is refused.
  EXPECT_FALSE(call("clip_view", popup_id_args(ids[0]), "settings").first);
}

// Every command that changes a clip or the collections marks the history
// changed, so the next keystroke never reuses what the search kept of the
// list before it: it lists what a search afresh lists.
TEST_F(ClipCommands, EveryChangeIsMarkedForTheNextSearch) {
  // All three texts match both "a" and "al", so each change below can alter what an "al" search
  // lists.
  const std::string apple = std::to_string(add_text("alpha apple"));
  const std::string bravo = std::to_string(add_text("alpine bravo"));
  const std::string cake = std::to_string(add_text("almond cake"));
  std::string collection;
  using Answer = std::pair<bool, std::string>;
  // The entries run in order and share state. create_collection stores its answer, the new id, for
  // the later collection commands, and apple is deleted last.
  const std::pair<std::string, std::function<Answer()>> changes[] = {
      {"create_collection", [&] {
         Answer made = call("create_collection", R"({"name":"Alps","color":"#abc"})");
         collection = made.second;
         return made;
       }},
      {"rename_collection", [&] { return call("rename_collection", R"({"id":)" + collection + R"(,"name":"Alpine"})", "settings"); }},
      {"recolor_collection", [&] { return call("recolor_collection", R"({"id":)" + collection + R"(,"color":"#def"})", "settings"); }},
      {"set_collection", [&] { return call("set_collection", R"({"id":)" + apple + R"(,"collection":)" + collection + "}"); }},
      {"delete_collection", [&] { return call("delete_collection", R"({"id":)" + collection + "}", "settings"); }},
      {"toggle_pin", [&] { return call("toggle_pin", R"({"id":)" + bravo + "}"); }},
      {"set_expiry", [&] { return call("set_expiry", R"({"id":)" + bravo + R"(,"expiry":{"kind":"after_paste"}})"); }},
      {"copy", [&] { return call("copy", R"({"id":)" + bravo + "}"); }},
      {"edit_clip", [&] { return call("edit_clip", R"({"id":)" + cake + R"(,"original":"almond cake","text":"alkaline"})"); }},
      {"save_combined", [&] { return call("save_combined", R"({"ids":[)" + apple + "," + cake + "]}"); }},
      {"delete", [&] { return call("delete", R"({"id":)" + apple + "}"); }},
  };
  // fmt builds the JSON with doubled braces. The queries used here contain no quotes.
  const auto listed = [&](std::string_view query) { return call("search", fmt::format(R"({{"query":"{}"}})", query)); };
  for (const auto& [what, change] : changes) {
    // A search for "a" first leaves the search something kept from a broader list, which an "al"
    // search could reuse.
    ASSERT_TRUE(listed("a").first);
    const std::uint64_t before = state().history.lock()->changes;
    const Answer changed = change();
    ASSERT_TRUE(changed.first) << what << ": " << changed.second;
    // Every command must raise the history's changes counter.
    EXPECT_GT(state().history.lock()->changes, before) << what;
    const Answer narrowed = listed("al");
    {
      auto history = state().history.lock();
      // Clearing the memo and the index forces the next "al" search to list from scratch. That
      // list must equal the narrowed answer taken before.
      history->search_memo = {};
      history->search_index = {};
    }
    EXPECT_EQ(narrowed, listed("al")) << what;
  }
}

// Another empty subclass, for a separate suite name.
class CollectionCommands : public PopupFixture {};

// Searches run off the main thread, one at a time: keys never wait for one,
// and a search still waiting when a newer one comes is answered at once.
TEST_F(ClipCommands, SearchesRunOffTheMainThreadAndTheNewestSupersedesAWaitingOne) {
  add_text("alpha");
  // A call counts as superseded only when it is answered with exactly that error.
  const auto superseded = [&](const platform::sim::SimAnswer& answer) {
    return answer.answered() && std::pair(answer.ok(), answer.json()) == err("search was superseded by a newer call");
  };
  std::vector<platform::sim::SimAnswer> answers;
  {
    // Holding the history lock blocks the worker's first search, so the later calls queue behind
    // it.
    auto history = state().history.lock();  // the first search waits for it
    for (const char* query : {"a", "al", "alp"}) {
      answers.push_back(shell().invoke("popup", "search", std::string(R"({"query":")") + query + "\"}"));
    }
    // The calls came back while the history was held. The worker took "a",
    // or "al" if it started late, or none yet: every older call still
    // waiting was superseded at once, and "alp" waits.
    EXPECT_TRUE(superseded(answers[0]) || superseded(answers[1]));
    for (int i : {0, 1}) EXPECT_TRUE(!answers[i].answered() || superseded(answers[i])) << answers[i].json();
    EXPECT_FALSE(answers[2].answered());
  }
  // The lock is released at the end of the block, which lets the worker finish. wait returns once
  // the call is answered.
  ASSERT_TRUE(answers[2].wait());
  EXPECT_TRUE(answers[2].ok());
  EXPECT_TRUE(answers[2].json().starts_with(R"([{"id":)")) << answers[2].json();
  // The one the worker had taken is answered in full.
  for (int i : {0, 1}) {
    ASSERT_TRUE(answers[i].wait());
    if (!superseded(answers[i])) {
      EXPECT_TRUE(answers[i].json().starts_with(R"([{"id":)")) << answers[i].json();
    }
  }
}

// Network calls, an update download or a cancelled installation may hold
// every thread of the task pool for minutes: typing never waits for them.
TEST_F(ClipCommands, SearchesAreAnsweredWhileTasksFillThePool) {
  add_text("alpha");
  // The mutex, the condition variable and the counters tell the test when pool threads are
  // occupied, and they release every hold together.
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int holding = 0, ended = 0;
  const auto hold = [&] {
    std::unique_lock lock(mutex);
    ++holding;
    changed.notify_all();
    // Bounded, so that a search stuck behind them fails the test rather than hanging it.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    ++ended;
    changed.notify_all();
  };
  constexpr int kPoolThreads = 4, kHolds = kPoolThreads + 2;  // two more wait in the queue
  for (int i = 0; i < kHolds; ++i) app().tasks.spawn(hold);
  {
    std::unique_lock lock(mutex);
    // Waiting until kPoolThreads holds are running ensures the search below starts with every pool
    // thread busy.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return holding == kPoolThreads; }));
  }
  const auto searched = call("search", R"({"query":"alp"})");
  {
    std::lock_guard lock(mutex);
    // ended is still 0, so no hold had finished when the search was answered.
    EXPECT_EQ(ended, 0) << "the search waited for the pool";
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(searched.first);
  EXPECT_TRUE(searched.second.starts_with(R"([{"id":)")) << searched.second;
  std::unique_lock lock(mutex);
  // Waiting for all six holds to end keeps the lambdas, which refer to this test's locals, from
  // running after it returns.
  changed.wait(lock, [&] { return ended == kHolds; });
}

TEST_F(CollectionCommands, NamesColoursPositionsAndMembership) {
  const auto create = [&](std::string name, std::string color) {
    return call("create_collection", nlohmann::json{{"name", name}, {"color", color}}.dump());
  };
  // The name and the colour are trimmed, and the colour keeps its case ("#AbC").
  const auto first = create("  Work  ", " #AbC ");
  ASSERT_TRUE(first.first) << first.second;
  // Names are compared without case, so "WORK" is refused after "Work".
  EXPECT_EQ(create("WORK", "#abc"), err("invalid collection name"));
  EXPECT_EQ(create(std::string(40, 'x'), "#abcd"), err("invalid color"));
  int n = 0;
  // Three, six or eight hex digits after # are accepted. Four, five, a missing #, a non-hex digit
  // or an empty string are refused.
  for (const std::string color : {"#abc", "#aabbcc", "#aabbccdd"}) EXPECT_TRUE(create(fmt::format("c{}", ++n), color).first);
  for (const std::string color : {"abc", "#abg", "", "#abcde"}) {
    EXPECT_EQ(create(fmt::format("bad{}", ++n), color), err("invalid color"));
  }
  // The first collection lists first, at position 0, with its trimmed name and colour.
  EXPECT_TRUE(call("list_collections").second.starts_with(R"([{"id":)" + first.second +
                                                          R"(,"name":"Work","color":"#AbC","position":0},)"));
  // Renaming to "work" is allowed, although that name differs from the collection's own only in
  // case.
  EXPECT_EQ(call("rename_collection", R"({"id":)" + first.second + R"(,"name":"work"})", "settings"), ok("null"));
  EXPECT_EQ(call("recolor_collection", R"({"id":999,"color":"bad"})", "settings"), err("collection 999 not found"));

  // A 30-second expiry and burn_after_paste, both cleared when the clip joins a collection.
  const std::int64_t clip_id = add_text("keep me", std::nullopt, [this](core::Clip& c) {
    c.expires_at = now() + 30'000;
    c.burn_after_paste = true;
  });
  EXPECT_EQ(call("set_collection", R"({"id":)" + std::to_string(clip_id) + R"(,"collection":999})"),
            err("collection 999 not found"));
  EXPECT_EQ(call("set_collection", R"({"id":)" + std::to_string(clip_id) + R"(,"collection":)" + first.second + "}"),
            ok("null"));
  EXPECT_EQ(clip(clip_id)->expires_at, std::nullopt);
  EXPECT_FALSE(clip(clip_id)->burn_after_paste);
  const std::int64_t secret = add_secret(*state().history.lock(), text_clip("pw", now()));
  // A secret is refused even when the collection is null.
  EXPECT_EQ(call("set_collection", R"({"id":)" + std::to_string(secret) + R"(,"collection":null})"),
            err("secrets cannot be saved to a collection"));

  // Clearing the events makes the count below cover the delete alone.
  shell().clear_events();
  EXPECT_EQ(call("delete_collection", R"({"id":)" + first.second + "}", "settings"), ok("null"));
  // Deleting the collection keeps its clip, now with no collection, and sends one changed event.
  EXPECT_EQ(clip(clip_id)->collection, std::nullopt);
  EXPECT_EQ(shell().events_named("kelo://changed").size(), 1u);
}

TEST(CollectionPosition, OnePastTheGreatestHeldAtTheLargestValue) {
  using core::Collection;
  // No collections gives position 0. Otherwise the result is one past the largest position: 5
  // gives 6, whatever the order.
  EXPECT_EQ(core::next_collection_position({}), 0);
  EXPECT_EQ(core::next_collection_position({Collection{1, "a", "#fff", 0}, Collection{2, "b", "#fff", 5},
                                            Collection{3, "c", "#fff", 1}}),
            6);
  // At INT64_MAX the result stays INT64_MAX rather than overflowing.
  EXPECT_EQ(core::next_collection_position({Collection{1, "a", "#fff", INT64_MAX}}), INT64_MAX);
}

class Viewer : public PopupFixture {};

// In each expected placement the second pair is the position. On the monitor starting at x 1920,
// the viewer lies at x 2084.
TEST(ViewerPlacement, SizedToThePictureAndCentredOnTheMonitor) {
  using platform::Monitor;
  const struct {
    Monitor monitor;
    std::uint32_t width, height;
    desktop::ViewerPlacement expected;
  } cases[] = {
      {{{0, 0, 1920, 1080}, {}, 1.0}, 4000, 3000, {{1211, 952}, {355, 64}}},
      {{{0, 0, 2560, 1440}, {}, 1.5}, 200, 100, {{440, 111}, {633, 425}}},
      {{{1920, 0, 1920, 1080}, {}, 1.25}, 1000, 5000, {{440, 736}, {2084, 64}}},
      // A scale that is no positive number counts as 1.
      {{{0, 0, 1920, 1080}, {}, 0.0}, 4000, 3000, {{1211, 952}, {355, 64}}},
      {{{0, 0, 1920, 1080}, {}, std::nan("")}, 4000, 3000, {{1211, 952}, {355, 64}}},
      // Width 0 counts as 1.
      {{{0, 0, 1920, 1080}, {}, 1.0}, 0, 100, {{440, 144}, {740, 468}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::place_viewer(c.monitor, c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

TEST_F(Viewer, ShowsAboveWithoutFocusAndForgetsTheClipWhenItGoes) {
  // One 1920×1080 monitor with a 1920×1040 work area at scale 1.
  sim().windows().set_monitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  const std::int64_t picture = add_picture(4000, 30);
  const std::int64_t text = add_text("not a picture");
  // show_viewer reports a text clip as not found.
  EXPECT_EQ(call("show_viewer", popup_id_args(text)), err("clip " + std::to_string(text) + " not found"));
  // With no viewer shown, viewer_picture from the viewer page answers null.
  EXPECT_EQ(call("viewer_picture", "{}", "viewer"), ok("null"));

  EXPECT_EQ(call("show_viewer", popup_id_args(picture)), ok("null"));
  const auto window = shell().window("viewer");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  // The viewer shows above all other windows and cannot take focus.
  EXPECT_TRUE(window->above_all);
  EXPECT_FALSE(window->options.focusable);
  const auto shown = call("viewer_picture", "{}", "viewer");
  EXPECT_TRUE(shown.second.starts_with(R"({"id":)" + std::to_string(picture) + R"(,"width":4000,"height":30,"bytes":)"))
      << shown.second;
  EXPECT_EQ(shell().events_named("kelo://viewer").back().payload, shown.second);

  EXPECT_EQ(call("delete", popup_id_args(picture)), ok("null"));
  // Once the shown picture is deleted, viewer_picture answers null.
  EXPECT_EQ(call("viewer_picture", "{}", "viewer"), ok("null"));
  EXPECT_EQ(call("hide_viewer", "{}", "viewer"), ok("null"));
  EXPECT_FALSE(shell().window("viewer")->visible);
  // Hiding the viewer sends exactly one viewer-closed event.
  EXPECT_EQ(shell().events_named("kelo://viewer-closed").size(), 1u);
}

TEST_F(Viewer, OpenImageWritesAPrivateFileAndOpensIt) {
  const std::int64_t picture = add_picture(3, 2);
  const fs::path folder = state().opened_pictures_dir;
  fs::create_directories(folder);
  // Opening the folder to everyone lets the test check that open_image narrows it to 0700.
  fs::permissions(folder, fs::perms::all);
  // A leftover ".partial" file, two hours old, which open_image removes.
  const fs::path stale = folder / ".1-1.partial";
  std::ofstream(stale) << "old";
  const std::chrono::sys_time<std::chrono::milliseconds> two_hours_ago{std::chrono::milliseconds(now() - 7'200'000)};
  // The time is converted to the file clock, so the stale file's write time lands two hours back.
  fs::last_write_time(stale, std::chrono::file_clock::from_sys(two_hours_ago));

  EXPECT_EQ(call("open_image", popup_id_args(picture)), ok("null"));
  const auto opened = sim().system().opened();
  ASSERT_EQ(opened.size(), 1u);
  const fs::path file = opened[0];
  EXPECT_EQ(file.parent_path(), folder);
  // The file name starts with the picture's size, "3x2" here.
  EXPECT_TRUE(file.filename().string().starts_with("Kelo 3x2 ")) << file;
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner can read or write the file, and only the owner can enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(stale));
  // Opening the same picture again succeeds.
  EXPECT_EQ(call("open_image", popup_id_args(picture)), ok("null"));  // replaces its own file

  // No application for pictures: the page hears why, and so does the log.
  sim().faults().fail_next("system.open_path", 1, platform::ErrorKind::NotFound, "no application handles PNG files");
  EXPECT_EQ(call("open_image", popup_id_args(picture)), err("no application handles PNG files"));
  EXPECT_NE(read_file(state().data_dir / desktop::kLogFileName)
                .find("the picture could not be opened: no application handles PNG files"),
            std::string::npos);

  // A link or file in the folder's place is refused.
  fs::remove_all(folder);
  fs::create_directories(temp_.path() / "elsewhere");
  // A directory symlink in the folder's place is refused as not a folder.
  fs::create_directory_symlink(temp_.path() / "elsewhere", folder);
  EXPECT_EQ(call("open_image", popup_id_args(picture)), err("the picture is missing: not a folder"));
  fs::remove(folder);
  // With the link gone and the stored images deleted, the picture cannot be read, and the error
  // says so.
  fs::remove_all(state().images_dir());
  EXPECT_EQ(call("open_image", popup_id_args(picture)), err("the picture is missing: the picture is missing or unreadable"));
}

}  // namespace
}  // namespace kelo::test
