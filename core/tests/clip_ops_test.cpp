/*
 * Tests the clip operations on a fixture history, checking both the in-memory list (clip) and the
 * stored rows (stored_clip, stored_clips) after each step. They cover using and burning clips,
 * deleting and clearing, the expiry choices and their saturation, edits that merge duplicates or
 * turn a clip into a memory-only secret with id -1, ids never reused, combining clips, the JSON
 * form of an expiry choice and the change counter that searches rely on. Times are milliseconds:
 * after(60) lands 60'000 past kNow.
 */
#include "kelo/core/clip_ops.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "history_fixture.hpp"
#include "kelo/core/search.hpp"

using namespace kelo::core;
using namespace kelo::core::testing;

namespace {
// As a clear_recent_clips cutoff the smallest time counts every clip as recent, so only pinned and
// collected clips survive.
constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::min();
// The expected expiry when seconds times 1000 would overflow: the result saturates here.
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();
// A text the secret detector classes as an IBAN, so an edit to it becomes a memory-only secret.
constexpr const char* kIban = "DE89 3704 0044 0532 0130 00";

// Formatting holding HTML bytes with its other member empty; an edit given it leaves the clip
// formatted.
Formatting html_formatting() {
  const std::string html = "<b>final</b>";
  return Formatting{Bytes(html.begin(), html.end()), std::nullopt};
}

// A concealed capture is kept only in memory and receives id -1.
CaptureInput concealed(std::string text) {
  CaptureInput input;
  input.text = std::move(text);
  input.concealed = true;
  return input;
}
}  // namespace

class ClipOps : public HistoryTest {
 protected:
  // Sets flags the way the collection and pin commands would, in both places.
  void keep(std::int64_t id, bool pinned, std::optional<std::int64_t> collection) {
    // The clip is changed in memory and its flags then written to the row; the collection row is
    // inserted first, with its id reused as its position, so it exists before the clip names it,
    // and INSERT OR IGNORE lets the same collection be kept again.
    for (Clip& c : history().clips) {
      if (c.id != id) continue;
      c.pinned = pinned;
      c.collection = collection;
      if (collection) {
        ASSERT_TRUE(history().store.connection.execute(
            "INSERT OR IGNORE INTO collections (id, name, color, position) VALUES (?1, ?2, 'red', ?1)", *collection,
            seal_field(history().store.vault, FieldKind::CollectionName, "c")));
      }
      ASSERT_TRUE(update_clip_flags(history().store, c));
      history().mark_changed();
    }
  }
  // Captures plain text and returns the new clip's id.
  std::int64_t add(std::string text, std::int64_t now = kNow) { return capture_text(std::move(text), now).clip_id; }
};

// A first use records the time in memory and in the row; once the expiry is after_paste, the next
// use still returns the text but removes the clip, and a third use reports not found.
TEST_F(ClipOps, UseClipTouchesOrBurns) {
  const auto a = add("alpha");
  add("beta", kNow + 1);
  auto text = use_clip(history(), a, kNow + 10);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "alpha");
  EXPECT_EQ(clip(a)->used_at, kNow + 10);
  EXPECT_EQ(stored_clip(a)->used_at, kNow + 10);

  ASSERT_TRUE(apply_expiry(history(), a, ExpiryArg::after_paste(), kNow));
  text = use_clip(history(), a, kNow + 20);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "alpha");
  EXPECT_EQ(clip(a), nullptr);
  EXPECT_EQ(stored_clip(a), std::nullopt);
  auto again = use_clip(history(), a, kNow + 30);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::not_found(a));
  EXPECT_EQ(history().clips.size(), 1u);
}

// The secret can be used and deleted in memory while the single stored clip stays the only row.
TEST_F(ClipOps, MemoryOnlySecretsNeverTouchTheDatabase) {
  add("stored");
  ASSERT_EQ(capture(concealed("pw")).clip_id, -1);
  auto text = use_clip(history(), -1, kNow + 5);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "pw");
  EXPECT_EQ(clip(-1)->used_at, kNow + 5);
  ASSERT_TRUE(delete_clip(history(), -1));
  EXPECT_EQ(clip(-1), nullptr);
  // A second delete of -1 fails with a message naming the id.
  EXPECT_EQ(delete_clip(history(), -1).error().message(), "clip -1 not found");
  EXPECT_EQ(stored_clips().size(), 1u);
}

// Deleting the middle clip leaves the other two in their original order.
TEST_F(ClipOps, DeleteRemovesTheRowAndKeepsTheOrder) {
  const auto a = add("a"), b = add("b"), c = add("c");
  ASSERT_TRUE(delete_clip(history(), b));
  ASSERT_EQ(history().clips.size(), 2u);
  EXPECT_EQ(history().clips[0].id, a);
  EXPECT_EQ(history().clips[1].id, c);
  EXPECT_EQ(stored_clips().size(), 2u);
}

// The cutoff kNow - 300'000 is five minutes back, so the clip from ten minutes earlier survives
// the first pass; the kAll pass then takes it, and the pinned and collected clips outlive both.
TEST_F(ClipOps, ClearRecentKeepsPinsAndCollections) {
  const auto old_clip = add("old", kNow - 600'000);
  const auto pinned = add("pinned");
  const auto grouped = add("grouped");
  add("recent");
  capture(concealed("pw"));
  keep(pinned, true, std::nullopt);
  keep(grouped, false, 7);

  auto removed = clear_recent_clips(history(), kNow - 300'000);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);  // "recent" and the secret
  EXPECT_NE(clip(old_clip), nullptr);

  removed = clear_recent_clips(history(), kAll);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
  ASSERT_EQ(history().clips.size(), 2u);
  EXPECT_EQ(history().clips[0].id, pinned);
  EXPECT_EQ(history().clips[1].id, grouped);
  EXPECT_EQ(stored_clips().size(), 2u);
}

// Any after choice and after_paste unpin the clip and drop its collection while never keeps both.
// after(u64 max) and after(i64 max) seconds overflow once turned into milliseconds and saturate at
// kMaxTime.
TEST_F(ClipOps, ApplyExpiryFollowsTheChoiceTable) {
  struct Case {
    const char* name;
    ExpiryArg expiry;
    std::optional<std::int64_t> expires_at;
    bool pinned;
    bool in_collection;
    bool burn;
  };
  // Each case starts from a pinned clip in a collection, burn off, no expiry.
  const std::vector<Case> cases = {
      {"after 0 s", ExpiryArg::after(0), kNow, false, false, false},
      {"after 60 s", ExpiryArg::after(60), kNow + 60'000, false, false, false},
      {"after u64 max saturates", ExpiryArg::after(std::numeric_limits<std::uint64_t>::max()), kMaxTime, false,
       false, false},
      {"after i64 max seconds saturates", ExpiryArg::after(9'223'372'036'854'775'807u), kMaxTime, false, false,
       false},
      {"after paste", ExpiryArg::after_paste(), std::nullopt, false, false, true},
      {"never", ExpiryArg::never(), std::nullopt, true, true, false},
  };
  const auto id = add("subject");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the pin and collection 3 before each case, and the never below clears the burn
    // flag, so each case starts alike.
    keep(id, true, 3);
    ASSERT_TRUE(apply_expiry(history(), id, c.expiry, kNow));
    // The in-memory clip and the stored row must agree.
    for (const Clip& seen : {*clip(id), *stored_clip(id)}) {
      EXPECT_EQ(seen.expires_at, c.expires_at);
      EXPECT_EQ(seen.pinned, c.pinned);
      EXPECT_EQ(seen.collection.has_value(), c.in_collection);
      EXPECT_EQ(seen.burn_after_paste, c.burn);
    }
    ASSERT_TRUE(apply_expiry(history(), id, ExpiryArg::never(), kNow));
  }
  // An unknown id is reported as not found.
  EXPECT_EQ(apply_expiry(history(), 99, ExpiryArg::never(), kNow).error(), CoreError::not_found(99));
}

// never leaves a secret's expiry where it was, while after_paste still sets the burn flag on it.
TEST_F(ClipOps, NeverOnASecretKeepsItsExpiry) {
  capture(concealed("pw"));
  const auto expiry = clip(-1)->expires_at;
  ASSERT_TRUE(apply_expiry(history(), -1, ExpiryArg::never(), kNow));
  EXPECT_EQ(clip(-1)->expires_at, expiry);
  ASSERT_TRUE(apply_expiry(history(), -1, ExpiryArg::after_paste(), kNow));
  EXPECT_TRUE(clip(-1)->burn_after_paste);
}

// The merged result keeps the id of the clip being edited and the duplicate is removed; the
// duplicate's collection is taken only when the edited clip has none, and the pin of either clip
// is kept.
TEST_F(ClipOps, EditFoldsIdenticalClipsIntoTheEditedOne) {
  const auto edited = add("draft");
  const auto first_dup = add("final", kNow + 1);
  add("unrelated", kNow + 2);
  // A second clip with the text "final" can only exist in memory-and-row form
  // through an edit, so make the duplicate by editing another clip to it.
  const auto second = add("other", kNow + 3);
  keep(first_dup, false, 4);
  keep(second, true, std::nullopt);
  auto pos = history().clip_index(second);
  // The edit_clip command would refuse this; edit_clip_text itself merges.
  auto merged = edit_clip_text(history(), *pos, "final", std::nullopt, kNow + 50, false);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, second);
  EXPECT_EQ(clip(first_dup), nullptr);
  EXPECT_EQ(clip(second)->collection, 4);
  EXPECT_TRUE(clip(second)->pinned);
  EXPECT_EQ(clip(second)->used_at, kNow + 3);  // touch off

  keep(edited, false, 9);
  ASSERT_TRUE(apply_expiry(history(), edited, ExpiryArg::after(30), kNow));  // leaves the collection
  // Puts the clip back in collection 9 after the expiry took it out.
  keep(edited, false, 9);
  pos = history().clip_index(edited);
  // Touch is on this time, so used_at moves to kNow + 60, and the formatting makes the result
  // formatted; the pin comes from the clip folded in.
  merged = edit_clip_text(history(), *pos, "final", html_formatting(), kNow + 60, true);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, edited);
  EXPECT_EQ(clip(second), nullptr);
  const Clip result = *clip(edited);
  EXPECT_EQ(result.text, "final");
  EXPECT_TRUE(result.pinned);
  EXPECT_EQ(result.collection, 9);  // its own collection wins
  // The expiry set before the merge does not survive it.
  EXPECT_EQ(result.expires_at, std::nullopt);
  EXPECT_EQ(result.used_at, kNow + 60);
  EXPECT_TRUE(result.formatted);
  // Two rows remain: the edited clip and "unrelated".
  const auto stored = stored_clips();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored_clip(edited)->text, "final");
  EXPECT_EQ(stored_clip(edited)->collection, 9);
  EXPECT_TRUE(stored_clip(edited)->formatted);
}

// Editing to the IBAN text turns the clip into a secret in place: id -1, every flag cleared, an
// expiry 300'000 ms after the edit time, and its row deleted.
TEST_F(ClipOps, EditIntoASecretMakesAMemoryOnlyClip) {
  const auto id = add("plain");
  keep(id, true, 2);
  auto pos = history().clip_index(id);
  auto result = edit_clip_text(history(), *pos, kIban, std::nullopt, kNow + 1, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, -1);
  const Clip& secret = history().clips.at(*pos);
  EXPECT_EQ(secret.id, -1);
  EXPECT_EQ(secret.secret, SecretKind::Iban);
  EXPECT_FALSE(secret.pinned || secret.collection || secret.formatted || secret.burn_after_paste);
  EXPECT_EQ(secret.expires_at, kNow + 1 + 300'000);
  EXPECT_TRUE(stored_clips().empty());
}

// No merge happens with the stored pinned copy: it keeps its flags and stays the only row, while
// the edited clip leaves the database and both remain in memory.
TEST_F(ClipOps, EditIntoASecretLeavesOtherClipsWithThatText) {
  // Stored copies of the text exist from before recognition was switched on.
  settings().detect_secrets = false;
  const auto pinned = add(kIban);
  const auto edited = add("plain", kNow + 1);
  keep(pinned, true, 5);
  settings().detect_secrets = true;

  auto result = edit_clip_text(history(), *history().clip_index(edited), kIban, std::nullopt, kNow + 2, false);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, -1);
  ASSERT_NE(clip(pinned), nullptr);
  EXPECT_TRUE(clip(pinned)->pinned);
  EXPECT_EQ(clip(pinned)->collection, 5);
  const auto stored = stored_clips();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, pinned);
  EXPECT_EQ(stored[0].text, kIban);
  EXPECT_EQ(history().clips.size(), 2u);
}

// Ids keep rising after the newest clip is deleted, burnt or cleared, so an id is never handed out
// again.
TEST_F(ClipOps, IdsAreNeverHandedOutTwice) {
  const auto first = add("first");
  const auto newest = add("newest");
  ASSERT_TRUE(delete_clip(history(), newest));
  const auto after_delete = add("after delete");
  EXPECT_GT(after_delete, newest);

  ASSERT_TRUE(apply_expiry(history(), after_delete, ExpiryArg::after_paste(), kNow));
  ASSERT_TRUE(use_clip(history(), after_delete, kNow));  // burnt
  const auto after_burn = add("after burn");
  EXPECT_GT(after_burn, after_delete);

  ASSERT_TRUE(clear_recent_clips(history(), kAll));
  EXPECT_GT(add("after clear"), after_burn);
  EXPECT_EQ(clip(first), nullptr);
}

// A bumped capture makes a clip recent again while a use does not; the one-day concealed lifetime
// keeps the hour-old secret alive until it too is bumped and then cleared.
TEST_F(ClipOps, ClearRecentCountsAnotherCaptureButNotAUse) {
  const std::int64_t hour_ago = kNow - 3'600'000;
  const auto copied_again = add("copied again", hour_ago);
  const auto used = add("used", hour_ago);
  const auto untouched = add("untouched", hour_ago);
  settings().concealed_ttl_secs = 86'400;
  ASSERT_EQ(capture(concealed("pw"), hour_ago).clip_id, -1);

  // The same text captured again is bumped instead of added, so it counts as captured at kNow.
  EXPECT_EQ(capture_text("copied again", kNow).result, CaptureResult::Bumped);
  EXPECT_EQ(capture(concealed("pw"), kNow).result, CaptureResult::Bumped);
  ASSERT_TRUE(use_clip(history(), used, kNow));

  auto removed = clear_recent_clips(history(), kNow - 300'000);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(clip(copied_again), nullptr);
  EXPECT_EQ(clip(-1), nullptr);
  EXPECT_NE(clip(used), nullptr);
  EXPECT_NE(clip(untouched), nullptr);
  EXPECT_EQ(stored_clips().size(), 2u);
}

// With the fixture's concealed lifetime the secret expires 20'000 ms after kNow; a new expiry can
// only bring that closer, so longer choices leave it and shorter ones replace it.
TEST_F(ClipOps, AnExpiryNeverOutlivesTheSecretLifetime) {
  ASSERT_EQ(capture(concealed("pw")).clip_id, -1);
  const std::int64_t captured_expiry = *clip(-1)->expires_at;
  ASSERT_EQ(captured_expiry, kNow + 20'000);
  const struct {
    ExpiryArg expiry;
    std::int64_t expires_at;
  } cases[] = {
      {ExpiryArg::after(std::numeric_limits<std::uint64_t>::max()), captured_expiry},
      {ExpiryArg::after(3'600), captured_expiry},
      {ExpiryArg::after(5), kNow + 5'000},
      {ExpiryArg::after(10), kNow + 5'000},  // never longer than it already is
      {ExpiryArg::after(0), kNow},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(apply_expiry(history(), -1, c.expiry, kNow));
    EXPECT_EQ(clip(-1)->expires_at, c.expires_at) << c.expiry.secs;
  }
}

// Repeated ids are joined once, in the order first given: {b, a, b} gives "two | one".
TEST_F(ClipOps, CombineJoinsDistinctTextClips) {
  const auto a = add("one"), b = add("two");
  settings().combine_separator = " | ";
  const std::vector<std::int64_t> ids = {b, a, b};
  auto joined = combine_clips(history(), ids);
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->text, "two | one");
  EXPECT_EQ(joined->ids, (std::vector<std::int64_t>{b, a}));

  capture(concealed("pw"));
  CaptureInput files;
  files.files = {"/tmp/x"};
  const auto f = capture(std::move(files)).clip_id;
  struct Case {
    std::vector<std::int64_t> ids;
    CoreError expected;
  };
  // The limit is 1000 ids, so 1001 copies fail as invalid text while 1000 succeed below; the
  // secret fails as protected, and the files clip is reported before the unknown id 77 after it.
  const std::vector<Case> cases = {
      {{}, CoreError(CoreErrorKind::InvalidText)},
      {std::vector<std::int64_t>(1001, a), CoreError(CoreErrorKind::InvalidText)},
      {{a, 77}, CoreError::not_found(77)},
      {{a, -1}, CoreError(CoreErrorKind::SecretProtected)},
      {{f, 77}, CoreError(CoreErrorKind::NotText)},
  };
  for (const Case& c : cases) {
    auto result = combine_clips(history(), c.ids);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected) << c.expected.debug();
  }
  EXPECT_TRUE(combine_clips(history(), std::vector<std::int64_t>(1000, a)));
}

// secs is read only for after, so never and after_paste ignore it even when repeated; unknown
// members are skipped whatever their type.
TEST(ExpiryArgJson, ReadsTheThreeKindsAndExplainsErrors) {
  EXPECT_EQ(expiry_arg_from_json(R"({"kind":"after","secs":30,"x":1})"), ExpiryArg::after(30));
  EXPECT_EQ(expiry_arg_from_json(R"({"kind":"after","secs":18446744073709551615})"),
            ExpiryArg::after(18446744073709551615u));
  EXPECT_EQ(expiry_arg_from_json(R"({"secs":5,"kind":"after_paste"})"), ExpiryArg::after_paste());
  EXPECT_EQ(expiry_arg_from_json(R"({"kind":"never"})"), ExpiryArg::never());
  // Unknown members are skipped, also when repeated or nested.
  EXPECT_EQ(expiry_arg_from_json(R"({"x":{"kind":1,"secs":"no"},"x":[],"kind":"after","secs":7})"),
            ExpiryArg::after(7));
  EXPECT_EQ(expiry_arg_from_json(R"({"kind":"never","secs":1,"secs":2})"), ExpiryArg::never());
  const std::vector<std::pair<const char*, const char*>> errors = {
      {R"({})", "missing field `kind`"},
      {R"({"kind":"Never"})", "unknown variant `Never`, expected one of `after`, `after_paste`, `never`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"after"})", "missing field `secs`"},
      {R"({"kind":"after","secs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"after","secs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"kind":"after","secs":"5"})", "invalid type: string \"5\", expected u64"},
      {R"({"kind":"after","secs":null})", "invalid type: unit value, expected u64"},
      {R"("never")", "invalid type: string \"never\", expected internally tagged enum ExpiryArg"},
      {R"([])", "invalid type: sequence, expected internally tagged enum ExpiryArg"},
      // A repeated tag is refused where it stands, after the first was checked.
      {R"({"kind":"never","kind":"after","secs":5})", "duplicate field `kind`"},
      {R"({"kind":"after","secs":5,"kind":"after"})", "duplicate field `kind`"},
      {R"({"kind":"bad","kind":"never"})", "unknown variant `bad`, expected one of `after`, `after_paste`, `never`"},
      {R"({"kind":"after","secs":5,"secs":6})", "duplicate field `secs`"},
      {R"({"kind":"after","secs":"5","secs":6})", "invalid type: string \"5\", expected u64"},
  };
  for (const auto& [text, message] : errors) {
    auto result = expiry_arg_from_json(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), message) << text;
  }
  // Truncated JSON is refused too.
  EXPECT_FALSE(expiry_arg_from_json(R"({"kind":"never")"));
}

// A JSON text over 20'000 chars is listed as a JSON view; the edit keeps its length and opening
// bytes, and the view must still follow the new content.
TEST_F(ClipOps, SearchViewsFollowAnEditOfALongText) {
  std::string json = "{\"items\": [";
  while (json.size() < 20'000) json += "{\"id\": 1}, ";
  json += "{}]}";
  const std::int64_t id = capture_text(json).clip_id;
  auto views = search_clips(history(), "items", Scope::all(), kNow);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].kind, ViewKind::Json);

  // Same length and first bytes, no longer JSON.
  std::string edited = json;
  // The closing brace becomes a bracket, so the text is no longer valid JSON.
  edited.back() = ']';
  ASSERT_TRUE(edit_clip_text(history(), *history().clip_index(id), edited, std::nullopt, kNow + 1, false));
  views = search_clips(history(), "items", Scope::all(), kNow + 1);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].kind, ViewKind::Text);
  EXPECT_EQ(views[0].chars, edited.size());
}

// Every operation that changes the clips marks the history changed, so the
// next keystroke never reuses what the search kept of the list before it:
// a search narrowed from the last one lists what a search afresh lists.
TEST_F(ClipOps, EveryChangeIsMarkedForTheNextSearch) {
  // Every text starts with "al", so each change affects what the narrowed search lists.
  const std::int64_t apple = add("alpha apple", kNow);
  const std::int64_t bravo = add("alpine bravo", kNow + 1);
  const std::int64_t cake = add("almond cake", kNow + 2);
  const std::int64_t delta = add("also delta", kNow + 3);
  const auto position = [&](std::int64_t id) { return *history().clip_index(id); };
  // Each lambda makes one change and reports whether it took the expected path, such as a repeat
  // capture returning apple's id or a repeated secret not being new.
  const std::pair<std::string, std::function<bool()>> changes[] = {
      {"a new capture", [&] { return capture_text("alpaca new", kNow + 10).clip_id != 0; }},
      {"the same text from another application", [&] { return capture(text_input("alpha apple", "alfa.app"), kNow + 11).clip_id == apple; }},
      {"a capture appended", [&] { return capture(text_input("al appended"), kNow + 12, true).clip_id != 0; }},
      {"a use", [&] { return use_clip(history(), apple, kNow + 13).has_value(); }},
      {"an expiry", [&] { return apply_expiry(history(), bravo, ExpiryArg::after(60), kNow + 14).has_value(); }},
      {"an expiry on paste", [&] { return apply_expiry(history(), bravo, ExpiryArg::after_paste(), kNow + 15).has_value(); }},
      {"a use that burns", [&] { return use_clip(history(), bravo, kNow + 16).has_value(); }},
      {"no expiry", [&] { return apply_expiry(history(), cake, ExpiryArg::never(), kNow + 17).has_value(); }},
      {"an edit", [&] { return edit_clip_text(history(), position(cake), "alkaline", std::nullopt, kNow + 18, false).has_value(); }},
      {"an edit into a secret", [&] { return edit_clip_text(history(), position(delta), kIban, std::nullopt, kNow + 19, false).has_value(); }},
      {"a secret", [&] { return add_secret(history(), text_input("al hidden"), SecretKind::Concealed, kNow + 20).is_new; }},
      {"the same secret again", [&] { return !add_secret(history(), text_input("al hidden"), SecretKind::Concealed, kNow + 21).is_new; }},
      {"a delete", [&] { return delete_clip(history(), apple).has_value(); }},
      {"clearing recent clips", [&] { return clear_recent_clips(history(), kNow + 10).value_or(0) > 0; }},
  };
  // A new History with the same clips holds no kept search state, so its result serves as the
  // reference.
  const auto afresh = [&](std::string_view query) {
    History fresh;
    fresh.clips = history().clips;
    return search_clips(fresh, query, Scope::all(), kNow + 100);
  };
  for (const auto& [what, change] : changes) {
    (void)search_clips(history(), "a", Scope::all(), kNow + 100);
    // The search for "a" leaves state for "al" to narrow from; the change must then raise the
    // counter and the narrowed search must equal a fresh one.
    const std::uint64_t before = history().changes;
    ASSERT_TRUE(change()) << what;
    EXPECT_GT(history().changes, before) << what;
    EXPECT_EQ(search_clips(history(), "al", Scope::all(), kNow + 100), afresh("al")) << what;
  }
}
