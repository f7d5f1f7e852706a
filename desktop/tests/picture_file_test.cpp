// Paths of copied files and the single-picture-file rule.
#include "clipboard/picture_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "clipboard/png_codec.hpp"
#include "temp_folder.hpp"

using namespace kelo::desktop;
namespace fs = std::filesystem;
using ByteList = std::vector<std::uint8_t>;

// Each case is checked on its own and prints its path on failure. Accepted are drive-letter paths
// with a separator and rooted paths. Refused are drive-relative, relative, empty, UNC and
// double-slash paths, paths with "." or ".." parts, and paths starting with net or Network in
// either case. "/netx" is accepted, which shows that only a whole first component is matched.
TEST(LocalAbsolutePath, DrivePathsAndRootedPathsOnly) {
  struct Case {
    const char* path;
    bool want;
  };
  for (const Case c : {Case{"C:\\a\\b", true}, {"c:/a", true}, {"C:", false}, {"C:a", false}, {"C:\\a\\..\\b", false},
                       {"C:\\a\\.\\b", false}, {"/Users/a", true}, {"/", true}, {"/Network/x", false},
                       {"/NET", false}, {"/net/x", false}, {"/netx", true}, {"//host/x", false}, {"/\\host", false},
                       {"\\\\host\\x", false}, {"a/b", false}, {"", false}, {"1:\\a", false}, {"/a/..", false},
                       {"/home/u/x.png", true}}) {
    EXPECT_EQ(is_local_absolute_path(c.path), c.want) << c.path;
  }
}

// The extension is the text after the last dot of the final path part, compared without case. A
// name that is only a dot plus extension (".png") has none, and a picture extension on an earlier
// folder ("/a.png/b") does not count.
TEST(PictureExtension, OnlyTheListedOnesInAnyCase) {
  struct Case {
    const char* path;
    bool want;
  };
  for (const Case c : {Case{"C:\\pics\\x.PNG", true}, {"/a/b.jpeg", true}, {"/a/b.WebP", true}, {"/a/b.tiff", true},
                       {"/a/b.txt", false}, {"/a/.png", false}, {"/a/png", false}, {"/a.png/b", false},
                       {"/a/b.png.txt", false}, {"/a/b.txt.png", true}, {"C:\\x\\y.heic", true}}) {
    EXPECT_EQ(has_picture_extension(c.path), c.want) << c.path;
  }
}

// Each test gets its own temporary folder and a real 1×1 PNG to write under different names.
class SinglePictureFile : public testing::Test {
 protected:
  void SetUp() override {
    // An encoded PNG, so files that should be accepted begin with a genuine PNG signature.
    png_ = *encode_png_rgba(1, 1, ByteList{1, 2, 3, 4});
  }

  std::string write(const std::string& name, const ByteList& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  kelo::test::TempFolder temp_;
  // Built after temp_ because members are initialised in declaration order; swapping the two
  // declarations would read a folder not yet made.
  fs::path dir_ = temp_.path();
  ByteList png_;
};

TEST_F(SinglePictureFile, TakesPngContentsOfALocalPictureFile) {
  // The upper-case ".PNG" is accepted and the result is the file's exact bytes.
  EXPECT_EQ(read_single_picture_file(write("x.PNG", png_)), png_);
  // Links are followed.
  fs::create_symlink(dir_ / "x.PNG", dir_ / "link.png");
  EXPECT_EQ(read_single_picture_file((dir_ / "link.png").string()), png_);
  // A picture extension with JPEG contents, or a PNG under another extension, is not used.
  EXPECT_FALSE(read_single_picture_file(write("photo.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'})));
  EXPECT_FALSE(read_single_picture_file(write("x.txt", png_)));
  // Seven bytes cut the eight-byte PNG signature short, so the contents are refused despite the
  // .png name.
  EXPECT_FALSE(read_single_picture_file(write("short.png", ByteList(png_.begin(), png_.begin() + 7))));
  EXPECT_FALSE(read_single_picture_file((dir_ / "missing.png").string()));
  EXPECT_FALSE(read_single_picture_file("relative/x.png"));
  fs::create_directory(dir_ / "folder.png");
  EXPECT_FALSE(read_single_picture_file((dir_ / "folder.png").string()));
}

TEST_F(SinglePictureFile, NeverBlocksOnAFifoOrDevice) {
  const fs::path fifo = dir_ / "pipe.png";
  // If the reader waited for a writer on this FIFO, the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Refused without waiting for a writer (the open itself never blocks either).
  EXPECT_FALSE(read_single_picture_file(fifo.string()));
  // A device that never ends, reached through a link with a picture extension, is refused rather
  // than read.
  fs::create_symlink("/dev/zero", dir_ / "zero.png");
  EXPECT_FALSE(read_single_picture_file((dir_ / "zero.png").string()));
}

TEST_F(SinglePictureFile, SizeLimitIsSixtyFourMebibytes) {
  // Sparse files: a PNG signature followed by zeros up to the size.
  const std::string limit = write("limit.png", png_);
  // resize_file pads with zeros without writing blocks, so these large files cost little disk.
  // Exactly kMaxPictureFileBytes is accepted; one byte more is refused.
  fs::resize_file(limit, kMaxPictureFileBytes);
  EXPECT_EQ(read_single_picture_file(limit)->size(), kMaxPictureFileBytes);
  const std::string over = write("over.png", png_);
  fs::resize_file(over, kMaxPictureFileBytes + 1);
  EXPECT_FALSE(read_single_picture_file(over));
}
