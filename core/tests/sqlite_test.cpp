/*
 * Checks the SQLite wrapper. Connection opens a database in memory or from a file and runs
 * statements with parameters bound by C++ type. Prepared queries step through rows and read each
 * column strictly by its storage class. Failures return an error that carries SQLite's own
 * message. A Transaction rolls back when it is dropped uncommitted, and closing a connection
 * releases its files.
 */
#include "kelo/core/sqlite.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"

using namespace kelo::core;
using kelo::test::TempDir;

namespace {

// EXPECT_TRUE is used because ASSERT cannot appear in a function that returns a value.
Connection memory() {
  auto connection = Connection::open_memory();
  EXPECT_TRUE(connection);
  return std::move(*connection);
}

}  // namespace

TEST(Sqlite, BindsByTypeAndReadsStrictly) {
  Connection db = memory();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a, b, c, d, e, f)"));
  const Bytes blob{1, 2, 3};
  const std::optional<std::int64_t> none;
  // Each value binds by its type: the integer as an integer, true as 1, the literal as text, the
  // Bytes as a blob, the empty optional as NULL and the empty Bytes as a blob.
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)", std::int64_t{-7}, true, "text", blob,
                         none, Bytes{}));
  auto query = db.prepare("SELECT a, b, c, d, e, f FROM t");
  ASSERT_TRUE(query);
  ASSERT_TRUE(query->step().value());
  EXPECT_EQ(query->read_int(0).value(), -7);
  EXPECT_EQ(query->read_int(1).value(), 1);
  EXPECT_EQ(query->read_text(2).value(), "text");
  EXPECT_EQ(query->read_blob(3).value(), blob);
  // read_optional_int turns NULL into nullopt, while plain read_int rejects it below.
  EXPECT_EQ(query->read_optional_int(4).value(), std::nullopt);
  // An empty blob stays a blob, never NULL.
  EXPECT_EQ(query->column_type(5), ValueType::Blob);
  EXPECT_EQ(query->read_blob(5).value(), Bytes{});

  // Another storage class is an error naming the column, never a conversion.
  auto text_as_blob = query->read_blob(2);
  ASSERT_FALSE(text_as_blob);
  EXPECT_NE(text_as_blob.error().message.find("index 2"), std::string::npos);
  EXPECT_FALSE(query->read_text(3));
  EXPECT_FALSE(query->read_int(2));
  EXPECT_FALSE(query->read_int(4));
  // The value -7 lies outside the range 0..10, so the ranged read fails.
  EXPECT_FALSE(query->read_int_in(0, 0, 10));
  // After the only row, step yields false.
  EXPECT_FALSE(query->step().value());
}

TEST(Sqlite, ErrorsCarrySqlitesOwnMessage) {
  Connection db = memory();
  auto bad = db.prepare("SELECT nope FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such table: nowhere");
  // A second statement in one prepare would silently never run.
  EXPECT_FALSE(db.prepare("SELECT 1; DELETE FROM t"));
  ASSERT_TRUE(db.execute_batch("CREATE TABLE u (x UNIQUE)"));
  ASSERT_TRUE(db.execute("INSERT INTO u VALUES (?1)", std::int64_t{1}));
  auto duplicate = db.execute("INSERT INTO u VALUES (?1)", std::int64_t{1});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: u.x");
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  Connection db = memory();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (x)"));
  {
    // Dropping the transaction without calling commit rolls back the insert and restores
    // autocommit.
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", std::int64_t{1}));
    EXPECT_FALSE(db.autocommit());
  }
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(db.query_int("SELECT count(*) FROM t").value(), 0);
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", std::int64_t{2}));
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(db.query_int("SELECT count(*) FROM t").value(), 1);
}

TEST(Sqlite, FinishedQueryHoldsNoLockAndClosingReleasesTheFiles) {
  TempDir dir;
  {
    auto db = Connection::open(dir / "a.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1)"));
    auto query = db->prepare("SELECT x FROM t");
    // Stepping until step yields false finishes the query, which leaves VACUUM free to run.
    while (query->step().value()) {
    }
    // VACUUM refuses while any statement is still running.
    EXPECT_TRUE(db->execute_batch("VACUUM"));
    // The database files stay open while the connection lives and are closed when it leaves scope.
    EXPECT_GT(kelo::test::open_files_under(dir.path()), 0);
  }
  EXPECT_EQ(kelo::test::open_files_under(dir.path()), 0);
}

TEST(Sqlite, OpeningAFolderFails) {
  TempDir dir;
  // Opening a directory fails with a non-empty message.
  auto db = Connection::open(dir.path());
  ASSERT_FALSE(db);
  EXPECT_FALSE(db.error().message.empty());
}
