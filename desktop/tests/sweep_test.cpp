// The sweep of expired and over-age clips, on a real history database.
#include "capture/sweep.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "history_fixture.hpp"

using namespace kelo::desktop;
using namespace kelo::core;
using kelo::test::add_collection;
using kelo::test::add_secret;
using kelo::test::add_stored;
using kelo::test::picture_clip;
using kelo::test::stored_rows;
using kelo::test::text_clip;

namespace {

constexpr std::int64_t kSweepNow = 1'735'689'600'000;

class SweepClips : public ::testing::Test {
 protected:
  kelo::test::TempFolder temp_;
  History history_ = kelo::test::open_test_history(temp_ / "kelo.db", kelo::test::vault_of(3));

  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    for (const Clip& clip : history_.clips) out.push_back(clip.id);
    return out;
  }
};

Clip expiring(std::string text, std::int64_t expires_at) {
  Clip clip = text_clip(std::move(text), kSweepNow - 10);
  clip.expires_at = expires_at;
  return clip;
}

}  // namespace

TEST_F(SweepClips, ExpiryAtExactlyNowRemovesRowAndWatchesText) {
  history_.settings.retention_days = 0;
  const auto due = add_stored(history_, expiring("due", kSweepNow));
  const auto later = add_stored(history_, expiring("later", kSweepNow + 1));
  const auto plain = add_stored(history_, text_clip("plain", 1));

  const std::uint64_t changes = history_.changes;
  const SweepResult result = sweep_clips(history_, kSweepNow);
  EXPECT_GT(history_.changes, changes);  // the search sees the list changed
  EXPECT_TRUE(result.removed);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.watched_texts, std::vector<std::string>{"due"});
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{later, plain}));
  EXPECT_EQ(stored_rows(history_), 2);
  EXPECT_NE(due, later);
}

TEST_F(SweepClips, RetentionCutOffAndItsLimits) {
  struct Case {
    std::int64_t days;
    std::int64_t used_at;
    bool removed;
  };
  const Case cases[] = {
      {2, kSweepNow - 2 * kelo::desktop::kMsPerDay, false},     // exactly at the cut-off
      {2, kSweepNow - 2 * kelo::desktop::kMsPerDay - 1, true},  // one ms before it
      {0, 0, false},                                            // no age limit
      {-5, 0, false},
      {std::numeric_limits<std::int64_t>::max(), 0, false},  // product beyond 64 bits
      {106'751'991'167, 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    history_.settings.retention_days = c.days;
    const auto id = add_stored(history_, text_clip("old " + std::to_string(++n), c.used_at));
    const SweepResult result = sweep_clips(history_, kSweepNow);
    EXPECT_EQ(result.removed, c.removed) << c.days << " days, used at " << c.used_at;
    EXPECT_TRUE(result.watched_texts.empty()) << "over-age clips are not watched";
    if (!c.removed) std::erase_if(history_.clips, [&](const Clip& clip) { return clip.id == id; });
  }
}

TEST_F(SweepClips, PinnedAndCollectedClipsAreKept) {
  history_.settings.retention_days = 1;
  Clip pinned = expiring("pinned", 1);
  pinned.used_at = 0;
  pinned.pinned = true;
  Clip collected = expiring("collected", 1);
  collected.used_at = 0;
  collected.collection = add_collection(history_, 7);
  add_stored(history_, pinned);
  add_stored(history_, collected);

  const SweepResult result = sweep_clips(history_, kSweepNow);
  EXPECT_FALSE(result.removed);
  EXPECT_EQ(history_.clips.size(), 2u);
  EXPECT_EQ(stored_rows(history_), 2);
}

TEST_F(SweepClips, SecretsLeaveMemoryOnlyAndPicturesAreNotWatched) {
  const auto stored = add_stored(history_, text_clip("kept", kSweepNow));
  add_secret(history_, expiring("hunter2", kSweepNow - 1));
  Clip picture = picture_clip(0xAB, kSweepNow);
  picture.expires_at = kSweepNow - 1;
  add_stored(history_, picture);
  Clip files = text_clip("", kSweepNow);
  files.files = {"/tmp/a.txt"};
  files.expires_at = kSweepNow;
  add_stored(history_, files);

  const SweepResult result = sweep_clips(history_, kSweepNow);
  EXPECT_EQ(result.watched_texts, std::vector<std::string>{"hunter2"});
  EXPECT_EQ(ids(), std::vector<std::int64_t>{stored});
  EXPECT_EQ(stored_rows(history_), 1);
}

TEST_F(SweepClips, FailedDeleteKeepsStoredClipsButDropsExpiredSecrets) {
  const auto stored = add_stored(history_, expiring("stored", kSweepNow));
  add_secret(history_, expiring("secret", kSweepNow));
  kelo::test::refuse_deletes(history_);

  SweepResult result = sweep_clips(history_, kSweepNow);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.removed);
  EXPECT_EQ(result.watched_texts, std::vector<std::string>{"secret"});
  EXPECT_EQ(ids(), std::vector<std::int64_t>{stored});

  // Still failing: the stored clip stays, and nothing else changes.
  result = sweep_clips(history_, kSweepNow + 1000);
  EXPECT_TRUE(result.error);
  EXPECT_FALSE(result.removed);
  EXPECT_EQ(ids(), std::vector<std::int64_t>{stored});
}

TEST_F(SweepClips, NothingDueChangesNothing) {
  add_stored(history_, text_clip("fresh", kSweepNow));
  add_secret(history_, expiring("secret", kSweepNow + 20'000));
  const std::uint64_t changes = history_.changes;
  const SweepResult result = sweep_clips(history_, kSweepNow);
  EXPECT_EQ(history_.changes, changes);  // nor what the search keeps
  EXPECT_FALSE(result.removed);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.watched_texts.empty());
  EXPECT_EQ(history_.clips.size(), 2u);
}

TEST_F(SweepClips, BatchesDeleteTheFirstDueRowsAndSayWhenMoreAreDue) {
  history_.settings.retention_days = 0;
  std::vector<std::int64_t> due;
  for (int i = 0; i < 5; ++i) due.push_back(add_stored(history_, expiring("due " + std::to_string(i), kSweepNow)));
  const auto plain = add_stored(history_, text_clip("plain", 1));
  const auto secret = add_secret(history_, expiring("hunter2", kSweepNow));

  struct Pass {
    bool more;
    std::vector<std::string> watched;
    std::int64_t rows;
  };
  const Pass passes[] = {{true, {"due 0", "due 1", "hunter2"}, 4},
                         {true, {"due 2", "due 3"}, 2},
                         {false, {"due 4"}, 1},
                         {false, {}, 1}};
  for (const Pass& pass : passes) {
    const SweepResult result = sweep_clips(history_, kSweepNow, 2);
    EXPECT_EQ(result.more, pass.more);
    EXPECT_EQ(result.watched_texts, pass.watched);
    EXPECT_EQ(stored_rows(history_), pass.rows);
    EXPECT_FALSE(result.error);
  }
  EXPECT_EQ(ids(), std::vector<std::int64_t>{plain});
  EXPECT_NE(secret, plain);
}
