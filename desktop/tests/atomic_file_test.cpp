/*
 * Tests the atomic file writer. partial_path names a sibling file by replacing the last extension
 * with "partial", or by appending ".partial" when there is none. write_atomic writes into that
 * sibling and then puts it in the target's place. The tests check that the whole file is replaced
 * with mode 0600, that an empty write leaves an empty file, and that a leftover sibling is removed
 * first. They also check that a link at the sibling path is not written through, and that failures
 * keep the target and leave no sibling.
 */
#include "base/atomic_file.hpp"

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace kelo::desktop {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

// Only the last extension is replaced; a name whose only dot leads it, like .profile, counts as
// having none, and a dot in the folder name is ignored.
TEST(PartialPath, ReplacesTheExtensionOrAppendsOne) {
  const struct {
    const char* target;
    const char* partial;
  } cases[] = {
      {"/d/config.json", "/d/config.partial"},
      {"/d/history.key", "/d/history.partial"},
      {"/d/archive.tar.gz", "/d/archive.tar.partial"},
      {"/d/plain", "/d/plain.partial"},
      {"/d/.profile", "/d/.profile.partial"},
      {"/d.x/name", "/d.x/name.partial"},
  };
  for (const auto& c : cases) EXPECT_EQ(partial_path(c.target), c.partial) << c.target;
}

TEST(WriteAtomic, ReplacesTheWholeFileAndLeavesNothingBehind) {
  TempFolder dir;
  const auto target = dir / "config.json";
  write_file(target, std::string(10000, 'o'));
  ASSERT_TRUE(write_atomic(target, std::string_view("new")));
  EXPECT_EQ(read_file(target), "new");
  // The replaced file has mode 0600 whatever it was written over.
  EXPECT_EQ(test::mode_of(target), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "config.partial"));

  ASSERT_TRUE(write_atomic(target, std::string_view("")));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST(WriteAtomic, DeletesALeftoverSiblingFirst) {
  TempFolder dir;
  write_file(dir / "history.partial", "half of an old key");
  ASSERT_TRUE(write_atomic(dir / "history.key", std::string_view("key")));
  EXPECT_EQ(read_file(dir / "history.key"), "key");
  EXPECT_FALSE(std::filesystem::exists(dir / "history.partial"));
}

// The link at the sibling path is replaced, not written through, so its target keeps its contents.
TEST(WriteAtomic, DoesNotFollowALinkPlantedAtTheSibling) {
  TempFolder dir;
  write_file(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "config.partial");
  ASSERT_TRUE(write_atomic(dir / "config.json", std::string_view("{}")));
  EXPECT_EQ(read_file(dir / "victim"), "keep");
  EXPECT_EQ(read_file(dir / "config.json"), "{}");
}

TEST(WriteAtomic, FailuresKeepTheTargetAndRemoveTheSibling) {
  TempFolder dir;
  // No folder: the create step fails and nothing is made.
  auto missing = write_atomic(dir / "absent" / "config.json", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));

  // The rename fails: the target is a folder that is not empty.
  std::filesystem::create_directory(dir / "locked.json");
  write_file(dir / "locked.json" / "inside", "old");
  auto locked = write_atomic(dir / "locked.json", std::string_view("new"));
  ASSERT_FALSE(locked);
  EXPECT_EQ(read_file(dir / "locked.json" / "inside"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "locked.partial"));

  // A path without a file name is refused before anything is touched.
  EXPECT_FALSE(write_atomic(dir.path() / "", std::string_view("x")));
}

// WriteError::WriteZero converts to a std::error_code whose message is this fixed text.
TEST(WriteAtomic, WriteZeroHasTheFixedMessage) {
  EXPECT_EQ(std::error_code(WriteError::WriteZero).message(), "failed to write whole buffer");
}

}  // namespace
}  // namespace kelo::desktop
