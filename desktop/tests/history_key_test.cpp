// Start-up opening of the history: the protected key, the set-aside of a
// history under another key, and the in-memory fallback with its reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "state/history_key.hpp"
#include "base/private_files.hpp"
#include "kelo/core/sqlite.hpp"
#include "kelo/core/store.hpp"
#include "kelo/platform/sim/sim_desktop.hpp"
#include "temp_folder.hpp"

namespace kelo::desktop {
namespace {

using platform::sim::SimDesktop;

// Each test gets its own data and unsaved folders under a temporary folder, a default config, and
// a simulated desktop. The desktop supplies the protect and unprotect calls, injectable faults and
// the clock.
class HistoryKeyTest : public ::testing::Test {
 protected:
  // The data folder exists before any open, so tests can place key or database files in it first.
  HistoryKeyTest() { std::filesystem::create_directories(data); }

  // Tests that inject no move pass an empty MoveEntry. The move test passes its own to fail one
  // rename.
  std::expected<OpenedHistory, core::CoreError> open(const MoveEntry& move = {}) {
    return open_start_history(data, unsaved, config, sim.system(), sim.clock(), move);
  }

  // The texts of the log lines (after the 19-character time and a space).
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::istringstream in(test::read_file(data / "kelo.log"));
    // substr(20) throws on a line shorter than 20 characters, so every log line must carry the
    // time prefix.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(20));
    return out;
  }

  // Writes a row straight into the store without adding it to history.clips, so the clip only
  // shows after the history is opened again.
  void add_clip(OpenedHistory& opened, std::string text) {
    core::Clip clip;
    clip.text = std::move(text);
    clip.created_at = clip.used_at = 1;
    ASSERT_TRUE(core::insert_clip_row(opened.history.store, clip, std::nullopt));
  }

  std::vector<std::filesystem::path> set_aside_folders() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
      if (entry.path().filename().string().starts_with(kUnreadablePrefix)) out.push_back(entry.path());
    }
    return out;
  }

  // temp is declared first because data and unsaved are computed from it at construction.
  test::TempFolder temp;
  std::filesystem::path data = temp / "data";
  std::filesystem::path unsaved = temp / "local" / "unsaved";
  Config config = make_default_config();
  SimDesktop sim;
};

TEST_F(HistoryKeyTest, FirstStartMakesAProtectedKeyAndAnEmptyHistoryOnDisk) {
  std::optional<OpenedHistory> opened;
  {
    auto first = open();
    ASSERT_TRUE(first) << first.error().message();
    opened.emplace(std::move(*first));
  }
  EXPECT_TRUE(opened->saved);
  EXPECT_EQ(opened->memory_reason_kind, std::nullopt);
  EXPECT_TRUE(opened->history.clips.empty());
  EXPECT_EQ(opened->images_dir, data / "images");
  EXPECT_EQ(opened->icons_dir, data / "icons");
  EXPECT_TRUE(std::filesystem::exists(data / "kelo.db"));
  const std::string blob = test::read_file(data / "history.key");
  // A stored size other than 32 shows the file holds the protected blob, not the raw key.
  EXPECT_NE(blob.size(), 32u);  // the protected blob, never the key itself
  EXPECT_EQ(test::mode_of(data / "history.key"), 0600u);
  // Unprotecting the blob gives back a 32-byte key.
  EXPECT_EQ(sim.system().unprotect(core::as_bytes(blob))->size(), 32u);
  EXPECT_FALSE(std::filesystem::exists(data / "kelo.log"));  // nothing to report
  add_clip(*opened, "kept");
  // Sealed under the first opening's vault. The check after reopening shows that the same key
  // yields the same vault.
  const core::Bytes sealed = core::seal_field(opened->vault, core::FieldKind::Picture, "png");
  // Closes the first history before the second open.
  opened.reset();

  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->saved);
  EXPECT_EQ(again->set_aside, std::nullopt);
  EXPECT_EQ(again->history.clips.size(), 1u);
  // The stored blob is unchanged by the second start.
  EXPECT_EQ(test::read_file(data / "history.key"), blob);  // read, never rewritten
  EXPECT_TRUE(core::open_field(again->vault, core::FieldKind::Picture, sealed));  // the same desktop vault
}

// Each reason comes with the kind Settings explains to the user.
TEST_F(HistoryKeyTest, AKeyThatCannotBeUsedKeepsTheHistoryInMemory) {
  // Each case gives a trace name, the setup that breaks the key, and the exact reason and kind
  // expected.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
    MemoryReasonKind kind;
  };
  const std::string plain_key(32, 'k');
  // Writes a valid protected 32-byte key, so any failure comes only from the injected unprotect
  // fault.
  const auto stored_key = [&] {
    auto blob = *sim.system().protect(std::vector<std::uint8_t>(32, 1));
    test::write_file(data / "history.key", core::as_text(blob));
  };
  using enum MemoryReasonKind;
  using platform::ErrorKind;
  // The kinds follow the error. Unsupported gives NoKeyring and Denied gives KeyringLocked.
  // NotFound gives NoDefaultKeyring when protecting but KeyNotOpened when unprotecting. Bad
  // contents give KeyNotOpened, and an unreadable file gives FilesFailed.
  const std::vector<Case> cases = {
      {"plain 32 bytes instead of a protected blob", [&] { test::write_file(data / "history.key", plain_key); },
       "the history key is not available: the data is invalid", KeyNotOpened},
      {"a protected key of 16 bytes",
       [&] {
         auto blob = *sim.system().protect(std::vector<std::uint8_t>(16, 1));
         test::write_file(data / "history.key", core::as_text(blob));
       },
       "the history key is not available: the key has a wrong size", KeyNotOpened},
      {"no keyring to protect a new key",
       [&] { sim.faults().fail_next("system.protect", 1, ErrorKind::Unsupported, "no Secret Service"); },
       "the history key is not available: no Secret Service", NoKeyring},
      {"no default keyring to keep a new key, and none made",
       [&] {
         sim.faults().fail_next("system.protect", 1, ErrorKind::NotFound,
                                "the keyring has no default collection, and making one was refused or failed");
       },
       "the history key is not available: the keyring has no default collection, and making one was refused or "
       "failed",
       NoDefaultKeyring},
      {"a locked keyring to protect a new key",
       [&] { sim.faults().fail_next("system.protect", 1, ErrorKind::Denied, "the keyring is locked"); },
       "the history key is not available: the keyring is locked", KeyringLocked},
      {"no keyring to open the stored key",
       [&] {
         stored_key();
         sim.faults().fail_next("system.unprotect", 1, ErrorKind::Unsupported, "no Secret Service");
       },
       "the history key is not available: no Secret Service", NoKeyring},
      {"a locked keyring to open the stored key",
       [&] {
         stored_key();
         sim.faults().fail_next("system.unprotect", 1, ErrorKind::Denied, "the keyring is locked");
       },
       "the history key is not available: the keyring is locked", KeyringLocked},
      {"a keyring without the wrapping key",
       [&] {
         stored_key();
         sim.faults().fail_next("system.unprotect", 1, ErrorKind::NotFound, "no wrapping key");
       },
       "the history key is not available: no wrapping key", KeyNotOpened},
      {"the key file cannot be read", [&] { std::filesystem::create_directory(data / "history.key"); },
       "the history key is not available: Is a directory", FilesFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty data folder. The faults fail only their next single call.
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    c.arrange();
    // "-" stands for no regular key file. Comparing before and after shows that a key that cannot
    // be used is never replaced.
    const std::string key_before = std::filesystem::is_regular_file(data / "history.key")
                                       ? test::read_file(data / "history.key")
                                       : std::string("-");
    auto opened = open();
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->saved);
    EXPECT_EQ(opened->memory_reason, c.reason);
    EXPECT_EQ(opened->memory_reason_kind, c.kind);
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.reason});
    // Without a usable key, images go under the unsaved folder instead of the data folder.
    EXPECT_EQ(opened->images_dir, unsaved / "images");
    EXPECT_FALSE(std::filesystem::exists(data / "kelo.db"));  // the data folder is left alone
    const std::string key_after = std::filesystem::is_regular_file(data / "history.key")
                                      ? test::read_file(data / "history.key")
                                      : std::string("-");
    EXPECT_EQ(key_after, key_before);
    // The in-memory history still accepts rows.
    add_clip(*opened, "works in memory");
  }
}

TEST_F(HistoryKeyTest, AHistoryUnderAnotherKeyIsSetAsideAndANewOneMade) {
  {
    auto first = open();
    ASSERT_TRUE(first);
    add_clip(*first, "old");
  }
  std::filesystem::create_directories(data / "images");
  test::write_file(data / "images" / "a.png", "sealed");
  // With the key removed, a new key is made, and the old database does not open under it.
  std::filesystem::remove(data / "history.key");  // the next start makes a new key

  auto opened = open();
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(opened->saved);
  EXPECT_TRUE(opened->history.clips.empty());
  EXPECT_EQ(log_lines(), std::vector<std::string>{"the history does not open with the key: it is set aside"});
  const auto aside = set_aside_folders();
  ASSERT_EQ(aside.size(), 1u);
  // The set-aside folder is named from the clock's milliseconds.
  EXPECT_EQ(aside[0].filename(), "unreadable-" + std::to_string(sim.clock().now_ms()));
  EXPECT_EQ(opened->set_aside, aside[0]);
  EXPECT_TRUE(std::filesystem::exists(aside[0] / "kelo.db"));
  // The sealed picture moves along unchanged, and the data folder loses its images folder.
  EXPECT_EQ(test::read_file(aside[0] / "images" / "a.png"), "sealed");
  EXPECT_FALSE(std::filesystem::exists(aside[0] / "icons"));
  EXPECT_FALSE(std::filesystem::exists(data / "images"));
  EXPECT_TRUE(std::filesystem::exists(data / "kelo.db"));  // the new, empty history
}

TEST_F(HistoryKeyTest, ASetAsideFolderOfTheSameNameFailsCleanly) {
  ASSERT_TRUE(open());
  std::filesystem::remove(data / "history.key");
  // A set-aside in this very millisecond already exists (the clock was set back).
  std::filesystem::create_directory(data / ("unreadable-" + std::to_string(sim.clock().now_ms())));

  auto opened = open();
  ASSERT_TRUE(opened);
  // Both log lines are kept, and the start falls back to memory with FilesFailed.
  EXPECT_FALSE(opened->saved);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"the history does not open with the key: it is set aside",
                                                   "could not set the history aside: File exists"}));
  EXPECT_EQ(opened->memory_reason, "could not set the history aside: File exists");
  EXPECT_EQ(opened->memory_reason_kind, MemoryReasonKind::FilesFailed);
  EXPECT_TRUE(std::filesystem::exists(data / "kelo.db"));  // nothing moved
}

TEST_F(HistoryKeyTest, AFailedMoveIsUndone) {
  ASSERT_TRUE(open());
  std::filesystem::create_directories(data / "images");
  std::filesystem::create_directories(data / "icons");
  std::filesystem::remove(data / "history.key");
  std::vector<std::string> moves;
  // Records each move as " out" when it leaves the data folder and " back" otherwise. The icons
  // move fails with EBUSY without moving anything.
  const MoveEntry icons_in_use = [&](const std::filesystem::path& from, const std::filesystem::path& to) {
    moves.push_back(from.filename().string() + (from.parent_path() == data ? " out" : " back"));
    if (from.filename() == "icons") return std::make_error_code(std::errc::device_or_resource_busy);
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
  };

  auto opened = open(icons_in_use);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->saved);
  EXPECT_EQ(log_lines().back(), "could not set the history aside: Device or resource busy");
  EXPECT_TRUE(set_aside_folders().empty());  // the emptied folder is removed
  EXPECT_TRUE(std::filesystem::exists(data / "kelo.db"));
  EXPECT_TRUE(std::filesystem::exists(data / "images"));
  EXPECT_TRUE(std::filesystem::exists(data / "icons"));
  // The database moves first. The last recorded step returns images, after which every original
  // path exists again.
  EXPECT_EQ(moves.front(), "kelo.db out");
  EXPECT_EQ(moves.back(), "images back");
}

TEST_F(HistoryKeyTest, ADatabaseThatDoesNotOpenKeepsTheHistoryInMemory) {
  ASSERT_TRUE(open());
  // 4096 'x' bytes are not a database. It is not set aside, and its bytes stay as they were.
  test::write_file(data / "kelo.db", std::string(4096, 'x'));
  auto opened = open();
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->saved);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_TRUE(log_lines()[0].starts_with("the history does not open: database error: ")) << log_lines()[0];
  EXPECT_EQ(opened->memory_reason_kind, MemoryReasonKind::FilesFailed);
  EXPECT_EQ(test::read_file(data / "kelo.db"), std::string(4096, 'x'));
}

TEST_F(HistoryKeyTest, StoredEntriesThatDoNotOpenAreCounted) {
  {
    auto first = open();
    ASSERT_TRUE(first);
    add_clip(*first, "fine");
    add_clip(*first, "broken");
    // Random bytes in the text column make that row fail to open. It is counted and skipped while
    // the other loads.
    ASSERT_TRUE(first->history.store.connection.execute(
        "UPDATE clips SET text = randomblob(60) WHERE id = (SELECT max(id) FROM clips)"));
  }
  auto opened = open();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->saved);
  EXPECT_EQ(opened->history.clips.size(), 1u);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"1 stored entries do not open and are left out"});
}

TEST_F(HistoryKeyTest, EachInMemoryStartBeginsWithoutTheLastOnesFiles) {
  // 32 plain bytes are not a protected blob, so each start runs in memory.
  test::write_file(data / "history.key", std::string(32, 'k'));
  std::filesystem::create_directories(unsaved / "images");
  test::write_file(unsaved / "images" / "old.png", "x");
  auto first = open();
  ASSERT_TRUE(first);
  // The previous in-memory folder, old.png included, is removed at start.
  EXPECT_FALSE(std::filesystem::exists(unsaved));
  auto second = open();
  ASSERT_TRUE(second);
  // Every in-memory start has keys of its own.
  const core::Bytes sealed = core::seal_field(first->vault, core::FieldKind::Picture, "png");
  // A second in-memory start cannot open what the first sealed.
  EXPECT_FALSE(core::open_field(second->vault, core::FieldKind::Picture, sealed));
  // Within one start, the store's vault cannot open what the returned vault seals either.
  EXPECT_FALSE(core::open_field(first->history.store.vault, core::FieldKind::Picture,
                                core::seal_field(first->vault, core::FieldKind::Picture, "png")));
}

TEST_F(HistoryKeyTest, AFirstStartWaitsForAConcurrentOneAndTakesItsKey) {
  // Another start holds the lock while it makes the key.
  auto taken = FileLock::take(data / kHistoryKeyLockName);
  ASSERT_TRUE(taken);
  std::optional<FileLock> lock(std::move(*taken));
  std::atomic<bool> done{false};
  // Starts as an error, so a success can only come from the thread.
  std::expected<core::Key32, HistoryKeyError> got = std::unexpected(HistoryKeyError{});
  std::thread second([&] {
    got = load_history_key(data, sim.system());
    done = true;
  });
  // 200 ms gives the loader time to finish if it did not wait on the lock. done still false shows
  // it is blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done);  // waits instead of making a second key
  const std::vector<std::uint8_t> key(32, 0x5A);
  auto blob = sim.system().protect(key);
  ASSERT_TRUE(blob);
  // Written while the lock is still held, before release, so the waiting loader reads this key
  // instead of making one.
  ASSERT_TRUE(write_atomic(data / kHistoryKeyFileName, std::as_bytes(std::span(*blob))));
  lock.reset();  // the other start is done
  second.join();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_TRUE(std::equal(key.begin(), key.end(), got->data()));
  // The lock file is created private to the user.
  EXPECT_EQ(test::mode_of(data / kHistoryKeyLockName), 0600u);
}

TEST_F(HistoryKeyTest, NonRegularKeyAndConfigurationFilesDoNotBlockTheStart) {
  // A FIFO would block a plain open() until a writer came.
  ASSERT_EQ(::mkfifo((data / kHistoryKeyFileName).c_str(), 0600), 0);
  // The key file is refused as not regular ("Invalid argument") instead of blocking.
  auto key = load_history_key(data, sim.system());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text, "Invalid argument");
  ASSERT_EQ(::mkfifo((data / "config.json").c_str(), 0600), 0);
  // A FIFO config.json falls back to the defaults.
  EXPECT_EQ(load_config(data / "config.json"), make_default_config());
}

TEST_F(HistoryKeyTest, AHistoryDamagedBeyondRepairIsSetAsideUntouched) {
  {
    auto first = open();
    ASSERT_TRUE(first);
    add_clip(*first, "kept aside");
  }
  std::int64_t offset = 0, size = 0;
  {
    auto db = core::Connection::open(data / "kelo.db");
    ASSERT_TRUE(db);
    size = db->query_int("PRAGMA page_size").value().value();
    // rootpage counts from 1. For example, page_size 4096 and rootpage 3 give offset 8192, the
    // start of the clips_used_at index's root page.
    offset = (db->query_int("SELECT rootpage FROM sqlite_master WHERE name = 'clips_used_at'").value().value() - 1) *
             size;
  }
  std::string bytes = test::read_file(data / "kelo.db");
  // Overwrites that whole page, damaging the index beyond repair.
  std::fill_n(bytes.begin() + offset, size, '\x5A');
  test::write_file(data / "kelo.db", bytes);

  auto opened = open();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->saved);  // a new, empty history on disk
  EXPECT_TRUE(opened->history.clips.empty());
  ASSERT_EQ(set_aside_folders().size(), 1u);
  EXPECT_EQ(opened->set_aside, set_aside_folders()[0]);
  // The set-aside copy is byte for byte the damaged file.
  EXPECT_EQ(test::read_file(set_aside_folders()[0] / "kelo.db"), bytes);
  EXPECT_EQ(log_lines(), std::vector<std::string>{std::string(kDamagedAside)});
}

TEST_F(HistoryKeyTest, PictureClipsWhosePictureWasNeverSavedAreRemovedAtStart) {
  {
    auto first = open();
    ASSERT_TRUE(first);
    add_clip(*first, "text stays");
    // Two picture clips with hashes of all 1s and all 2s. Only the first gets its picture file.
    for (std::uint8_t fill : {std::uint8_t{1}, std::uint8_t{2}}) {
      core::Clip clip;
      clip.created_at = clip.used_at = 2;
      core::ImageInfo image;
      image.hash.fill(fill);
      image.width = image.height = 1;
      image.bytes = 10;
      clip.image = image;
      ASSERT_TRUE(core::insert_clip_row(first->history.store, clip, std::nullopt));
    }
    // Only the first picture was saved.
    core::Hash32 saved{};
    saved.fill(1);
    std::filesystem::create_directories(data / "images");
    // The picture file is named by the hash's hex form in the images folder.
    test::write_file(data / "images" / (core::hash_hex(saved)), "sealed");
  }
  {
    auto opened = open();
    ASSERT_TRUE(opened);
    // The text clip and the picture whose file exists remain.
    ASSERT_EQ(opened->history.clips.size(), 2u);
    for (const auto& clip : opened->history.clips) {
      if (clip.image) {
        EXPECT_EQ(clip.image->hash[0], 1);
      }
    }
    EXPECT_EQ(log_lines(), std::vector<std::string>{"1 picture clips without their picture are removed"});
  }
  // A later start finds the same two clips, so the removal was stored, not just dropped from
  // memory.
  auto again = open();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->history.clips.size(), 2u);
}

}  // namespace
}  // namespace kelo::desktop
