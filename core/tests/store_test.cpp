// The history database on real files: settings, schema, migrations, key
// check, first-time sealing and its clean-up.
#include "kelo/core/store.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "kelo/core/history.hpp"

using namespace kelo::core;
using kelo::test::int_of;
using kelo::test::raw;
using kelo::test::TempDir;
using kelo::test::vault_of;

namespace {

// The clips table as it stood before any migration, with ten columns; make_plain_database and the
// write-ahead-log test start from it. The hash column is UNIQUE, so every row a test inserts needs
// its own hash value.
constexpr const char* kBaseClips =
    "CREATE TABLE clips (id INTEGER PRIMARY KEY, text TEXT NOT NULL, hash BLOB NOT NULL UNIQUE,"
    " source_app TEXT, source_bundle TEXT, created_at INTEGER NOT NULL, used_at INTEGER NOT NULL,"
    " pinned INTEGER NOT NULL DEFAULT 0, expires_at INTEGER, burn_after_paste INTEGER NOT NULL DEFAULT 0);";

std::vector<std::string> column_names(Connection& db, const std::string& table) {
  auto query = db.prepare("SELECT name FROM pragma_table_info(?1)");
  EXPECT_TRUE(query->bind_text(1, table));
  std::vector<std::string> names;
  while (query->step().value()) names.push_back(query->read_text(0).value());
  return names;
}

// Steps once and returns the first column of the first row as bytes; the EXPECT records a test
// failure when the query yields no row.
Bytes blob_of(Connection& db, const std::string& sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query->step().value());
  return query->read_blob(0).value();
}

// On a field that does not open, the failure names the field kind and an empty string comes back,
// so the caller's comparison fails visibly instead of dereferencing an empty result.
std::string opened_text(const Vault& vault, FieldKind kind, const Bytes& blob) {
  auto plain = open_field(vault, kind, blob);
  EXPECT_TRUE(plain) << field_kind_name(kind);
  return plain ? std::string(as_text(*plain)) : std::string();
}

// A database written before sealing: base schema plus the migrations up to
// `version`, plain values, unkeyed hashes.
void make_plain_database(const std::filesystem::path& path, int version) {
  // A raw connection writes plain values with no vault, as the program did before sealing.
  Connection db = raw(path);
  // The schema is built as one batch. Each version step repeats one migration: 1 adds
  // collection_id and the collections table, 2 the three image columns, 3 files, 4 html and rtf.
  // For version 2, for example, clips ends with 10 + 1 + 3 = 14 columns.
  std::string sql = kBaseClips;
  if (version >= 1) {
    sql += "ALTER TABLE clips ADD COLUMN collection_id INTEGER;"
           "CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL,"
           " position INTEGER NOT NULL);";
  }
  if (version >= 2) {
    sql += "ALTER TABLE clips ADD COLUMN image_width INTEGER; ALTER TABLE clips ADD COLUMN image_height INTEGER;"
           "ALTER TABLE clips ADD COLUMN image_bytes INTEGER;";
  }
  if (version >= 3) sql += "ALTER TABLE clips ADD COLUMN files TEXT;";
  if (version >= 4) sql += "ALTER TABLE clips ADD COLUMN html BLOB; ALTER TABLE clips ADD COLUMN rtf BLOB;";
  // The version is written last, in the same batch, so the stored number always matches the
  // columns just created.
  sql += "PRAGMA user_version = " + std::to_string(version);
  ASSERT_TRUE(db.execute_batch(sql));
}

}  // namespace

// A file that does not exist yet is created, migrated to version 4, switched to WAL, given its one
// check value and left with no pending clean-up and no rows.
TEST(HistoryDatabase, NewFileIsSealedMigratedAndClean) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  {
    // The scope closes the history before the raw connection below opens the same file.
    auto history = open_history(path, vault_of(1), default_settings());
    ASSERT_TRUE(history) << history.error().debug();
    EXPECT_EQ(history->store.unreadable, 0u);
    EXPECT_TRUE(history->clips.empty());
    EXPECT_EQ(history->next_memory_id, -1);
    EXPECT_FALSE(history->last_captured);
  }
  Connection db = raw(path);
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 4);
  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode->step().value());
  EXPECT_EQ(mode->read_text(0).value(), "wal");
  // Resets the stepped statement so it no longer holds a read open while the following queries
  // run.
  mode->reset();
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM vault WHERE id = 1"), 1);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM vault"), 1);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM rewrite"), 0);
  for (const char* table : {"clips", "collections", "usage", "usage_sent", "usage_asked"}) {
    EXPECT_EQ(int_of(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // 10 base columns, 1 from migration 1, 3 from migration 2, 1 from migration 3 and 2 from
  // migration 4 make these 17 names, in the order the migrations add them.
  const std::vector<std::string> columns{"id",         "text",         "hash",        "source_app",
                                         "source_bundle", "created_at", "used_at",     "pinned",
                                         "expires_at", "burn_after_paste", "collection_id", "image_width",
                                         "image_height", "image_bytes", "files",       "html",
                                         "rtf"};
  EXPECT_EQ(column_names(db, "clips"), columns);
  // The check value must open under the same vault and the KeyCheck kind to exactly kCheckText.
  const Bytes check = blob_of(db, "SELECT check_value FROM vault");
  EXPECT_EQ(opened_text(vault_of(1), FieldKind::KeyCheck, check), kCheckText);
}

TEST(HistoryDatabase, SettingsApplyOnEveryOpening) {
  TempDir dir;
  ASSERT_TRUE(open_history(dir / "kelo.db", vault_of(1), default_settings()));
  auto history = open_history(dir / "kelo.db", vault_of(1), default_settings());
  ASSERT_TRUE(history);
  Connection& db = history->store.connection;
  // busy_timeout is in milliseconds, so 5000 is five seconds.
  EXPECT_EQ(int_of(db, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(int_of(db, "PRAGMA secure_delete"), 1);
  EXPECT_EQ(int_of(db, "PRAGMA journal_size_limit"), 0);
  EXPECT_EQ(int_of(db, "PRAGMA busy_timeout"), 5000);
}

// A version 2 file runs only migrations 3 and 4: 14 columns plus files, html and rtf give 17.
TEST(HistoryDatabase, MigratesFromVersionTwoOnly) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_plain_database(path, 2);
  ASSERT_TRUE(open_history(path, vault_of(1), default_settings()));
  Connection db = raw(path);
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 4);
  EXPECT_EQ(column_names(db, "clips").size(), 17u);
}

// Adding html by hand makes migration 4 fail on its first statement, while migration 3 is
// unaffected.
TEST(HistoryDatabase, FailingMigrationKeepsTheOnesCommittedBefore) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_plain_database(path, 2);
  {
    // Migration 4 will collide with this column; migration 3 still commits.
    Connection db = raw(path);
    ASSERT_TRUE(db.execute_batch("ALTER TABLE clips ADD COLUMN html BLOB"));
  }
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().kind(), CoreErrorKind::Db);
  EXPECT_EQ(history.error().message(), "database error: duplicate column name: html");
  Connection db = raw(path);
  // Version 3 together with the present files column shows migration 3 committed on its own. The
  // missing rtf column shows nothing of migration 4 stayed.
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 3);
  const auto columns = column_names(db, "clips");
  EXPECT_NE(std::find(columns.begin(), columns.end(), "files"), columns.end());
  EXPECT_EQ(std::find(columns.begin(), columns.end(), "rtf"), columns.end());
  // No check value was written, so the migrations run before sealing and a failing migration stops
  // the opening before any sealing begins.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM vault"), 0);
}

// Version 3 plain data covering every sealed column: text, source app and bundle, a JSON file list
// and a collection name.
TEST(HistoryDatabase, SealsAPlainDatabaseOnceAndCompletely) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_plain_database(path, 3);
  // Two distinct 32-byte digests satisfy the UNIQUE hash column and let the keyed hash of row 1 be
  // checked below.
  const Bytes digest_a(32, 0xA1), digest_b(32, 0xB2);
  {
    Connection db = raw(path);
    ASSERT_TRUE(db.execute(
        "INSERT INTO clips (id, text, hash, source_app, source_bundle, created_at, used_at, files, collection_id)"
        " VALUES (1, ?1, ?2, ?3, ?4, 10, 20, NULL, 1)",
        "first plain text", digest_a, "notepad", "notepad.exe"));
    // Row 2 has empty text and a JSON array of two paths as its files value.
    ASSERT_TRUE(db.execute(
        "INSERT INTO clips (id, text, hash, created_at, used_at, files) VALUES (2, '', ?1, 30, 40, ?2)", digest_b,
        R"(["C:\\a.txt","C:\\b.txt"])"));
    ASSERT_TRUE(db.execute_batch("INSERT INTO collections VALUES (1, 'Work things', '#ff0000', 0)"));
  }
  const Vault vault = vault_of(7);
  Bytes sealed_text;
  {
  // The first opening seals and loads in one go; clips come newest use first, so row 2 (used_at
  // 40) precedes row 1 (used_at 20).
  auto history = open_history(path, vault, default_settings());
  ASSERT_TRUE(history) << history.error().debug();
  ASSERT_EQ(history->clips.size(), 2u);
  const Clip& newest = history->clips[0];
  EXPECT_EQ(newest.id, 2);
  // The JSON text of the files column is parsed back into one string per path.
  EXPECT_EQ(newest.files, (std::vector<std::string>{"C:\\a.txt", "C:\\b.txt"}));
  const Clip& oldest = history->clips[1];
  EXPECT_EQ(oldest.text, "first plain text");
  EXPECT_EQ(oldest.source_app, "notepad");
  EXPECT_EQ(oldest.source_bundle, "notepad.exe");
  EXPECT_EQ(oldest.collection, 1);
  ASSERT_EQ(history->collections.size(), 1u);
  EXPECT_EQ(history->collections[0].name, "Work things");
  EXPECT_EQ(history->collections[0].color, "#ff0000");

  Connection& db = history->store.connection;
  // The plain digest is replaced by keyed_hash of that digest under the vault, so a later copy of
  // the same content still finds its row.
  const Hash32 keyed = keyed_hash(vault, digest_a);
  EXPECT_EQ(blob_of(db, "SELECT hash FROM clips WHERE id = 1"), Bytes(keyed.begin(), keyed.end()));
  // The sealed text is the 16 bytes of "first plain text" plus 41 bytes that sealing adds.
  EXPECT_EQ(int_of(db, "SELECT length(text) FROM clips WHERE id = 1"), 16 + 41);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM clips WHERE typeof(text) != 'blob'"), 0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM clips WHERE files IS NOT NULL AND typeof(files) != 'blob'"), 0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM clips WHERE source_app IS NOT NULL AND typeof(source_app) != 'blob'"),
            0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM collections WHERE typeof(name) != 'blob'"), 0);
  // An empty rewrite table means the clean-up after sealing finished in this same opening.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM rewrite"), 0);
  // The old text stays nowhere, while the history is open and after.
  for (const char* plain : {"first plain text", "notepad", "Work things", "b.txt"}) {
    EXPECT_FALSE(kelo::test::database_files_contain(path, plain)) << plain;
  }
  // Kept so the next opening can be shown to leave the sealed bytes as they are, rather than
  // sealing them a second time.
  sealed_text = blob_of(db, "SELECT text FROM clips WHERE id = 1");
  }
  {
    // Opening again changes nothing.
    auto again = open_history(path, vault, default_settings());
    ASSERT_TRUE(again);
    // Identical bytes prove the second opening did not seal again.
    EXPECT_EQ(blob_of(again->store.connection, "SELECT text FROM clips WHERE id = 1"), sealed_text);
    EXPECT_EQ(again->clips.size(), 2u);
  }
  for (const char* plain : {"first plain text", "notepad", "Work things"}) {
    EXPECT_FALSE(kelo::test::database_files_contain(path, plain)) << plain;
  }
}

// Version 4 plain data whose html and rtf columns hold the clipboard bytes stored either as a blob
// or as text.
TEST(HistoryDatabase, SealingAPlainDatabaseSealsItsRichForms) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_plain_database(path, 4);
  const std::string html = "<b>plain rich html marker</b>";
  const std::string rtf = "{\\rtf1 plain rich rtf marker}";
  {
    // Row 1 has html as a blob and rtf as text. Row 2 has only rtf, as a blob, with html left
    // NULL.
    Connection db = raw(path);
    // Older versions kept the clipboard bytes as a blob or as text.
    ASSERT_TRUE(db.execute("INSERT INTO clips (id, text, hash, created_at, used_at, html, rtf)"
                           " VALUES (1, 'rich', X'01', 1, 1, ?1, ?2)",
                           Bytes(html.begin(), html.end()), rtf));
    ASSERT_TRUE(db.execute("INSERT INTO clips (id, text, hash, created_at, used_at, rtf)"
                           " VALUES (2, 'only rtf', X'02', 2, 2, ?1)", Bytes(rtf.begin(), rtf.end())));
  }
  const Vault vault = vault_of(4);
  {
    auto history = open_history(path, vault, default_settings());
    ASSERT_TRUE(history) << history.error().debug();
    ASSERT_EQ(history->clips.size(), 2u);
    // A clip counts as formatted when either rich form is present, so row 2 with only rtf counts
    // too.
    EXPECT_TRUE(history->clips[0].formatted && history->clips[1].formatted);
    Connection& db = history->store.connection;
    auto opened_html = open_field(vault, FieldKind::ClipHtml, blob_of(db, "SELECT html FROM clips WHERE id = 1"));
    auto opened_rtf = open_field(vault, FieldKind::ClipRtf, blob_of(db, "SELECT rtf FROM clips WHERE id = 1"));
    ASSERT_TRUE(opened_html && opened_rtf);
    EXPECT_EQ(as_text(*opened_html), html);
    EXPECT_EQ(as_text(*opened_rtf), rtf);
    EXPECT_TRUE(open_field(vault, FieldKind::ClipRtf, blob_of(db, "SELECT rtf FROM clips WHERE id = 2")));
    // Only row 1 has html after sealing: a NULL form stays NULL instead of being sealed as an
    // empty value.
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM clips WHERE html IS NOT NULL"), 1);
  }
  // After the clean-up no plain byte of either form is left in the files.
  for (const char* plain : {"plain rich html marker", "plain rich rtf marker"}) {
    EXPECT_FALSE(kelo::test::database_files_contain(path, plain)) << plain;
  }
}

// A version 0 file whose text and source_app hold bytes that are not UTF-8, forced in with a CAST
// to TEXT.
TEST(HistoryDatabase, PlainTextThatIsNotUtf8IsRepairedBeforeSealing) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_plain_database(path, 0);
  {
    Connection db = raw(path);
    ASSERT_TRUE(db.execute_batch("INSERT INTO clips (text, hash, source_app, created_at, used_at)"
                                 " VALUES (CAST(X'61FF62' AS TEXT), X'01', CAST(X'C0' AS TEXT), 1, 1)"));
  }
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_TRUE(history) << history.error().debug();
  EXPECT_EQ(history->store.unreadable, 0u);
  ASSERT_EQ(history->clips.size(), 1u);
  // The lone 0xFF between a and b becomes one U+FFFD, and the lone 0xC0 of source_app becomes one
  // as well. unreadable stays 0 because a repaired row still counts as readable.
  EXPECT_EQ(history->clips[0].text, "a\uFFFDb");
  EXPECT_EQ(history->clips[0].source_app, "\uFFFD");
}

// A sealed file whose check value was deleted must not be treated as plain: sealing it again would
// wrap already sealed blobs a second time.
TEST(HistoryDatabase, SealedDatabaseWithoutItsCheckValueIsNotSealedAgain) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  const Vault vault = vault_of(3);
  {
    auto history = open_history(path, vault, default_settings());
    ASSERT_TRUE(history);
    Clip clip;
    clip.text = "kept text";
    clip.created_at = clip.used_at = 5;
    ASSERT_TRUE(insert_clip_row(history->store, clip, std::nullopt));
    // Deleting the vault row is the only damage; the clip row stays sealed under key 3.
    ASSERT_TRUE(history->store.connection.execute_batch("DELETE FROM vault"));
  }
  const std::string before = kelo::test::file_bytes(path);
  auto history = open_history(path, vault, default_settings());
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().kind(), CoreErrorKind::Db);
  // The refused opening leaves no file handle open in the folder.
  EXPECT_EQ(kelo::test::open_files_under(dir.path()), 0);
  // Nothing changed: the check value can be put back and every clip opens.
  {
    Connection db = raw(path);
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM vault"), 0);
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM rewrite"), 0);
    // Putting the check value back by hand is enough: the refused opening left the rows readable.
    ASSERT_TRUE(insert_check_value(db, vault));
  }
  auto repaired = open_history(path, vault, default_settings());
  ASSERT_TRUE(repaired);
  ASSERT_EQ(repaired->clips.size(), 1u);
  EXPECT_EQ(repaired->clips[0].text, "kept text");
}

// The file is sealed with key 1 and then set back one migration, so the wrong key 2 meets a file
// that still needs migrating.
TEST(HistoryDatabase, WrongKeyIsFoundAfterMigratingAndLeavesNothingOpen) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  ASSERT_TRUE(open_history(path, vault_of(1), default_settings()));
  {
    Connection db = raw(path);
    // The version goes back to 3 and the two columns of migration 4 are dropped, so the file
    // matches that version again.
    ASSERT_TRUE(db.execute_batch("PRAGMA user_version = 3"));  // as if migration 4 were pending
    ASSERT_TRUE(db.execute_batch("ALTER TABLE clips DROP COLUMN html; ALTER TABLE clips DROP COLUMN rtf"));
  }
  // The user_version of 4 checked below shows migration 4 ran before the key check rejected key 2.
  auto history = open_history(path, vault_of(2), default_settings());
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().kind(), CoreErrorKind::WrongKey);
  EXPECT_EQ(history.error().message(), "the history was encrypted with another key");
  EXPECT_EQ(kelo::test::open_files_under(dir.path()), 0);
  // The files can be set aside at once.
  std::filesystem::rename(path, dir / "unreadable-kelo.db");
  Connection db = raw(dir / "unreadable-kelo.db");
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 4);
}

// The key check accepts only a value that opens with the KeyCheck kind to exactly kCheckText. Each
// case below must give WrongKey instead of loading.
TEST(HistoryDatabase, CheckValueMustOpenToTheExactCheckText) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  const Vault vault = vault_of(1);
  ASSERT_TRUE(open_history(path, vault, default_settings()));
  struct Case {
    const char* name;
    Bytes value;
  };
  const std::string other12(12, 'x');
  const Case cases[] = {
      {"other 12-byte text", seal_field(vault, FieldKind::KeyCheck, other12)},
      {"longer text", seal_field(vault, FieldKind::KeyCheck, std::string(kCheckText) + "!")},
      {"another kind", seal_field(vault, FieldKind::ClipText, kCheckText)},
      {"random bytes", Bytes(53, 0x5A)},
  };
  for (const Case& c : cases) {
    {
      Connection db = raw(path);
      // Each case writes through its own raw connection, closed by the inner scope before
      // open_history reads the file.
      ASSERT_TRUE(db.execute("UPDATE vault SET check_value = ?1", c.value));
    }
    auto history = open_history(path, vault, default_settings());
    ASSERT_FALSE(history) << c.name;
    EXPECT_EQ(history.error().kind(), CoreErrorKind::WrongKey) << c.name;
  }
  {
    Connection db = raw(path);
    // A check value stored as text rather than a blob is reported as a database error, not as a
    // wrong key.
    ASSERT_TRUE(db.execute_batch("UPDATE vault SET check_value = 'text'"));
  }
  auto history = open_history(path, vault, default_settings());
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().kind(), CoreErrorKind::Db);
}

// A row in rewrite is the marker of a clean-up still to run; the next opening must finish it and
// remove the marker.
TEST(HistoryDatabase, InterruptedCleanUpIsFinishedAtTheNextOpening) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  ASSERT_TRUE(open_history(path, vault_of(1), default_settings()));
  {
    Connection db = raw(path);
    // The marker is inserted by hand, as if a sealing had ended before its clean-up.
    ASSERT_TRUE(db.execute_batch("INSERT INTO rewrite (pending) VALUES (1)"));
    EXPECT_TRUE(rewrite_pending(db).value());
    // A running statement makes the clean-up fail; its marker stays.
    auto reader = db.prepare("SELECT id FROM vault");
    ASSERT_TRUE(reader->step().value());
    // With the reader still inside its statement, finish_rewrite fails and must leave the marker
    // in place.
    EXPECT_FALSE(finish_rewrite(db));
    reader->reset();
    EXPECT_TRUE(rewrite_pending(db).value());
  }
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_TRUE(history);
  // The opening finishes the pending clean-up and clears the marker.
  EXPECT_FALSE(rewrite_pending(history->store.connection).value());
}

// A version above the newest migration is opened without error and without any migration being run
// or the version being changed.
TEST(HistoryDatabase, VersionAboveFourIsLeftAlone) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  ASSERT_TRUE(open_history(path, vault_of(1), default_settings()));
  {
    Connection db = raw(path);
    ASSERT_TRUE(db.execute_batch("PRAGMA user_version = 9"));
  }
  ASSERT_TRUE(open_history(path, vault_of(1), default_settings()));
  Connection db = raw(path);
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 9);
}

// A history large enough to be read by several threads at once loads as one
// reader loads it: newest use first, equal use times by id, every member, and
// the rows of another key left out and deleted wherever they fall.
TEST(HistoryDatabase, LargeHistoryLoadsInUseOrderWithoutItsUnreadableRows) {
  // A large history exercises the loading path the comment above the test describes.
  TempDir dir;
  const auto path = dir / "kelo.db";
  // 16,500 rows is three times 5,500, the number of distinct use times below.
  constexpr int kClips = 16'500;
  std::vector<Clip> expected;
  std::size_t foreign = 0;
  {
    auto history = open_history(path, vault_of(1), default_settings());
    ASSERT_TRUE(history);
    HistoryStore& store = history->store;
    auto transaction = Transaction::begin(store.connection);
    ASSERT_TRUE(transaction);
    for (int i = 0; i < kClips; ++i) {
      Clip clip;
      clip.text = "clip " + std::to_string(i) + (i % 7 == 0 ? " \u00e9t\u00e9 \u4e2d\u6587" : "");
      // 7919 shares no factor with 5500, so i to (i * 7919) % 5500 covers 0..5499 once per block
      // of 5,500. For i = 1 and i = 5501, for example, both give 2419, so each use time appears
      // three times, with ids 5,500 apart.
      clip.used_at = (i * 7919) % (kClips / 3);  // every time three times, ids far apart
      clip.created_at = i;
      if (i % 3 == 0) clip.source_app = "app " + std::to_string(i % 5);
      if (i % 11 == 0) clip.source_bundle = "app.exe";
      if (i % 13 == 0) clip.files = {"/home/me/file " + std::to_string(i), "/tmp/b"};
      // Clips with an image carry a keyed hash of their text with dimensions 4 by 3 and a size of
      // 99.
      if (i % 19 == 0) clip.image = ImageInfo{keyed_hash(store.vault, as_bytes(clip.text)), 4, 3, 99};
      if (i % 23 == 0) clip.expires_at = 5000 + i;
      clip.pinned = i % 17 == 0;
      clip.burn_after_paste = i % 29 == 0;
      std::optional<Formatting> formatting;
      if (i % 31 == 0) formatting = Formatting{Bytes{'<', 'b', '>'}, std::nullopt};
      clip.formatted = formatting.has_value();
      auto id = insert_clip_row(store, clip, formatting);
      ASSERT_TRUE(id);
      clip.id = *id;
      // i = 5, 1002, ... up to 15957, which makes 17 rows whose text is resealed with key 2. Their
      // other columns still open under key 1, so a single foreign field makes the whole row
      // unreadable.
      if (i % 997 == 5) {
        ASSERT_TRUE(store.connection.execute("UPDATE clips SET text = ?2 WHERE id = ?1", clip.id,
                                             seal_field(vault_of(2), FieldKind::ClipText, clip.text)));
        ++foreign;
      } else {
        expected.push_back(clip);
      }
    }
    ASSERT_TRUE(transaction->commit());
  }
  // The expected order is the one the loading must give: later use first, and equal use times by
  // ascending id.
  std::ranges::sort(expected, [](const Clip& a, const Clip& b) {
    return a.used_at != b.used_at ? a.used_at > b.used_at : a.id < b.id;
  });

  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_TRUE(history) << history.error().debug();
  EXPECT_EQ(history->store.unreadable, foreign);
  // The table count matching the readable rows shows the foreign rows were deleted from the file
  // as well as left out of the result.
  EXPECT_EQ(int_of(history->store.connection, "SELECT count(*) FROM clips"), static_cast<std::int64_t>(expected.size()));
  ASSERT_EQ(history->clips.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(history->clips[i], expected[i]) << "at " << i;
  }
  // The small page cache of the reading is the connection's own again.
  Connection fresh = raw(dir / "other.db");
  // The cache size is compared with a fresh connection's default to show the smaller cache set for
  // the loading was reset.
  EXPECT_EQ(int_of(history->store.connection, "PRAGMA cache_size"), int_of(fresh, "PRAGMA cache_size"));
}

TEST(HistoryDatabase, InMemoryDatabaseGoesThroughTheSameSteps) {
  // An in-memory connection has no file, so the steps are run by hand: init_database migrates and
  // writes the check value, and load_history then takes the store over.
  auto connection = Connection::open_memory();
  ASSERT_TRUE(connection);
  auto store = init_database(std::move(*connection), vault_of(1));
  ASSERT_TRUE(store) << store.error().debug();
  EXPECT_EQ(int_of(store->connection, "PRAGMA user_version"), 4);
  EXPECT_EQ(int_of(store->connection, "SELECT count(*) FROM vault"), 1);
  EXPECT_FALSE(rewrite_pending(store->connection).value());
  auto history = load_history(std::move(*store), default_settings());
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->clips.empty());
}

// The plain row exists only in the write-ahead log. The copies are taken while the source
// connection is still open, with automatic checkpoints off, so closing never writes the row into
// the copied main file.
TEST(HistoryDatabase, PlainTextLeftInTheLogIsGoneAfterSealing) {
  // A plain database whose rows still sit in its write-ahead log, as an
  // older program leaves it when it ends without a checkpoint.
  TempDir source;
  TempDir dir;
  const std::string text = "only in the log 0815";
  {
    Connection db = raw(source / "kelo.db");
    ASSERT_TRUE(db.execute_batch("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"));
    ASSERT_TRUE(db.execute_batch(kBaseClips));
    ASSERT_TRUE(db.execute("INSERT INTO clips (text, hash, created_at, used_at) VALUES (?1, X'01', 1, 1)", text));
    for (const char* suffix : {"", "-wal"}) {
      std::filesystem::copy_file(source.path() / (std::string("kelo.db") + suffix),
                                 dir.path() / (std::string("kelo.db") + suffix));
    }
  }
  const auto path = dir / "kelo.db";
  // Before opening, the plain text is present in the copied files.
  ASSERT_TRUE(kelo::test::database_files_contain(path, text));
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_TRUE(history) << history.error().debug();
  ASSERT_EQ(history->clips.size(), 1u);
  EXPECT_EQ(history->clips[0].text, text);
  // The clip loads from the log, and after sealing its plain text is found in none of the database
  // files.
  EXPECT_FALSE(kelo::test::database_files_contain(path, text));
}

// 4096 bytes of 'z' lack the SQLite file header, so opening fails with SQLite's own message and
// closes its handle. A path in a folder that does not exist also fails as a database error.
TEST(HistoryDatabase, FileThatIsNotADatabaseFailsAndStaysClosed) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(4096, 'z');
  }
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().message(), "database error: file is not a database");
  EXPECT_EQ(kelo::test::open_files_under(dir.path()), 0);
  auto missing_folder = open_history(dir / "missing" / "kelo.db", vault_of(1), default_settings());
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().kind(), CoreErrorKind::Db);
}
