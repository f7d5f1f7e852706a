// The compact members of records behave as the standard types they replace.
#include "kelo/core/compact.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "kelo/core/model.hpp"
#include "kelo/core/sqlite.hpp"

using namespace kelo::core;

namespace {

// Applies the same random steps to a compact optional and to std::optional,
// and checks after each step that they read and compare alike.
template <class Compact, class T>
void expect_mirrors_optional(const std::vector<T>& values, const T& fallback) {
  // A fixed seed makes the sequence of 400 operations the same on every run.
  std::mt19937 rng(11);
  const auto pick = [&] { return values[rng() % values.size()]; };
  Compact compact;
  std::optional<T> standard;
  for (int step = 0; step < 400; ++step) {
    // Every operation is applied to both objects, or leaves both unchanged, so afterwards they
    // must read and compare the same.
    const unsigned op = rng() % 8;
    switch (op) {
      case 0: {
        const T value = pick();
        compact = value;
        standard = value;
        break;
      }
      case 1: compact = std::nullopt; standard = std::nullopt; break;
      case 2: compact.reset(); standard.reset(); break;
      case 3: {  // from a std::optional, set or not
        const std::optional<T> other = rng() % 2 ? std::optional<T>(pick()) : std::nullopt;
        compact = other;
        standard = other;
        break;
      }
      case 4: {
        // Copying, clearing and then assigning the copy back checks copy assignment into an empty
        // value.
        const Compact copy(compact);
        EXPECT_TRUE(copy == compact);
        compact = Compact();
        compact = copy;
        break;
      }
      case 5: {
        // Assigning a value to itself through an alias must keep it; standard is left alone.
        const Compact& alias = compact;
        compact = alias;
        break;
      }
      case 6: {
        // Moving out and back must give the same value.
        Compact moved(std::move(compact));
        compact = std::move(moved);
        break;
      }
      default: {
        Compact other;
        // other takes standard's state, so after the swap compact matches standard again.
        other = standard;
        std::swap(compact, other);
        break;
      }
    }
    SCOPED_TRACE(::testing::Message() << "step " << step << " op " << op);
    ASSERT_EQ(compact.has_value(), standard.has_value());
    EXPECT_EQ(static_cast<bool>(compact), static_cast<bool>(standard));
    if (standard) {
      EXPECT_EQ(*compact, *standard);
      EXPECT_EQ(compact.value(), *standard);
    } else {
      // value() on an empty object throws bad_optional_access, as std::optional does.
      EXPECT_THROW((void)compact.value(), std::bad_optional_access);
    }
    EXPECT_EQ(compact.value_or(fallback), standard.value_or(fallback));
    // Converting to std::optional must give the mirrored value.
    EXPECT_EQ(static_cast<std::optional<T>>(compact), standard);
    EXPECT_TRUE(compact == standard);
    EXPECT_EQ(compact == std::nullopt, !standard);
    EXPECT_TRUE(compact == Compact(standard));
    // Unequal to every other value, and to none while set.
    for (const T& value : values) EXPECT_EQ(compact == Compact(value), standard == value);
    EXPECT_EQ(compact == Compact(), !standard);
  }
}

}  // namespace

TEST(CompactOptional, ReadsAndComparesLikeStdOptional) {
  {
    SCOPED_TRACE("interned string");
    // The empty string is a value distinct from none, and one entry is longer than the
    // short-string buffer.
    expect_mirrors_optional<InternedString, std::string>(
        {"", "firefox", "code.exe", "a name longer than the short-string buffer", "\u00fcber \u0442\u0435\u043a\u0441\u0442"},
        "fallback");
  }
  {
    SCOPED_TRACE("boxed picture facts");
    // The last three values each differ from the second in one field, so equality must compare the
    // hash, the size and the byte count.
    expect_mirrors_optional<Boxed<ImageInfo>, ImageInfo>(
        {ImageInfo{}, ImageInfo{{1}, 640, 480, 4096}, ImageInfo{{1}, 640, 480, 4097}, ImageInfo{{2}, 640, 480, 4096}},
        ImageInfo{{9}, 1, 1, 1});
  }
  {
    SCOPED_TRACE("packed 64-bit integer");
    // kNone + 1 is one above the marker of none, so the lowest value that can be held is covered.
    expect_mirrors_optional<OptionalInt64, std::int64_t>(
        {0, -1, 1, 1'700'000'000'000, INT64_MAX, OptionalInt64::kNone + 1}, 42);
  }
}

TEST(CompactOptional, CopiesAreDeepAndMovedFromBoxesAreEmpty) {
  Boxed<ImageInfo> picture = ImageInfo{{1}, 2, 3, 4};
  Boxed<ImageInfo> copy = picture;
  // Changing the copy must leave the original at width 2.
  copy->width = 99;
  EXPECT_EQ(picture->width, 2u);
  EXPECT_FALSE(copy == picture);

  Boxed<ImageInfo> moved = std::move(picture);
  EXPECT_FALSE(picture.has_value());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(moved->width, 2u);

  // A moved-from InternedString still reads the same string.
  InternedString app = "editor";
  InternedString taken = std::move(app);
  EXPECT_EQ(taken, "editor");
  EXPECT_EQ(app, "editor");  // NOLINT(bugprone-use-after-move): a handle copies

  // The lowest value is the mark of none and cannot be held.
  EXPECT_FALSE(OptionalInt64(OptionalInt64::kNone).has_value());
}

TEST(BoxedVector, ReadsAndChangesLikeAVector) {
  const std::vector<std::string> paths = {"/a", "/b/c"};
  struct Case {
    const char* name;
    BoxedVector<std::string> box;
    std::vector<std::string> expected;
  };
  // Filled by push_back so that case checks growth from empty.
  BoxedVector<std::string> pushed;
  pushed.push_back("/a");
  pushed.push_back("/b/c");
  BoxedVector<std::string> cleared = paths;
  cleared.clear();
  const std::vector<Case> cases = {
      {"default", {}, {}},
      {"from an empty vector", std::vector<std::string>{}, {}},
      {"from a vector", paths, paths},
      {"from a list", {"/a", "/b/c"}, paths},
      {"pushed one by one", pushed, paths},
      {"cleared", cleared, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.box.empty(), c.expected.empty());
    EXPECT_EQ(c.box.size(), c.expected.size());
    EXPECT_EQ(std::vector<std::string>(c.box.begin(), c.box.end()), c.expected);
    const std::vector<std::string>& as_vector = c.box;
    EXPECT_EQ(as_vector, c.expected);
    EXPECT_TRUE(c.box == c.expected);
    EXPECT_TRUE(c.box == BoxedVector<std::string>(c.expected));
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(c.box[i], c.expected[i]);
    // Every case compares unequal to a one-element list.
    EXPECT_EQ(c.box == BoxedVector<std::string>{"/other"}, false);
  }

  BoxedVector<std::string> original = paths;
  BoxedVector<std::string> copy = original;
  // Editing and growing the copy must leave the original as it was.
  copy[0] = "/changed";
  copy.push_back("/d");
  EXPECT_EQ(original, paths);
  BoxedVector<std::string> moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.size(), 3u);
}

TEST(InternedString, OneHandlePerStringFromEveryThreadAndReferencesStay) {
  const InternedString first = "first-app";
  // The address is taken before the other threads grow the pool, and is checked against
  // afterwards.
  const std::string* address = &*first;
  constexpr int kThreads = 6;
  constexpr int kNames = 3000;
  std::vector<std::vector<InternedString>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &made] {
      // Each thread interns the same names in its own order, many of them new to the pool.
      for (int i = 0; i < kNames; ++i) {
        // Mixing the thread number into the index gives each thread its own order, so threads
        // reach the same names at different times; for example i = 1 gives app-1919 on thread 0
        // and app-838 on thread 1.
        made[t].push_back(InternedString("app-" + std::to_string((i * (t + 1) * 7919) % kNames)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kNames; ++i) {
      const std::string name = "app-" + std::to_string((i * (t + 1) * 7919) % kNames);
      ASSERT_EQ(*made[t][i], name);
      // A handle made later for the same name must compare equal to the one made on the thread.
      ASSERT_TRUE(made[t][i] == InternedString(name));
    }
  }
  // The pool grew many times over; what was read before still stands.
  EXPECT_EQ(&*first, address);
  EXPECT_EQ(*address, "first-app");
}

TEST(CompactOptional, BindsAsNullWhenNone) {
  auto db = Connection::open_memory();
  ASSERT_TRUE(db);
  // Binds the value as a parameter and asks SQLite whether it arrived as NULL.
  const auto is_null = [&](const auto& value) { return db->query_int("SELECT ?1 IS NULL", value).value(); };
  EXPECT_EQ(is_null(OptionalInt64()), 1);
  EXPECT_EQ(is_null(OptionalInt64(7)), 0);
  EXPECT_EQ(db->query_int("SELECT ?1", OptionalInt64(-7)).value(), -7);
  EXPECT_EQ(is_null(InternedString()), 1);
  // An empty string that is set binds as a value, not as NULL.
  EXPECT_EQ(is_null(InternedString("")), 0);
}
