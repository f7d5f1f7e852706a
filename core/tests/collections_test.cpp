/*
 * Checks the name rules for collections against a list of existing ones, then updates and deletes
 * collection rows on a real database file. A name is trimmed before it is checked and counted,
 * must not match another collection's name without regard to case, and has a length limit.
 * Deleting a collection leaves its member clips in place but clears their collection_id, and the
 * reopened file must load only the collection that remains. A delete refused by a trigger must
 * leave both tables as they were.
 */
#include "kelo/core/collections.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "kelo/core/history.hpp"

using namespace kelo::core;
using kelo::test::int_of;
using kelo::test::TempDir;
using kelo::test::vault_of;

TEST(Collections, NameRules) {
  const std::vector<Collection> existing{{1, "Work", "#f00", 0}, {2, "\u00c9t\u00e9", "#0f0", 1}};
  // Forty two-byte characters are accepted and forty-one rejected, with the length taken after
  // trimming.
  const std::string forty_cyrillic = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\u0416";  // two bytes each
    return s;
  }();
  struct Case {
    std::string name;
    std::optional<std::int64_t> renaming;
    std::optional<std::string> accepted;
  };
  // renaming holds the id being renamed, so that collection's own name does not count as a clash;
  // the second é case still clashes with collection 2 while renaming 1.
  const Case cases[] = {
      {"  Home \u3000", std::nullopt, "Home"},
      {" \t\u00a0", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"WORK", std::nullopt, std::nullopt},                 // another's name in other case
      {"WORK", 1, "WORK"},                                  // its own name in other case
      {"\u00e9T\u00c9", std::nullopt, std::nullopt},        // full case mapping beyond ASCII
      {"\u00e9T\u00c9", 1, std::nullopt},
      {forty_cyrillic, std::nullopt, forty_cyrillic},
      {forty_cyrillic + "\u0416", std::nullopt, std::nullopt},
      {" " + forty_cyrillic + " ", std::nullopt, forty_cyrillic},  // counted after trimming
  };
  for (const Case& c : cases) {
    auto checked = check_collection_name(existing, c.name, c.renaming);
    if (c.accepted) {
      ASSERT_TRUE(checked) << c.name;
      EXPECT_EQ(*checked, *c.accepted);
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().message(), "invalid collection name");
    }
  }
}

TEST(Collections, UpdateAndDeleteRows) {
  TempDir dir;
  const Vault vault = vault_of(4);
  auto history = open_history(dir / "kelo.db", vault, default_settings());
  ASSERT_TRUE(history);
  HistoryStore& store = history->store;
  // The rows start with a raw blob name, so only the updates below write sealed names.
  ASSERT_TRUE(store.connection.execute_batch(
      "INSERT INTO collections (id, name, color, position) VALUES (5, X'00', 'red', 0), (6, X'00', 'blue', 1)"));
  ASSERT_TRUE(update_collection(store, {5, "Renamed", "#00ff00", 7}));
  ASSERT_TRUE(update_collection(store, {6, "Other", "blue", 1}));
  // Id 99 has no row; the update succeeds and changes nothing.
  EXPECT_TRUE(update_collection(store, {99, "Missing", "x", 0}));  // changes nothing

  Clip clip;
  clip.text = "pinned member";
  clip.pinned = true;
  clip.collection = 5;
  ASSERT_TRUE(insert_clip_row(store, clip, std::nullopt));
  clip.text = "other member";
  clip.collection = 6;
  ASSERT_TRUE(insert_clip_row(store, clip, std::nullopt));
  // The new name is stored sealed and never appears in the files on disk.
  EXPECT_FALSE(kelo::test::database_files_contain(dir / "kelo.db", "Renamed"));

  // Deleting collection 5 leaves its pinned clip with collection_id NULL and still pinned, while
  // collection 6 and its clip are untouched.
  ASSERT_TRUE(delete_collection_rows(store, 5));
  EXPECT_EQ(int_of(store.connection, "SELECT count(*) FROM collections"), 1);
  EXPECT_EQ(int_of(store.connection, "SELECT count(*) FROM clips WHERE collection_id IS NULL AND pinned = 1"), 1);
  EXPECT_EQ(int_of(store.connection, "SELECT count(*) FROM clips WHERE collection_id = 6"), 1);

  // The first connection is closed before the same file is opened again.
  history.value().store.connection.close();
  auto reopened = open_history(dir / "kelo.db", vault, default_settings());
  ASSERT_TRUE(reopened);
  // Every name written through update_collection opens with the vault.
  EXPECT_EQ(reopened->store.unreadable, 0u);
  ASSERT_EQ(reopened->collections.size(), 1u);
  EXPECT_EQ(reopened->collections[0], (Collection{6, "Other", "blue", 1}));
}

TEST(Collections, FailedDeleteChangesNothing) {
  TempDir dir;
  auto history = open_history(dir / "kelo.db", vault_of(4), default_settings());
  ASSERT_TRUE(history);
  Connection& db = history->store.connection;
  // The trigger refuses every delete from collections.
  ASSERT_TRUE(db.execute_batch(
      "INSERT INTO collections VALUES (1, X'00', 'red', 0);"
      "INSERT INTO clips (text, hash, created_at, used_at, collection_id) VALUES (X'00', X'01', 1, 1, 1);"
      "CREATE TRIGGER refuse BEFORE DELETE ON collections BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto failed = delete_collection_rows(history->store, 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreErrorKind::Db);
  // The clip still points to collection 1, so detaching members is undone along with the refused
  // delete.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM clips WHERE collection_id = 1"), 1);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM collections"), 1);
}
