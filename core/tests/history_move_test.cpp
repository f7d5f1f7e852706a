// A history that lived in memory moves onto the disk with everything it
// holds, into an empty history or into one that held rows already.
#include <gtest/gtest.h>

#include <algorithm>

#include "db_fixture.hpp"
#include "history_fixture.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/collections.hpp"
#include "kelo/core/store.hpp"
#include "kelo/core/usage.hpp"

namespace kelo::core::testing {
namespace {

std::string html_of(Connection& connection, std::int64_t id, const Vault& vault) {
  auto statement = connection.prepare("SELECT html FROM clips WHERE id = ?1");
  EXPECT_TRUE(statement && statement->bind_int(1, id) && statement->step().value_or(false));
  if (!statement) return {};
  auto blob = statement->read_optional_blob(0);
  if (!blob || !*blob) return {};
  auto html = open_field(vault, FieldKind::ClipHtml, **blob);
  return html ? std::string(html->begin(), html->end()) : std::string();
}

class HistoryMove : public HistoryTest {
 protected:
  // A history in memory under the same vault as the disk's.
  static History memory_history() {
    auto connection = as_core(Connection::open_memory());
    EXPECT_TRUE(connection);
    auto store = init_database(std::move(*connection), test_vault());
    EXPECT_TRUE(store);
    auto history = load_history(std::move(*store), default_settings());
    EXPECT_TRUE(history);
    return std::move(*history);
  }
  static std::int64_t record(History& history, std::string text, std::int64_t now,
                             std::optional<Formatting> formatting = std::nullopt) {
    CaptureInput input = text_input(std::move(text), "editor.exe");
    input.formatting = std::move(formatting);
    auto outcome = record_capture(history, std::move(input), now, false);
    EXPECT_TRUE(outcome && outcome->is_stored());
    return outcome ? outcome->clip_id : 0;
  }
  static std::int64_t add_collection(History& history, const std::string& name) {
    const std::int64_t position = next_collection_position(history.collections);
    auto id = insert_collection(history.store, name, "#abc", position);
    EXPECT_TRUE(id);
    history.collections.push_back(Collection{*id, name, "#abc", position});
    return *id;
  }
  static void pin_into(History& history, std::int64_t id, std::optional<std::int64_t> collection) {
    Clip* clip = history.find_clip(id);
    ASSERT_NE(clip, nullptr);
    clip->pinned = true;
    clip->collection = collection;
    ASSERT_TRUE(update_clip_flags(history.store, *clip));
  }
  static std::int64_t add_memory_secret(History& history) {
    return add_secret(history, text_input("sk_live_4eC39HqLyjWDarjtT1zdp7dc"), SecretKind::StripeKey, kNow).id;
  }
  const Clip* stored_with_text(const std::vector<Clip>& clips, std::string_view text) {
    auto found = std::ranges::find(clips, text, &Clip::text);
    return found == clips.end() ? nullptr : &*found;
  }
};

TEST_F(HistoryMove, IntoAnEmptyHistoryEverythingKeepsItsIdAndLaterChangesGoToDisk) {
  History live = memory_history();
  const std::int64_t plain = record(live, "copied while waiting", kNow);
  const std::int64_t rich = record(live, "rich text", kNow + 1, Formatting{Bytes{'<', 'b', '>'}, std::nullopt});
  const std::int64_t collection = add_collection(live, "Work");
  pin_into(live, plain, collection);
  const std::int64_t secret = add_memory_secret(live);
  add_usage(live.store, UsageCounters{.copied = 2}, kNow);
  ASSERT_TRUE(delete_clip(live, record(live, "deleted at once", kNow + 2)));
  const std::int64_t last_id = live.store.last_clip_id;
  const std::uint64_t changes = live.changes;

  ASSERT_TRUE(move_history_to_disk(live, std::move(history())));
  history_.reset();
  EXPECT_EQ(live.store.connection.file_path(), db_path());
  EXPECT_EQ(live.store.last_clip_id, last_id);
  EXPECT_EQ(live.changes, changes);
  ASSERT_NE(live.find_clip(secret), nullptr);
  EXPECT_TRUE(live.find_clip(plain)->pinned);

  const std::int64_t later = record(live, "copied once on disk", kNow + 3);
  EXPECT_GT(later, last_id);
  std::vector<Clip> stored = stored_clips();
  ASSERT_EQ(stored.size(), 3u);
  const Clip* moved = stored_with_text(stored, "copied while waiting");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(*moved, *live.find_clip(plain));
  EXPECT_EQ(moved->collection, collection);
  EXPECT_EQ(moved->source_bundle, "editor.exe");
  EXPECT_NE(stored_with_text(stored, "copied once on disk"), nullptr);
  EXPECT_EQ(html_of(live.store.connection, rich, test_vault()), "<b>");
  auto disk = open_history(db_path(), test_vault(), default_settings());
  ASSERT_TRUE(disk);
  ASSERT_EQ(disk->collections.size(), 1u);
  EXPECT_EQ(disk->collections[0].name, "Work");
  EXPECT_EQ(read_usage(disk->store).value_or(std::vector<UsageHour>{}).size(), 1u);
  // Sealed at rest, and the secret never reached the disk.
  EXPECT_FALSE(test::database_files_contain(db_path(), "copied while waiting"));
  EXPECT_FALSE(test::database_files_contain(db_path(), "sk_live_"));
}

// A history from before sealing was on disk: the moved rows join it with
// ids after its own, and the same content joins its clip.
TEST_F(HistoryMove, IntoAHistoryThatHeldRowsTheMovedOnesJoinIt) {
  capture_text("on disk before", kNow - 10);
  capture_text("copied on both", kNow - 9);
  add_collection(history(), "Work");
  History live = memory_history();
  const std::int64_t both = record(live, "copied on both", kNow);
  pin_into(live, both, std::nullopt);
  const std::int64_t mine = add_collection(live, "Mine");
  const std::int64_t fresh = record(live, "copied while waiting", kNow + 1);
  pin_into(live, fresh, mine);
  const std::int64_t secret = add_memory_secret(live);
  live.last_captured = fresh;

  ASSERT_TRUE(move_history_to_disk(live, std::move(history())));
  history_.reset();
  EXPECT_EQ(live.store.connection.file_path(), db_path());
  ASSERT_EQ(live.clips.size(), 4u);
  ASSERT_NE(live.find_clip(secret), nullptr);
  std::vector<Clip> stored = stored_clips();
  ASSERT_EQ(stored.size(), 3u);
  for (const Clip& clip : stored) EXPECT_EQ(*live.find_clip(clip.id), clip) << clip.text;
  EXPECT_TRUE(stored_with_text(stored, "copied on both")->pinned);
  const Clip* moved = stored_with_text(stored, "copied while waiting");
  ASSERT_NE(moved, nullptr);
  EXPECT_GT(moved->id, stored_with_text(stored, "on disk before")->id);
  EXPECT_EQ(live.last_captured, moved->id);
  ASSERT_EQ(live.collections.size(), 2u);
  const auto in = std::ranges::find(live.collections, moved->collection, &Collection::id);
  ASSERT_NE(in, live.collections.end());
  EXPECT_EQ(in->name, "Mine");
  EXPECT_GT(record(live, "copied once on disk", kNow + 2), moved->id);
}

}  // namespace
}  // namespace kelo::core::testing
