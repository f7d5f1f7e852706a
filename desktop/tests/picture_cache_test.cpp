// The opened pictures the picture addresses share: one opening per picture
// however many ask at once, and a bound on the opened bytes alive.
#include "clipboard/picture_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kelo::desktop {
namespace {

using Key = PictureCache::Key;

Key key_of(std::uint8_t n, bool thumbnail = false) {
  Key key;
  key.hash.fill(n);
  key.thumbnail = thumbnail;
  return key;
}

TEST(PictureCache, CallersOfOneKeyWaitForItsOneOpening) {
  PictureCache cache;
  constexpr int kCallers = 32;
  std::atomic<int> asking{0}, openings{0};
  std::vector<platform::SharedBytes> got(kCallers);
  std::vector<std::thread> callers;
  for (auto& out : got) {
    callers.emplace_back([&] {
      ++asking;
      // The first opener finishes only once every caller has asked.
      out = cache.get(key_of(1), 0, [&] {
                   ++openings;
                   while (asking.load() < kCallers) std::this_thread::yield();
                   return std::optional(core::Bytes(1000, 7));
                 }).value_or(nullptr);
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(openings.load(), 1);
  for (const auto& bytes : got) EXPECT_EQ(bytes, got.front());
  EXPECT_EQ(cache.live_bytes(), 1000u);
  // The thumbnail is another picture; a failed opening is not kept.
  EXPECT_NE(cache.get(key_of(1, true), 0, [] { return std::optional(core::Bytes(10, 1)); }), got.front());
  EXPECT_FALSE(cache.get(key_of(2), 0, [] { return std::optional<core::Bytes>(); }));
  EXPECT_TRUE(cache.get(key_of(2), 0, [] { return std::optional(core::Bytes(5, 2)); }));
}

TEST(PictureCache, OpeningWaitsForRoomAndGivesUpWhenNoneComes) {
  PictureCache cache({.entries = 8, .cached_bytes = 100, .live_bytes = 100, .keep_ms = 60'000, .wait_ms = 200});
  const auto opened = [](std::size_t size) { return [size] { return std::optional(core::Bytes(size, 1)); }; };
  auto held = cache.get(key_of(1), 0, opened(100));
  ASSERT_TRUE(held);
  // An answer still holds all the room: no other picture is opened.
  std::atomic<bool> opened_other{false};
  EXPECT_FALSE(cache.get(key_of(2), 1, [&] {
    opened_other = true;
    return std::optional(core::Bytes(10, 2));
  }));
  EXPECT_FALSE(opened_other);
  // Once the answer is read, the cached copy makes room.
  std::thread reader([&] { held.reset(); });
  const auto other = cache.get(key_of(2), 2, opened(10));
  reader.join();
  ASSERT_TRUE(other);
  EXPECT_EQ(cache.live_bytes(), 10u);
}

TEST(PictureCache, KeepsTheNewestEntriesForAWhile) {
  PictureCache cache({.entries = 2, .cached_bytes = 1000, .live_bytes = 1000, .keep_ms = 100, .wait_ms = 0});
  std::atomic<int> openings{0};
  const auto open = [&] {
    ++openings;
    return std::optional(core::Bytes(10, 1));
  };
  cache.get(key_of(1), 0, open);
  cache.get(key_of(2), 10, open);
  cache.get(key_of(1), 20, open);  // used again: now the newest
  cache.get(key_of(3), 30, open);  // three entries: the oldest (2) goes
  EXPECT_EQ(openings.load(), 3);
  cache.get(key_of(1), 40, open);
  EXPECT_EQ(openings.load(), 3);
  cache.get(key_of(2), 50, open);
  EXPECT_EQ(openings.load(), 4);
  // Unused for 100 ms: opened again.
  cache.get(key_of(2), 149, open);
  EXPECT_EQ(openings.load(), 4);
  cache.get(key_of(1), 150, open);
  EXPECT_EQ(openings.load(), 5);
  cache.clear();
  EXPECT_EQ(cache.live_bytes(), 0u);
}

}  // namespace
}  // namespace kelo::desktop
