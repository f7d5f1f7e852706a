// The byte formats of the clipboard: UTF-16 text, file lists and bitmaps.
#include <gtest/gtest.h>

#include <climits>

#include "clipboard/dib.hpp"
#include "clipboard/file_list.hpp"
#include "clipboard/utf16.hpp"

using namespace kelo::desktop;
using ByteList = std::vector<std::uint8_t>;

namespace {

// Builds little-endian UTF-16 bytes from code units, so decoder input can be written as units.
ByteList le16(std::initializer_list<char16_t> units) { return utf16le_bytes(std::vector<char16_t>(units)); }

// Writes v lowest byte first at offset at. It indexes rather than appends, so b must already hold
// at + 4 bytes.
void put32(ByteList& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Exactly one zero unit is appended. An embedded NUL stays as its own unit, an invalid byte
// becomes 0xFFFD, and a four-byte sequence becomes two units.
TEST(Utf16, ToWideNulEndsWithOneZeroUnit) {
  EXPECT_EQ(to_wide_nul("abc"), (std::vector<char16_t>{u'a', u'b', u'c', 0}));
  EXPECT_EQ(to_wide_nul(""), (std::vector<char16_t>{0}));
  EXPECT_EQ(to_wide_nul("\xF0\x9F\x98\x80"), (std::vector<char16_t>{0xD83D, 0xDE00, 0}));
  EXPECT_EQ(to_wide_nul(std::string_view("a\0b", 3)), (std::vector<char16_t>{u'a', 0, u'b', 0}));
  EXPECT_EQ(to_wide_nul("\xFF"), (std::vector<char16_t>{0xFFFD, 0}));
}

TEST(Utf16, DecodingStopsAtZeroAndReplacesLoneSurrogates) {
  EXPECT_EQ(utf16le_to_utf8(le16({u'a', u'b', 0, u'c', u'd'}), true), "ab");
  // With false, the zero unit and everything after it are kept, so four units give four bytes.
  EXPECT_EQ(utf16le_to_utf8(le16({u'a', u'b', 0, u'c'}), false), std::string("ab\0c", 4));
  EXPECT_EQ(utf16le_to_utf8(le16({0xD83D, 0xDE00}), true), "\xF0\x9F\x98\x80");
  // A high surrogate without a following low one, and a low one standing alone, each become the
  // replacement sequence EF BF BD.
  EXPECT_EQ(utf16le_to_utf8(le16({0xD83D, u'x', 0xDE00}), true), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  EXPECT_EQ(utf16le_to_utf8(le16({u'x', 0xD800}), true), "x\xEF\xBF\xBD");
  ByteList odd = le16({u'h', u'i'});
  // The odd trailing byte cannot form a unit and is dropped.
  odd.push_back('!');
  EXPECT_EQ(utf16le_to_utf8(odd, true), "hi");
  EXPECT_EQ(utf16le_to_utf8(ByteList{}, true), "");
}

TEST(DropFiles, BuildsTheWideBlock) {
  const ByteList one = build_dropfiles({"C:\\a"});
  // The 20-byte header holds the name offset 20 in its first four bytes and the wide flag 1 at
  // byte 16. "C:\a" takes four units plus its zero (10 bytes), and the list's final zero unit adds
  // 2: 20 + 10 + 2 = 32.
  ASSERT_EQ(one.size(), 32u);
  EXPECT_EQ(ByteList(one.begin(), one.begin() + 20),
            (ByteList{20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(ByteList(one.begin() + 20, one.end()), (ByteList{'C', 0, ':', 0, '\\', 0, 'a', 0, 0, 0, 0, 0}));
  // An empty list is the header plus the final zero unit: 20 + 2 = 22.
  EXPECT_EQ(build_dropfiles({}).size(), 22u);
  const std::vector<std::string> paths = {"C:\\a.txt", "/home/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.png"};
  EXPECT_EQ(read_dropfiles(build_dropfiles(paths)), paths);
  EXPECT_TRUE(read_dropfiles(build_dropfiles({})).empty());
}

TEST(DropFiles, ReadsWideAndNarrowNamesAndRefusesBadHeaders) {
  // Builds a header with the given name offset and wide flag. The names always start at byte 20
  // whatever names_at says, which lets the cases point the offset elsewhere.
  auto block = [](std::uint32_t names_at, std::uint32_t wide, const ByteList& names) {
    ByteList b(20 + names.size(), 0);
    std::copy(names.begin(), names.end(), b.begin() + 20);
    put32(b, 0, names_at);
    put32(b, 16, wide);
    return b;
  };
  // Two names, each ending in a zero unit, then the zero unit that ends the list.
  const ByteList wide_names = le16({u'C', u':', u'\\', u'a', 0, u'C', u':', u'\\', u'b', 0, 0});
  struct Case {
    const char* name;
    ByteList block;
    std::vector<std::string> want;
  };
  // Reading starts at the offset named in the header, not at byte 20, so offset 24 skips four
  // filler bytes. A list cut before its final zero still yields its names, and an empty name ends
  // the list. These give no names: offset 23 in a 23-byte block, offsets inside the 20-byte header
  // or at zero, an offset past the end, and a block under 20 bytes.
  const Case cases[] = {
      {"wide", block(20, 1, wide_names), {"C:\\a", "C:\\b"}},
      {"narrow with invalid UTF-8", block(20, 0, {'x', 0xFF, 'y', 0, 0}), {"x\xEF\xBF\xBDy"}},
      {"names further on", block(24, 1, [&] { ByteList n = {9, 9, 9, 9}; n.insert(n.end(), wide_names.begin(), wide_names.end()); return n; }()), {"C:\\a", "C:\\b"}},
      {"no final terminator", block(20, 0, {'a', 0, 'b'}), {"a", "b"}},
      {"empty first name", block(20, 0, {0, 'a', 0}), {}},
      {"offset at the end", block(23, 0, {'a', 'b', 'c'}), {}},
      // A name offset inside the header would read pt.x, fNC, ... as names.
      {"offset inside the header", block(4, 0, {'a', 0, 0}), {}},
      {"offset zero", block(0, 0, {'a', 0, 0}), {}},
      {"offset past the end", block(0xFFFFFFFF, 1, wide_names), {}},
      {"short header", ByteList(19, 0), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_dropfiles(c.block), c.want);
  }
}

namespace {

// The bitmap header fields the cases vary; the defaults describe one 32-bit pixel with compression
// 0.
struct DibLayout {
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bit_count = 32;
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
};

// A header followed by `extra` bytes (masks, colour table, pixels).
ByteList dib(const DibLayout& s, const ByteList& extra) {
  // The buffer holds header_size bytes clamped to 40..124, while the size field keeps the stated
  // value. So 39 still writes 40 bytes and 0xFFFFFFFF writes 124.
  ByteList b(std::max<std::uint32_t>(std::min<std::uint32_t>(s.header_size, 124), 40), 0);
  put32(b, 0, s.header_size);
  put32(b, 4, static_cast<std::uint32_t>(s.width));
  put32(b, 8, static_cast<std::uint32_t>(s.height));
  // Offsets follow the standard bitmap info header: planes 1 at 12, bit count at 14, compression
  // at 16, colours used at 32.
  b[12] = 1;
  b[14] = static_cast<std::uint8_t>(s.bit_count);
  b[15] = static_cast<std::uint8_t>(s.bit_count >> 8);
  put32(b, 16, s.compression);
  put32(b, 32, s.colours_used);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// A failed conversion counts as a test failure and returns an empty list, so the comparison also
// fails instead of reading an empty optional.
ByteList rgba_of(const ByteList& block) {
  auto picture = convert_dib(block);
  EXPECT_TRUE(picture);
  return picture ? picture->rgba : ByteList{};
}

}  // namespace

// Other traces: for 24 bits at width 1, a pixel takes three bytes padded to four per row, so the
// zero after each pixel is skipped. A colour table of 2 entries takes 2 × 4 = 8 bytes of 9s before
// the pixel.
TEST(ConvertDib, AcceptedFormsBecomeTopDownRgba) {
  // 32-bit bottom-up, alpha all 0: rows flip and every pixel turns opaque.
  auto p = convert_dib(dib({.width = 1, .height = 2}, {1, 2, 3, 0, 4, 5, 6, 0}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 1u);
  EXPECT_EQ(p->height, 2u);
  // Stored bytes are blue, green, red, alpha. The top row's 4, 5, 6 therefore comes out first as
  // 6, 5, 4, and the zero alphas become 255.
  EXPECT_EQ(p->rgba, (ByteList{6, 5, 4, 255, 3, 2, 1, 255}));
  // One non-zero alpha byte keeps every alpha value.
  EXPECT_EQ(rgba_of(dib({.width = 2, .height = -1}, {1, 2, 3, 0, 4, 5, 6, 9})), (ByteList{3, 2, 1, 0, 6, 5, 4, 9}));
  // 24-bit rows are padded to four bytes; top-down keeps the order.
  EXPECT_EQ(rgba_of(dib({.width = 1, .height = -2, .bit_count = 24}, {1, 2, 3, 0, 4, 5, 6, 0})),
            (ByteList{3, 2, 1, 255, 6, 5, 4, 255}));
  // Bit-field masks follow a 40-byte header; a V5 header (124) holds them.
  EXPECT_EQ(rgba_of(dib({.compression = 3}, {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 1, 2, 3, 4})),
            (ByteList{3, 2, 1, 4}));
  // With a 124-byte header no mask bytes follow, so the pixel starts right after the header.
  EXPECT_EQ(rgba_of(dib({.header_size = 124, .compression = 3}, {1, 2, 3, 4})), (ByteList{3, 2, 1, 4}));
  // A colour table of biClrUsed entries comes before the pixels.
  EXPECT_EQ(rgba_of(dib({.colours_used = 2}, {9, 9, 9, 9, 9, 9, 9, 9, 1, 2, 3, 4})), (ByteList{3, 2, 1, 4}));
}

TEST(ConvertDib, RefusesOtherFormsAndBadArithmetic) {
  const ByteList pixel = {1, 2, 3, 4};
  struct Case {
    const char* name;
    ByteList block;
  };
  // The arithmetic cases: 0x40000000 colours × 4 bytes is 2^32, which wraps to 0 in 32 bits. 8000
  // × 5000 is exactly 40 000 000 pixels, within the limit, but it needs far more than four bytes.
  // 1 × 2 at 32 bits needs 8 bytes, not 7.
  const Case cases[] = {
      {"16-bit", dib({.bit_count = 16}, pixel)},
      {"run-length encoded", dib({.bit_count = 24, .compression = 1}, pixel)},
      {"24-bit bit fields", dib({.bit_count = 24, .compression = 3}, pixel)},
      {"header below 40", dib({.header_size = 39}, pixel)},
      {"width 0", dib({.width = 0}, pixel)},
      {"negative width", dib({.width = -1}, pixel)},
      {"height 0", dib({.height = 0}, pixel)},
      {"one byte short", dib({.width = 1, .height = 2}, {1, 2, 3, 4, 5, 6, 7})},
      {"fewer than 36 bytes", ByteList(35, 0)},
      {"height INT32_MIN", dib({.height = INT32_MIN}, pixel)},
      {"width INT32_MAX", dib({.width = INT32_MAX}, pixel)},
      {"huge header size", dib({.header_size = 0xFFFFFFFF}, pixel)},
      {"huge colour count", dib({.colours_used = 0xFFFFFFFF}, pixel)},
      {"colour count wrapping 32 bits", dib({.colours_used = 0x40000000}, pixel)},
      {"more than 40 000 000 pixels", dib({.width = 40'000'001, .height = 1}, pixel)},
      {"exactly at the pixel limit but no data", dib({.width = 8000, .height = 5000}, pixel)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(convert_dib(c.block));
  }
}
