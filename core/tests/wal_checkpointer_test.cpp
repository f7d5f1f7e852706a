// The write-ahead log of a history on disk: its checkpoints run on their own
// thread, never inside a capture's commit, and the log stays bounded.
#include "kelo/core/wal_checkpointer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db_fixture.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/recording.hpp"

using namespace kelo::core;
using kelo::test::int_of;
using kelo::test::raw;
using kelo::test::TempDir;
using kelo::test::vault_of;

namespace {

constexpr std::int64_t kCheckpointNow = 1'735'689'600'000;

// Pages the log file holds: a 32-byte header, then frames of a 24-byte
// header and a 4096-byte page.
std::int64_t log_pages(const std::filesystem::path& db) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db.string() + "-wal", ec);
  return ec || size < 32 ? 0 : static_cast<std::int64_t>((size - 32) / (24 + 4096));
}

// Records a distinct text of about 12 KiB, one commit.
void record_one(History& history, int& next) {
  CaptureInput input;
  input.text = "text " + std::to_string(next) + " " + std::string(12'000, static_cast<char>('a' + next % 26));
  ASSERT_TRUE(record_capture(history, std::move(input), kCheckpointNow + next, false));
  ++next;
}

// Records until the log file holds at least `pages` pages.
void record_until(History& history, const std::filesystem::path& db, std::int64_t pages, int& next) {
  for (int i = 0; i < 10'000 && log_pages(db) < pages; ++i) record_one(history, next);
  ASSERT_GE(log_pages(db), pages);
}

bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(WalCheckpointer, CapturesLeaveTheCheckpointToTheThreadAndTheLogStartsOverAfterIt) {
  TempDir dir;
  const auto db = dir / "kelo.db";
  auto history = open_history(db, vault_of(1), default_settings());
  ASSERT_TRUE(history);
  WalCheckpointer& checkpointer = *history->store.checkpointer;
  int next = 0;
  {
    // With the thread held off, commits go past SQLite's own checkpoint size:
    // no commit checkpoints by itself.
    auto held = checkpointer.hold();
    record_until(*history, db, WalCheckpointer::kPages + 200, next);
    EXPECT_EQ(checkpointer.completed(), 0u);
  }
  // Released, the due checkpoint copies the whole log ...
  ASSERT_TRUE(wait_for([&] { return checkpointer.completed() > 0; }));
  // ... so the next commit starts the log over, and truncates it (held
  // off, a second checkpoint cannot overlap that commit).
  {
    auto held = checkpointer.hold();
    record_one(*history, next);
  }
  EXPECT_LT(log_pages(db), 50);

  // Every capture reached the database, and the history reopens whole.
  Connection reader = raw(db);
  EXPECT_EQ(int_of(reader, "SELECT count(*) FROM clips"), next);
  reader.close();
  history = std::unexpected(CoreError(CoreErrorKind::WrongKey));
  auto reopened = open_history(db, vault_of(1), default_settings());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->clips.size(), static_cast<std::size_t>(next));
}

TEST(WalCheckpointer, TheWriterCheckpointsALogThatTheThreadLeftFarTooLong) {
  TempDir dir;
  const auto db = dir / "kelo.db";
  auto history = open_history(db, vault_of(1), default_settings());
  ASSERT_TRUE(history);
  auto held = history->store.checkpointer->hold();
  int next = 0;
  record_until(*history, db, WalCheckpointer::kWriterPages, next);
  // The commit that took the log there copied it, so the next one starts it over.
  record_one(*history, next);
  EXPECT_LT(log_pages(db), 50);
}

TEST(WalCheckpointer, TheStoreStillEmptiesTheLogOnItsOwn) {
  TempDir dir;
  const auto db = dir / "kelo.db";
  auto history = open_history(db, vault_of(1), default_settings());
  ASSERT_TRUE(history);
  int next = 0;
  record_until(*history, db, WalCheckpointer::kPages + 200, next);
  // A background checkpoint now due or running is waited for, not a refusal.
  ASSERT_TRUE(checkpoint_wal(history->store));
  EXPECT_EQ(log_pages(db), 0);
}

}  // namespace
