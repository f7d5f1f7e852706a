// Clip rows and loading, on real database files.
#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "kelo/core/collections.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/stored_file_list.hpp"

using namespace kelo::core;
using kelo::test::int_of;
using kelo::test::TempDir;
using kelo::test::vault_of;

namespace {

// Fixture around a real database file in a temporary directory, opened with the fixed vault_of(9);
// tests call reopen to check what was actually written, not what is held in memory.
class ClipRows : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    // Resetting first destroys the current History and its store before the same file is opened
    // again.
    history_.reset();
    auto opened = open_history(path_, vault_, default_settings());
    ASSERT_TRUE(opened) << opened.error().debug();
    history_.emplace(std::move(*opened));
  }

  History& history() { return *history_; }
  HistoryStore& store() { return history_->store; }
  Connection& db() { return history_->store.connection; }

  std::int64_t insert(Clip clip, const std::optional<Formatting>& formatting = std::nullopt) {
    // Returns 0 when the insert fails, after the failure is recorded as a non-fatal test error, so
    // the test goes on.
    auto id = insert_clip_row(store(), clip, formatting);
    EXPECT_TRUE(id) << id.error().debug();
    return id.value_or(0);
  }

  // Writes the collection row with raw SQL so the test picks the id and position; only the name is
  // sealed under the fixture's vault.
  std::int64_t insert_collection(std::int64_t id, const std::string& name, std::int64_t position) {
    auto done = db().execute("INSERT INTO collections (id, name, color, position) VALUES (?1, ?2, ?3, ?4)", id,
                             seal_field(vault_, FieldKind::CollectionName, name), "#123456", position);
    EXPECT_TRUE(done);
    return id;
  }

  std::int64_t count(const std::string& sql) { return int_of(db(), sql); }

  // created_at is set one below used_at, so the two timestamps of every clip built here differ.
  static Clip text_clip(std::string text, std::int64_t used_at) {
    Clip clip;
    clip.text = std::move(text);
    clip.created_at = used_at - 1;
    clip.used_at = used_at;
    return clip;
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "kelo.db";
  Vault vault_ = vault_of(9);
  std::optional<History> history_;
};

}  // namespace

TEST_F(ClipRows, InsertedClipsLoadBackInUseOrder) {
  Clip text = text_clip("hello \u20ac", 100);
  text.source_app = "code";
  text.source_bundle = "code.exe";
  text.pinned = true;
  text.expires_at = 5000;
  text.collection = insert_collection(4, "Snippets", 0);
  // Only this clip is given formatting, which the count of rows with html below relies on.
  const std::int64_t text_id = insert(text, Formatting{Bytes{'<', 'b', '>'}, std::nullopt});

  Clip picture = text_clip("", 300);
  // 4294967295u is the largest 32-bit value, so the byte count is checked at the top of its range.
  picture.image = ImageInfo{Hash32{1, 2, 3}, 640, 480, 4294967295u};
  picture.burn_after_paste = true;
  const std::int64_t picture_id = insert(picture);

  Clip files = text_clip("", 200);
  files.files = {"/home/me/a b.txt", "/tmp/\u00e9"};
  const std::int64_t files_id = insert(files);

  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE html IS NOT NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE files IS NULL"), 2);
  // After reopening, clips come back ordered by used_at, newest first: picture (300), files (200),
  // text (100), which puts files at index 1.
  reopen();
  ASSERT_EQ(history().clips.size(), 3u);
  text.id = text_id;
  // The expected clip must carry formatted = true to equal the loaded one, since it was stored
  // with formatting.
  text.formatted = true;
  picture.id = picture_id;
  files.id = files_id;
  EXPECT_EQ(history().clips[0], picture);
  EXPECT_EQ(history().clips[1], files);
  EXPECT_EQ(history().clips[2], text);
  EXPECT_EQ(history().clip_index(files_id), 1u);
  ASSERT_EQ(history().collections.size(), 1u);
  EXPECT_EQ(history().collections[0], (Collection{4, "Snippets", "#123456", 0}));
}

TEST_F(ClipRows, StoredRowsAreSealedAndHashedByContent) {
  Clip files = text_clip("", 1);
  files.files = {"/a", "/b"};
  const std::int64_t id = insert(files);
  insert(text_clip("some text", 2));
  auto query = db().prepare("SELECT text, hash, files FROM clips WHERE id = ?1");
  ASSERT_TRUE(query->bind_int(1, id));
  ASSERT_TRUE(query->step().value());
  // The text column of the files clip holds a 41-byte blob even though its text is empty.
  EXPECT_EQ(query->read_blob(0)->size(), 41u);
  // The hash column holds the content hash of the file list computed with the same vault, not a
  // hash of the text.
  const Hash32 expected = files_content_hash(vault_, files.files);
  EXPECT_EQ(query->read_blob(1).value(), Bytes(expected.begin(), expected.end()));
  auto opened = open_field(vault_, FieldKind::ClipFiles, query->read_blob(2).value());
  ASSERT_TRUE(opened);
  EXPECT_EQ(as_text(*opened), R"(["/a","/b"])");
  query->reset();
  // The plain text must appear nowhere in the database files on disk.
  EXPECT_FALSE(kelo::test::database_files_contain(path_, "some text"));

  // The content hash is unique.
  auto again = insert_clip_row(store(), text_clip("some text", 3), std::nullopt);
  // The new clip differs from the stored one only in its timestamps, which the unique content hash
  // does not cover, so the insert is refused as a database error.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), CoreErrorKind::Db);
}

TEST_F(ClipRows, TextThatIsNotUtf8IsStoredAsItsRepairedForm) {
  Clip clip = text_clip("bad \xff byte", 1);
  clip.source_app = std::string("app\xc0");
  insert(clip);
  reopen();
  EXPECT_EQ(store().unreadable, 0u);
  ASSERT_EQ(history().clips.size(), 1u);
  // The invalid byte comes back as U+FFFD, in the text and in the source app alike.
  EXPECT_EQ(history().clips[0].text, "bad \uFFFD byte");
  EXPECT_EQ(history().clips[0].source_app, "app\uFFFD");
  // The repaired text is what the hash covers.
  EXPECT_FALSE(insert_clip_row(store(), text_clip("bad \uFFFD byte", 2), std::nullopt));
}

// A file name is bytes: each path loads back byte for byte, a path that is
// not UTF-8 stored as its file URI, and lists stored as plain paths before
// (valid UTF-8 all) load as they were.
TEST_F(ClipRows, FileListsKeepEveryPathByteForByte) {
  using Paths = std::vector<std::string>;
  // Each case gives the paths to store and the exact JSON the sealed files column must open to.
  const struct {
    const char* what;
    Paths paths;
    std::string stored;  // the opened `files` column
  } cases[] = {
      {"invalid bytes", {"/d/bad\xff\xfe.txt"}, R"(["file:///d/bad%FF%FE.txt"])"},
      {"a lone C1 byte", {"/d/rawnel\x85x"}, R"(["file:///d/rawnel%85x"])"},
      {"valid UTF-8 with a line feed and a C1 character", {"/d/\xc3\xa9 \n\xc2\x85.txt"},
       "[\"/d/\xc3\xa9 \\n\xc2\x85.txt\"]"},
      {"mixed, in order", {"/d/good.txt", "/d/bad\xff\xfe.txt", "/d/rawnel\x85x"},
       R"(["/d/good.txt","file:///d/bad%FF%FE.txt","file:///d/rawnel%85x"])"},
      {"a name that reads like a stored URI", {"file:///d/x%41", "C:\\a.txt"}, R"(["file://file%3A///d/x%2541","C:\\a.txt"])"},
  };
  // Each case inserts, reads the raw column, reopens and compares the loaded paths, then deletes
  // its row so the next case starts with an empty table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clip clip = text_clip("", 1);
    clip.files = c.paths;
    const std::int64_t id = insert(clip);
    {
      auto query = db().prepare("SELECT files FROM clips WHERE id = ?1");
      ASSERT_TRUE(query->bind_int(1, id));
      ASSERT_TRUE(query->step().value());
      const auto opened = open_field(vault_, FieldKind::ClipFiles, query->read_blob(0).value());
      ASSERT_TRUE(opened);
      EXPECT_EQ(as_text(*opened), c.stored);
    }
    // Reopening makes find_clip return the row as loaded from disk rather than the clip just
    // inserted.
    reopen();
    EXPECT_EQ(store().unreadable, 0u);
    ASSERT_NE(history().find_clip(id), nullptr);
    EXPECT_EQ(history().find_clip(id)->files, c.paths);
    // The loaded list is the one the row's hash covers.
    EXPECT_FALSE(insert_clip_row(store(), *history().find_clip(id), std::nullopt));
    ASSERT_TRUE(delete_clip_rows(store(), std::vector<std::int64_t>{id}));
  }

  // Lists as they were stored before, the repaired form of a name too.
  const std::string old_json = "[\"/home/me/a b.txt\",\"/tmp/\xc3\xa9\",\"/tmp/x\\ny\",\"/tmp/bad\xef\xbf\xbd.txt\"]";
  // The row is inserted with an empty file list, then its files column is overwritten below.
  const std::int64_t id = insert(text_clip("", 2));
  // Sealing the JSON directly puts plain paths, including an escaped line feed and a U+FFFD
  // character, into the column without going through the path encoding used on insert.
  ASSERT_TRUE(db().execute("UPDATE clips SET files = ?2 WHERE id = ?1", id,
                           seal_field(vault_, FieldKind::ClipFiles, old_json)));
  reopen();
  ASSERT_NE(history().find_clip(id), nullptr);
  EXPECT_EQ(history().find_clip(id)->files,
            (Paths{"/home/me/a b.txt", "/tmp/\xc3\xa9", "/tmp/x\ny", "/tmp/bad\xef\xbf\xbd.txt"}));
  // Serialising the loaded list and parsing it again gives the same list.
  EXPECT_EQ(parse_file_list(file_list_json(history().find_clip(id)->files)), history().find_clip(id)->files);
}

TEST_F(ClipRows, TouchKeepsSourcesThatAreNotGiven) {
  Clip clip = text_clip("text", 1);
  clip.source_app = "old app";
  clip.source_bundle = "old.exe";
  const std::int64_t id = insert(clip);
  // With nullopt for both sources only used_at changes; the stored app and bundle stay.
  ASSERT_TRUE(touch_clip_row(store(), id, 50, std::nullopt, std::nullopt));
  reopen();
  EXPECT_EQ(history().clips[0].used_at, 50);
  EXPECT_EQ(history().clips[0].source_app, "old app");
  EXPECT_EQ(history().clips[0].source_bundle, "old.exe");

  // Giving just the app replaces it and still keeps the stored bundle.
  ASSERT_TRUE(touch_clip_row(store(), id, 60, "new app", std::nullopt));
  reopen();
  EXPECT_EQ(history().clips[0].source_app, "new app");
  EXPECT_EQ(history().clips[0].source_bundle, "old.exe");
  // A missing id changes nothing and is no error.
  EXPECT_TRUE(touch_clip_row(store(), 999, 70, "x", "y"));
}

TEST_F(ClipRows, FlagsAreWrittenAndClearedAsGiven) {
  // The collection row must exist so the clip's collection_id refers to it.
  const std::int64_t collection = insert_collection(1, "C", 0);
  Clip clip = text_clip("flags", 1);
  // The row id goes into the clip so update_clip_flags targets that row and the reloaded clip can
  // compare equal.
  clip.id = insert(clip);
  clip.pinned = true;
  clip.expires_at = 123;
  clip.burn_after_paste = true;
  clip.collection = collection;
  ASSERT_TRUE(update_clip_flags(store(), clip));
  reopen();
  EXPECT_EQ(history().clips[0], clip);
  clip.pinned = false;
  clip.expires_at.reset();
  clip.burn_after_paste = false;
  clip.collection.reset();
  // Cleared flags and reset optionals must be written as cleared, so the reload equals the changed
  // clip.
  ASSERT_TRUE(update_clip_flags(store(), clip));
  reopen();
  EXPECT_EQ(history().clips[0], clip);
}

TEST_F(ClipRows, DeleteRowsIsAllOrNone) {
  const std::int64_t a = insert(text_clip("a", 1));
  const std::int64_t b = insert(text_clip("b", 2));
  // An empty id list succeeds and deletes nothing.
  EXPECT_TRUE(delete_clip_rows(store(), {}));
  const std::int64_t missing_and_a[] = {12345, a};
  // An id with no row is no error; only a is removed, leaving b.
  EXPECT_TRUE(delete_clip_rows(store(), missing_and_a));
  EXPECT_EQ(count("SELECT count(*) FROM clips"), 1);

  // A failing delete rolls back the ones before it.
  ASSERT_TRUE(db().execute_batch("CREATE TRIGGER refuse BEFORE DELETE ON clips WHEN old.text IS NULL"
                                 " OR old.id = 999 BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  const std::int64_t c = insert(text_clip("c", 3));
  // Row 999 is written raw so the trigger refuses to delete it.
  ASSERT_TRUE(db().execute("INSERT INTO clips (id, text, hash, created_at, used_at) VALUES (999, X'00', X'01', 1, 1)"));
  // 999 comes last, so b and c are deleted before the trigger aborts; the count of 3 afterwards
  // shows both deletes were rolled back.
  const std::int64_t ids[] = {b, c, 999};
  auto failed = delete_clip_rows(store(), ids);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "database error: refused");
  EXPECT_EQ(count("SELECT count(*) FROM clips"), 3);
  // Autocommit being on shows the failed delete did not leave a transaction open.
  EXPECT_TRUE(db().autocommit());
}

TEST_F(ClipRows, ExecuteWithIdGivesTheChangedRowCount) {
  const std::int64_t id = insert(text_clip("gone", 1));
  // The first delete reports one changed row; the second finds none and reports 0.
  EXPECT_EQ(execute_with_id(db(), kDeleteClipSql, id).value(), 1);
  EXPECT_EQ(execute_with_id(db(), kDeleteClipSql, id).value(), 0);
}

TEST_F(ClipRows, RowsThatDoNotOpenAreDeletedAndCounted) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(insert(text_clip("clip " + std::to_string(i), 10 + i)));
  // A different vault seals these two fields, so those rows cannot be opened with the fixture's
  // vault.
  const Vault other = vault_of(10);
  ASSERT_TRUE(db().execute("UPDATE clips SET source_app = ?2 WHERE id = ?1", ids[2],
                           seal_field(other, FieldKind::ClipSourceApp, "app")));
  ASSERT_TRUE(db().execute("UPDATE clips SET source_bundle = ?2 WHERE id = ?1", ids[7],
                           seal_field(other, FieldKind::ClipSourceBundle, "app.exe")));
  // Two of ten rows fail to open; the on-disk count of 8 shows they are deleted, not just skipped.
  reopen();
  EXPECT_EQ(history().clips.size(), 8u);
  EXPECT_EQ(store().unreadable, 2u);
  EXPECT_EQ(count("SELECT count(*) FROM clips"), 8);
  EXPECT_FALSE(history().find_clip(ids[2]));
  // The second load finds nothing unreadable, so the count covers one load rather than a running
  // total.
  reopen();
  EXPECT_EQ(store().unreadable, 0u);
}

TEST_F(ClipRows, EachSealedMemberMustOpenAsTextOfItsKind) {
  struct Case {
    const char* column;
    Bytes value;
  };
  const Case cases[] = {
      {"text", Bytes(60, 0x33)},                                          // random bytes
      {"text", seal_field(vault_, FieldKind::ClipText, "\xff\xfe")},     // not UTF-8
      {"text", seal_field(vault_, FieldKind::ClipSourceApp, "kind")},    // another kind
      {"source_bundle", seal_field(vault_, FieldKind::ClipSourceBundle, "\xc3")},
      {"files", seal_field(vault_, FieldKind::ClipText, "[]")},
  };
  for (const Case& c : cases) {
    // Each case adds a good row and a broken one; loading drops the broken row, and deleting keep
    // leaves the table empty for the next case.
    const std::int64_t keep = insert(text_clip("keep", 1));
    const std::int64_t broken = insert(text_clip("broken", 2));
    ASSERT_TRUE(db().execute("UPDATE clips SET " + std::string(c.column) + " = ?2 WHERE id = ?1", broken, c.value));
    reopen();
    EXPECT_EQ(store().unreadable, 1u) << c.column;
    ASSERT_EQ(history().clips.size(), 1u) << c.column;
    EXPECT_EQ(history().clips[0].id, keep);
    ASSERT_TRUE(delete_clip_rows(store(), std::vector<std::int64_t>{keep}));
  }
}

TEST_F(ClipRows, BrokenFileListLoadsEmptyAndStaysStored) {
  for (const char* json : {"not json", R"({"a":"b"})", R"(["a", 1])", R"([["nested"]])", "[\"a\"] x"}) {
    // Using the JSON as the text gives each row a different content hash.
    const std::int64_t id = insert(text_clip(json, 1));
    const Bytes sealed = seal_field(vault_, FieldKind::ClipFiles, json);
    ASSERT_TRUE(db().execute("UPDATE clips SET files = ?2 WHERE id = ?1", id, sealed));
    reopen();
    EXPECT_EQ(store().unreadable, 0u) << json;
    ASSERT_NE(history().find_clip(id), nullptr) << json;
    EXPECT_TRUE(history().find_clip(id)->files.empty()) << json;
    // The sealed blob is still in the column byte for byte: a broken list loads as empty but is
    // neither rewritten nor removed.
    EXPECT_EQ(count("SELECT count(*) FROM clips WHERE files = X'" + to_hex(sealed.data(), sealed.size()) + "'"), 1);
    ASSERT_TRUE(delete_clip_rows(store(), std::vector<std::int64_t>{id}));
  }
  EXPECT_EQ(parse_file_list(" [ \"x\" , \"\\u00e9\" ] \n"), (std::vector<std::string>{"x", "\u00e9"}));
  EXPECT_EQ(parse_file_list("[]"), std::vector<std::string>{});
  // Deeply nested input is rejected with nullopt rather than parsed.
  EXPECT_EQ(parse_file_list(std::string(100000, '[')), std::nullopt);
}

TEST_F(ClipRows, RowOfTheWrongShapeFailsTheLoadAndClosesTheFile) {
  struct Case {
    const char* name;
    const char* update;
  };
  // Each update puts a value of the wrong type or range into a column; no WHERE clause is needed
  // because the table holds only the row inserted for that case.
  const Case cases[] = {
      {"31-byte picture hash", "UPDATE clips SET image_width = 1, image_height = 1, image_bytes = 1,"
                               " hash = X'00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEE'"},
      {"text that is not a blob", "UPDATE clips SET text = 'plain'"},
      {"width as text", "UPDATE clips SET image_width = 'wide', image_height = 1, image_bytes = 1"},
      {"height beyond 32 bits", "UPDATE clips SET image_width = 1, image_height = 4294967296, image_bytes = 1"},
      {"negative size", "UPDATE clips SET image_width = 1, image_height = 1, image_bytes = -1"},
      {"used_at as real", "UPDATE clips SET used_at = 1.5"},
  };
  for (const Case& c : cases) {
    insert(text_clip(c.name, 1));
    ASSERT_TRUE(db().execute_batch(c.update));
    // The fixture's history is dropped first, so open_files_under can check that the failed open
    // itself left no file open in the directory.
    history_.reset();
    auto opened = open_history(path_, vault_, default_settings());
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error().kind(), CoreErrorKind::Db) << c.name;
    EXPECT_EQ(kelo::test::open_files_under(dir_.path()), 0) << c.name;
    {
      // A raw connection is used because open_history fails while the bad row exists; the inner
      // block ends it before reopen.
      Connection raw = kelo::test::raw(path_);
      ASSERT_TRUE(raw.execute_batch("DELETE FROM clips"));
    }
    reopen();
  }
  // A 32-byte hash is only read for pictures.
  const std::int64_t id = insert(text_clip("no picture", 1));
  // A one-byte hash on a clip without a picture still loads.
  ASSERT_TRUE(db().execute("UPDATE clips SET hash = X'01' WHERE id = ?1", id));
  reopen();
  EXPECT_EQ(history().clips.size(), 1u);
}

TEST_F(ClipRows, CollectionThatDoesNotOpenIsDeletedAndItsClipsLeaveIt) {
  insert_collection(1, "Good", 1);
  insert_collection(2, "Broken", 0);
  Clip member = text_clip("member", 1);
  member.collection = 2;
  member.pinned = true;
  member.id = insert(member);
  // Resealing the name under another vault makes only collection 2 unreadable.
  ASSERT_TRUE(db().execute("UPDATE collections SET name = ?1 WHERE id = 2",
                           seal_field(vault_of(1), FieldKind::CollectionName, "Broken")));
  reopen();
  EXPECT_EQ(store().unreadable, 1u);
  ASSERT_EQ(history().collections.size(), 1u);
  EXPECT_EQ(history().collections[0].name, "Good");
  ASSERT_EQ(history().clips.size(), 1u);
  // The clip leaves the dropped collection but keeps its pin.
  EXPECT_FALSE(history().clips[0].collection);
  EXPECT_TRUE(history().clips[0].pinned);
  // The database itself is repaired: no clip keeps a collection_id and only the good collection
  // row remains.
  EXPECT_EQ(count("SELECT count(*) FROM clips WHERE collection_id IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM collections"), 1);
}

TEST_F(ClipRows, CollectionsLoadByPositionThenId) {
  insert_collection(3, "c", 1);
  insert_collection(1, "a", 2);
  insert_collection(2, "b", 1);
  reopen();
  std::vector<std::int64_t> order;
  for (const Collection& c : history().collections) order.push_back(c.id);
  // Ordered by position, then id: b (2) and c (3) share position 1, then a (1) at position 2.
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 3, 1}));
}

TEST_F(ClipRows, LoadingNormalisesTheSettings) {
  Settings settings = default_settings();
  settings.replace_window_secs = 7200;
  history_.reset();
  auto opened = open_history(path_, vault_, settings);
  ASSERT_TRUE(opened);
  // The 7200-second replace window is lowered to 3600 when the history loads.
  EXPECT_EQ(opened->settings.replace_window_secs, 3600);
}
