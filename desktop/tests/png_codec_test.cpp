#include "clipboard/png_codec.hpp"

#include <gtest/gtest.h>

#include "png_fixture.hpp"

using namespace kelo::desktop;
using kelo::test::ByteList;
using kelo::test::make_png;
using kelo::test::png_layout;
using kelo::test::PngLayout;

namespace {

// A w × h RGBA picture whose pixel (x, y) is (x, y, x + y, 255), each mod 256.
ByteList gradient(std::uint32_t w, std::uint32_t h) {
  ByteList rgba;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                               static_cast<std::uint8_t>(x + y), 255});
    }
  }
  return rgba;
}

ByteList encoded(std::uint32_t w, std::uint32_t h, const ByteList& rgba) {
  auto png = encode_png_rgba(w, h, rgba);
  EXPECT_TRUE(png);
  return png.value_or(ByteList{});
}

PixelPicture decoded(const ByteList& png) {
  auto picture = decode_png_rgba(png);
  EXPECT_TRUE(picture);
  return picture.value_or(PixelPicture{});
}

}  // namespace

TEST(DecodePng, NormalisesEveryFormToEightBitRgba) {
  struct Case {
    const char* name;
    PngLayout layout;
    ByteList want;
  };
  const Case cases[] = {
      // 16-bit samples keep their high byte (0x12FF gives 0x12, not a rounded 0x13).
      {"grey16", png_layout(2, 1, 16, 0, {0, 0x12, 0xFF, 0xAB, 0x01}), {0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}},
      {"rgba16",
       png_layout(1, 1, 16, 6, {0, 0x10, 0xFF, 0x20, 0x80, 0x30, 0x01, 0x40, 0xFF}),
       {0x10, 0x20, 0x30, 0x40}},
      // Low bit depths scale to the full range.
      {"grey1", png_layout(2, 1, 1, 0, {0, 0b0100'0000}), {0, 0, 0, 255, 255, 255, 255, 255}},
      {"grey2", png_layout(2, 1, 2, 0, {0, 0b0111'0000}), {85, 85, 85, 255, 255, 255, 255, 255}},
      {"grey4", png_layout(2, 1, 4, 0, {0, 0x1F}), {17, 17, 17, 255, 255, 255, 255, 255}},
      {"grey-alpha", png_layout(1, 1, 8, 4, {0, 7, 9}), {7, 7, 7, 9}},
      {"rgb", png_layout(1, 1, 8, 2, {0, 1, 2, 3}), {1, 2, 3, 255}},
      // Transparency chunks become alpha.
      {"grey-trns", png_layout(2, 1, 8, 0, {0, 5, 6}, {}, {0, 5}), {5, 5, 5, 0, 6, 6, 6, 255}},
      {"rgb-trns", png_layout(2, 1, 8, 2, {0, 1, 2, 3, 1, 2, 4}, {}, {0, 1, 0, 2, 0, 3}), {1, 2, 3, 0, 1, 2, 4, 255}},
      {"palette-trns",
       png_layout(3, 1, 8, 3, {0, 0, 1, 2}, {10, 11, 12, 20, 21, 22, 30, 31, 32}, {0, 128}),
       {10, 11, 12, 0, 20, 21, 22, 128, 30, 31, 32, 255}},
      {"palette", png_layout(1, 1, 8, 3, {0, 0}, {10, 11, 12}), {10, 11, 12, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixelPicture picture = decoded(make_png(c.layout));
    EXPECT_EQ(picture.width, c.layout.width);
    EXPECT_EQ(picture.height, c.layout.height);
    EXPECT_EQ(picture.rgba, c.want);
  }
}

TEST(DecodePng, RefusesWhatIsNotAWholePng) {
  const ByteList good = make_png(png_layout(1, 1, 8, 6, {0, 1, 2, 3, 4}));
  ByteList truncated(good.begin(), good.end() - 20);
  ByteList damaged = good;
  damaged[damaged.size() - 20] ^= 0xFF;  // inside IDAT: the CRC no longer fits
  EXPECT_FALSE(decode_png_rgba(ByteList{}));
  EXPECT_FALSE(decode_png_rgba(ByteList{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}));
  EXPECT_FALSE(decode_png_rgba(truncated));
  EXPECT_FALSE(decode_png_rgba(damaged));
  EXPECT_FALSE(make_thumbnail(truncated));
  // A header whose 8-bit frame would pass 160 000 000 bytes is refused before
  // any pixel is decoded: 12 650 × 12 650 greyscale is 160 022 500 bytes.
  EXPECT_FALSE(decode_png_rgba(make_png(png_layout(12650, 12650, 8, 0, {0}))));
  EXPECT_FALSE(make_thumbnail(make_png(png_layout(12650, 12650, 8, 0, {0}))));
}

TEST(DecodePng, BoundsTheRgbaResultNotOnlyTheSamples) {
  // A whole, valid 1-bit grey picture of 7000 × 7000: 49 MB in the decoder's
  // 8-bit form, 196 MB as RGBA. It is refused, not decoded into four bytes
  // per pixel.
  constexpr std::uint32_t kSide = 7000;
  const ByteList rows((kSide / 8 + 1) * std::size_t{kSide}, 0);
  const ByteList png = make_png(png_layout(kSide, kSide, 1, 0, rows));
  EXPECT_FALSE(decode_png_rgba(png));
  EXPECT_FALSE(make_thumbnail(png));
}

TEST(EncodePng, IsDeterministicWithOnlyTheThreeChunks) {
  const ByteList rgba = gradient(37, 23);
  const ByteList first = encoded(37, 23, rgba);
  const ByteList second = encoded(37, 23, rgba);
  EXPECT_EQ(first, second);
  const auto types = kelo::test::chunk_types(first);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
  // IHDR: depth 8, colour type 6, methods 0, no interlacing.
  EXPECT_EQ(ByteList(first.begin() + 24, first.begin() + 29), (ByteList{8, 6, 0, 0, 0}));
  const PixelPicture back = decoded(first);
  EXPECT_EQ(back.rgba, rgba);
}

TEST(EncodePng, RefusesSizesThatDoNotFitTheBuffer) {
  const ByteList rgba = gradient(3, 2);
  EXPECT_FALSE(encode_png_rgba(3, 2, ByteList(rgba.begin(), rgba.end() - 1)));
  EXPECT_FALSE(encode_png_rgba(0, 2, ByteList{}));
  EXPECT_FALSE(encode_png_rgba(3, 0, ByteList{}));
  EXPECT_FALSE(encode_png_rgba(0x40000000, 0x40000000, rgba));  // w × h × 4 wraps 32 bits
}

TEST(Thumbnail, SizesFollowTheLongerSide) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  for (const Case c : {Case{200, 100, 64, 32}, Case{100, 200, 32, 64}, Case{1000, 3, 64, 1}, Case{3, 1000, 1, 64},
                       Case{65, 65, 64, 64}, Case{64, 10, 64, 10}, Case{1, 1, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto thumb = make_thumbnail(encoded(c.w, c.h, gradient(c.w, c.h)));
    ASSERT_TRUE(thumb);
    const PixelPicture picture = decoded(*thumb);
    EXPECT_EQ(picture.width, c.tw);
    EXPECT_EQ(picture.height, c.th);
  }
}

TEST(Thumbnail, AveragesBoxesWithTheFloor) {
  // 65 × 65: the first column and row of cells cover two source columns/rows.
  const PixelPicture t65 = decoded(*make_thumbnail(encoded(65, 65, gradient(65, 65))));
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return t65.rgba[(y * t65.width + x) * 4 + c]; };
  EXPECT_EQ(at(0, 0, 0), 0);  // floor((0 + 1) / 2)
  EXPECT_EQ(at(1, 0, 0), 2);
  EXPECT_EQ(at(63, 0, 0), 64);
  EXPECT_EQ(at(0, 1, 1), 2);
  EXPECT_EQ(at(5, 5, 3), 255);

  // Two pixels 10 and 11 in one cell give 10; transparent pixels count their colour.
  ByteList rgba;
  for (int x = 0; x < 128; ++x) {
    const std::uint8_t v = x % 2 ? 11 : 10;
    rgba.insert(rgba.end(), {v, 200, static_cast<std::uint8_t>(x % 2 ? 0 : 255), static_cast<std::uint8_t>(x % 2 ? 0 : 255)});
  }
  const PixelPicture t = decoded(*make_thumbnail(encoded(128, 1, rgba)));
  ASSERT_EQ(t.width, 64u);
  EXPECT_EQ((ByteList(t.rgba.begin(), t.rgba.begin() + 4)), (ByteList{10, 200, 127, 127}));
}

TEST(Thumbnail, SmallPicturesAreReencodedAsRgba) {
  // A 16-bit greyscale input at its own size comes back as an 8-bit RGBA PNG.
  const ByteList grey = make_png(png_layout(2, 1, 16, 0, {0, 0x12, 0xFF, 0xAB, 0x01}));
  auto thumb = make_thumbnail(grey);
  ASSERT_TRUE(thumb);
  EXPECT_NE(*thumb, grey);
  EXPECT_EQ((*thumb)[25], 6);  // colour type in IHDR
  EXPECT_EQ(decoded(*thumb).rgba, (ByteList{0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255}));
}
