// The sweep thread on the simulated desktop with the manual clock.
#include "capture/sweep_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.hpp"
#include "clipboard/picture_store.hpp"

using namespace kelo::desktop;
using kelo::core::Clip;
using kelo::platform::sim::SimClip;
namespace fs = std::filesystem;

namespace {

class SweepRun : public kelo::test::AppFixture {
 protected:
  void TearDown() override {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    sim_.advance(kSweepIntervalMs);
    thread_.join();
  }

  void start() {
    thread_ = std::jthread([this](std::stop_token stop) { sweep_.run(stop); });
    ASSERT_TRUE(clock().wait_for_sleepers(1));
  }
  void passes(int count) {
    for (int i = 0; i < count; ++i) sim_.advance(kSweepIntervalMs);
  }

  std::int64_t add(Clip clip) { return kelo::test::add_stored(*state().history.lock(), std::move(clip)); }
  Clip expiring(std::string text, std::int64_t in_ms) {
    Clip clip = kelo::test::text_clip(std::move(text), clock().now_ms());
    clip.expires_at = clock().now_ms() + in_ms;
    return clip;
  }
  std::size_t clip_count() { return state().history.lock()->clips.size(); }
  std::size_t changed_events() { return sim_.shell().events_named("kelo://changed").size(); }
  std::optional<std::string> clipboard_text() { return sim_.clipboard().content().text(); }

  int usage_reports_ = 0;
  SweepThread sweep_{state(), platform_, [this] { ++usage_reports_; }};
  std::jthread thread_;
};

}  // namespace

TEST_F(SweepRun, ExpiredTextLeavesAndTheClipboardIsEmptiedAsOwnWrite) {
  add(expiring("due", 1500));
  ASSERT_TRUE(sim_.clipboard().write(SimClip::of_text("due")));
  start();

  passes(1);
  EXPECT_EQ(clip_count(), 1u);
  EXPECT_EQ(changed_events(), 0u);

  passes(1);
  EXPECT_EQ(clip_count(), 0u);
  EXPECT_FALSE(clipboard_text());
  EXPECT_EQ(state().own_write_seq.load(), sim_.clipboard().sequence_number());
  ASSERT_EQ(changed_events(), 1u);
  EXPECT_EQ(sim_.shell().events_named("kelo://changed")[0].payload, "null");
}

// The clipboard is emptied only while it holds what was read: a copy made
// between the check and the emptying stays, and counts as the user's.
TEST_F(SweepRun, ACopyMadeBetweenTheCheckAndTheEmptyingStays) {
  kelo::test::add_secret(*state().history.lock(), expiring("hunter2", 0));
  ASSERT_TRUE(sim_.clipboard().write(SimClip::of_text("hunter2")));
  // The first opening reads the secret; the user copies before the second.
  sim_.clipboard().before_next_open([this] {
    sim_.clipboard().before_next_open([this] { sim_.clipboard().write(SimClip::of_text("copied since")); });
  });
  start();

  passes(1);
  EXPECT_EQ(clip_count(), 0u);
  EXPECT_EQ(clipboard_text(), "copied since");
  EXPECT_NE(state().own_write_seq.load(), sim_.clipboard().sequence_number());
}

TEST_F(SweepRun, OnlyAnExpiredTextOfTheSameBytesEmptiesTheClipboard) {
  struct Case {
    const char* name;
    std::string clipboard;
    Clip clip;
    bool secret;
    bool cleared;
  };
  state().history.lock()->settings.retention_days = 1;
  Clip old = kelo::test::text_clip("old text", clock().now_ms() - 2 * kelo::desktop::kMsPerDay);
  const Case cases[] = {
      {"expired text", "a", expiring("a", 0), false, true},
      {"trailing space differs", "b ", expiring("b", 0), false, false},
      {"removed for age", "old text", old, false, false},
      {"memory-only secret", "hunter2", expiring("hunter2", 0), true, true},
  };
  start();
  for (const Case& c : cases) {
    ASSERT_TRUE(sim_.clipboard().write(SimClip::of_text(c.clipboard)));
    const std::uint64_t seq = sim_.clipboard().sequence_number();
    const std::int64_t rows = kelo::test::stored_rows(*state().history.lock());
    if (c.secret) {
      kelo::test::add_secret(*state().history.lock(), c.clip);
    } else {
      add(c.clip);
    }
    const std::size_t events = changed_events();
    passes(1);
    EXPECT_EQ(clip_count(), 0u) << c.name;
    EXPECT_EQ(changed_events(), events + 1) << c.name;
    EXPECT_EQ(clipboard_text().has_value(), !c.cleared) << c.name;
    EXPECT_EQ(sim_.clipboard().sequence_number() != seq, c.cleared) << c.name;
    EXPECT_EQ(kelo::test::stored_rows(*state().history.lock()), rows) << c.name;
  }
}

// The primary selection the program wrote for a terminal paste is emptied
// with the clipboard when it holds an expired text; a selection the user
// made since (even of the same text) and the program's write of another
// text stay.
TEST_F(SweepRun, AnExpiredTextLeavesTheProgramsOwnPrimarySelectionToo) {
  struct Case {
    const char* name;
    std::string primary;
    bool ours;
    bool cleared;
  };
  const Case cases[] = {
      {"the program's write of the secret", "hunter2", true, true},
      {"the user's selection of the same text", "hunter2", false, false},
      {"the program's write of another text", "other words", true, false},
  };
  start();
  for (const Case& c : cases) {
    ASSERT_TRUE(sim_.clipboard().write(SimClip::of_text("copied since")));
    ASSERT_TRUE(sim_.primary().write(SimClip::of_text(c.primary)));
    const std::uint64_t seq = sim_.primary().sequence_number();
    *state().own_primary.lock() = OwnPrimary{c.ours ? seq : seq - 1, {}};
    kelo::test::add_secret(*state().history.lock(), expiring("hunter2", 1500));

    passes(1);  // not yet due
    EXPECT_EQ(sim_.primary().sequence_number(), seq) << c.name;
    passes(1);
    EXPECT_EQ(clip_count(), 0u) << c.name;
    EXPECT_EQ(sim_.primary().content().text().has_value(), !c.cleared) << c.name;
    EXPECT_EQ(sim_.primary().sequence_number() != seq, c.cleared) << c.name;
    EXPECT_EQ(clipboard_text(), "copied since") << c.name;
  }
}

TEST_F(SweepRun, FailedDeleteKeepsStoredClipsSendsNothingButSecretsStillGo) {
  Clip picture = kelo::test::picture_clip(0xCD, clock().now_ms());
  picture.expires_at = clock().now_ms();
  add(picture);
  const fs::path picture_file = state().images_dir() / picture_file_name(picture.image->hash);
  fs::create_directories(state().images_dir());
  kelo::test::write_file(picture_file, "sealed");
  kelo::test::refuse_deletes(*state().history.lock());
  start();

  passes(2);
  EXPECT_EQ(clip_count(), 1u);
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_TRUE(fs::exists(picture_file));

  kelo::test::add_secret(*state().history.lock(), expiring("pw", 0));
  ASSERT_TRUE(sim_.clipboard().write(SimClip::of_text("pw")));
  passes(1);
  EXPECT_EQ(clip_count(), 1u);  // the picture clip waits for its row
  EXPECT_FALSE(clipboard_text());
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_TRUE(fs::exists(picture_file));
}

TEST_F(SweepRun, RemovedPictureTakesItsFilesAtOnce) {
  Clip picture = kelo::test::picture_clip(0xEF, clock().now_ms());
  picture.expires_at = clock().now_ms() + 500;
  add(picture);
  fs::create_directories(state().images_dir());
  kelo::test::write_file(state().images_dir() / picture_file_name(picture.image->hash), "sealed");
  kelo::test::write_file(state().images_dir() / thumbnail_file_name(picture.image->hash), "sealed");
  ASSERT_TRUE(sim_.clipboard().write(SimClip::of_text("")));
  start();

  passes(1);
  EXPECT_EQ(clip_count(), 0u);
  EXPECT_TRUE(fs::is_empty(state().images_dir()));
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(usage_reports_, 0);
}

TEST_F(SweepRun, EverySixtiethPassPrunesAndStartsTheUsageReport) {
  fs::create_directories(state().images_dir());
  const fs::path stale = state().images_dir() / "left-over.partial";
  kelo::test::write_file(stale, "x");
  add(kelo::test::text_clip("stays", clock().now_ms()));
  start();

  passes(59);
  EXPECT_TRUE(fs::exists(stale));
  EXPECT_EQ(usage_reports_, 0);
  passes(1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(usage_reports_, 1);
  EXPECT_EQ(changed_events(), 0u);
  passes(60);
  EXPECT_EQ(usage_reports_, 2);
  EXPECT_EQ(clip_count(), 1u);
}
