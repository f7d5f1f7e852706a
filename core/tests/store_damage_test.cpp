// A history file the program cannot safely write: read-only files, and
// structural damage that REINDEX repairs or that must stay untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "db_fixture.hpp"
#include "kelo/core/clip_ops.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/store.hpp"

using namespace kelo::core;
using kelo::test::raw;
using kelo::test::TempDir;
using kelo::test::vault_of;

namespace {

// A history with `count` text clips "clip 0", "clip 1", ..., closed.
void make_history(const std::filesystem::path& path, int count) {
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_TRUE(history) << history.error().message();
  for (int i = 0; i < count; ++i) {
    Clip clip;
    clip.text = "clip " + std::to_string(i);
    clip.created_at = clip.used_at = 1000 + i;
    ASSERT_TRUE(insert_clip_row(history->store, clip, std::nullopt));
  }
}

struct PageSpot {
  std::int64_t offset = 0;
  std::int64_t size = 0;
};

PageSpot root_page(const std::filesystem::path& path, const std::string& name) {
  Connection db = raw(path);
  const auto root = db.query_int("SELECT rootpage FROM sqlite_master WHERE name = ?1", name).value().value();
  const auto size = db.query_int("PRAGMA page_size").value().value();
  return {(root - 1) * size, size};
}

std::string read_bytes(const std::filesystem::path& path, PageSpot spot) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(spot.offset);
  std::string page(static_cast<std::size_t>(spot.size), '\0');
  in.read(page.data(), spot.size);
  return page;
}

void write_bytes(const std::filesystem::path& path, PageSpot spot, const std::string& page) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(spot.offset);
  file.write(page.data(), static_cast<std::streamsize>(page.size()));
}

// Points every entry of a one-page index at a row that does not exist: the
// b-tree stays well formed, its content is wrong (what REINDEX repairs).
void misdirect_index(const std::filesystem::path& path, const std::string& index) {
  const PageSpot spot = root_page(path, index);
  std::string page = read_bytes(path, spot);
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(page[at]); };
  ASSERT_EQ(byte(0), 0x0A);  // a leaf page of an index
  const std::size_t cells = byte(3) << 8 | byte(4);
  for (std::size_t k = 0; k < cells; ++k) {
    std::size_t at = (byte(8 + 2 * k) << 8 | byte(9 + 2 * k)) + 1;  // past the one-byte payload size
    const std::size_t header = byte(at);
    std::size_t value = at + header;
    std::size_t last_type = 0;
    for (std::size_t t = at + 1; t < at + header; ++t) {
      last_type = byte(t);
      if (t + 1 < at + header) value += last_type <= 4 ? last_type : last_type == 5 ? 6 : last_type <= 7 ? 8 : 0;
    }
    if (last_type != 1) continue;  // row id 0 or 1 takes no byte
    page[value] = static_cast<char>(byte(value) ^ 0x40);
  }
  write_bytes(path, spot, page);
}

// Overwrites a whole page with garbage.
void destroy_page(const std::filesystem::path& path, const std::string& name) {
  const PageSpot spot = root_page(path, name);
  write_bytes(path, spot, std::string(static_cast<std::size_t>(spot.size), '\x5A'));
}

}  // namespace

TEST(DamagedHistory, ADamagedIndexIsRebuiltAndEveryClipLoads) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_history(path, 40);
  for (const char* index : {"clips_used_at"}) {
    SCOPED_TRACE(index);
    misdirect_index(path, index);
    auto history = open_history(path, vault_of(1), default_settings());
    ASSERT_TRUE(history) << history.error().message();
    EXPECT_EQ(history->clips.size(), 40u);
    EXPECT_EQ(history->store.unreadable, 0u);
    EXPECT_EQ(history->store.connection.query_text("PRAGMA quick_check").value(), "ok");
  }
}

TEST(DamagedHistory, DamageBeyondRepairIsReportedAndNothingIsWritten) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_history(path, 40);
  destroy_page(path, "clips_used_at");  // not even REINDEX reads it
  std::ifstream original_in(path, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(original_in)), {});
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_FALSE(history);
  EXPECT_TRUE(is_damage(history.error())) << history.error().message();
  std::ifstream after_in(path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(after_in)), {});
  EXPECT_EQ(after, original);
}

TEST(DamagedHistory, SoundRowsOfAnotherKeyAreStillLeftOut) {
  // The integrity check passes: rows that do not open are really unreadable.
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_history(path, 3);
  {
    auto history = open_history(path, vault_of(1), default_settings());
    ASSERT_TRUE(history);
    Clip foreign;
    foreign.text = "sealed with another key";
    HistoryStore other{vault_of(2), 0, std::move(history->store.connection)};
    ASSERT_TRUE(insert_clip_row(other, foreign, std::nullopt));
  }
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_TRUE(history) << history.error().message();
  EXPECT_EQ(history->clips.size(), 3u);
  EXPECT_EQ(history->store.unreadable, 1u);
}

TEST(DamagedHistory, DeletesReturnTheConnectionToItsUsualSync) {
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_history(path, 2);
  auto history = open_history(path, vault_of(1), default_settings());
  ASSERT_TRUE(history);
  ASSERT_TRUE(delete_clip(*history, history->clips.front().id));
  EXPECT_EQ(history->store.connection.query_int("PRAGMA synchronous").value(), 1);  // NORMAL
}

// Runs in a child process, which gives up root when run as root: root may
// write any file.
TEST(ReadOnlyHistoryDeathTest, AFileThatCannotBeWrittenDoesNotOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const auto path = dir / "kelo.db";
  make_history(path, 1);
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  if (root) {
    ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
    for (const char* name : {"kelo.db", "kelo.db-wal", "kelo.db-shm"}) (void)::chown((dir / name).c_str(), nobody, nobody);
  }
  EXPECT_EXIT(
      {
        if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) std::_Exit(3);
        std::optional<std::string> refusal;
        {
          auto history = open_history(path, vault_of(1), default_settings());
          if (!history) refusal = history.error().message();
        }
        // The child's own folder: its exit skips the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir.path(), ignored);
        if (!refusal) std::_Exit(1);
        std::fprintf(stderr, "%s\n", refusal->c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "the history database is read-only");
}
