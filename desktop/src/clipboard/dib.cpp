/*
 * Converts between clipboard DIB blocks and RGBA pixel pictures. convert_dib checks the header's
 * bit depth, compression and sizes against the block in 64 bits. It then reads rows bottom-up or
 * top-down into RGBA with R and B swapped. build_dib writes a 40-byte header and bottom-up BGRA
 * rows.
 */
#include "clipboard/dib.hpp"

#include <algorithm>

namespace kelo::desktop {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kInfoHeaderBytes = 40;
// The header fields read here end with biClrUsed at byte 36.
constexpr std::size_t kFieldsNeeded = 36;  // up to and including biClrUsed

// Reads a little-endian 32-bit number, the byte order of DIB headers.
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> build_dib(const PixelPicture& picture) {
  constexpr std::uint64_t kMaxSide = 0x7FFFFFFF;
  const std::uint64_t w = picture.width;
  const std::uint64_t h = picture.height;
  // The sides must fit a signed 32-bit header field, and the image bytes must fit the 32-bit size
  // field.
  if (w > kMaxSide || h > kMaxSide) return std::nullopt;
  const std::uint64_t image_size = w * 4 * h;  // both below 2^31: no overflow in 64 bits
  if (image_size > 0xFFFFFFFFu || picture.rgba.size() != image_size) return std::nullopt;
  std::vector<std::uint8_t> out(kInfoHeaderBytes + image_size, 0);
  put_u32(out, 0, kInfoHeaderBytes);
  put_u32(out, 4, static_cast<std::uint32_t>(w));
  put_u32(out, 8, static_cast<std::uint32_t>(h));  // positive: rows run bottom-up
  out[12] = 1;                                      // planes
  out[14] = 32;                                     // bits per pixel
  put_u32(out, 16, kBiRgb);
  put_u32(out, 20, static_cast<std::uint32_t>(image_size));
  const std::size_t row = static_cast<std::size_t>(w) * 4;
  for (std::size_t y = 0; y < h; ++y) {
    // Source rows are taken in reverse for the bottom-up layout; with h = 2, output row 0 takes
    // source row 1.
    const std::uint8_t* src = picture.rgba.data() + (static_cast<std::size_t>(h) - 1 - y) * row;
    std::uint8_t* dst = out.data() + kInfoHeaderBytes + y * row;
    for (std::size_t x = 0; x < row; x += 4) {
      // Swaps R and B: RGBA in, BGRA out, alpha unchanged.
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
      dst[x + 3] = src[x + 3];
    }
  }
  return out;
}

std::optional<PixelPicture> convert_dib(std::span<const std::uint8_t> block) {
  if (block.size() < kFieldsNeeded) return std::nullopt;
  const std::uint32_t header_size = get_u32(block, 0);
  const auto width = static_cast<std::int32_t>(get_u32(block, 4));
  const auto height = static_cast<std::int32_t>(get_u32(block, 8));
  // The 16-bit bit count at bytes 14 and 15, little-endian.
  const auto bit_count = static_cast<std::uint16_t>(block[14] | block[15] << 8);
  const std::uint32_t compression = get_u32(block, 16);
  const std::uint32_t colours_used = get_u32(block, 32);

  std::uint64_t bytes_per_pixel = 0;
  if (bit_count == 24 && compression == kBiRgb) {
    bytes_per_pixel = 3;
  } else if (bit_count == 32 && (compression == kBiRgb || compression == kBiBitfields)) {
    bytes_per_pixel = 4;
  } else {
    return std::nullopt;
  }
  // A negative height marks a top-down bitmap; a width below 1 or a zero height is refused.
  if (header_size < kInfoHeaderBytes || width < 1 || height == 0) return std::nullopt;

  // 64-bit arithmetic throughout: |INT32_MIN|, a 4 GiB header size and a
  // 4-billion colour count all fit, and none can wrap the bounds check.
  const std::uint64_t columns = static_cast<std::uint64_t>(width);
  // Negated in 64 bits because negating INT32_MIN in 32 bits would overflow.
  const std::uint64_t rows = height < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(height))
                                        : static_cast<std::uint64_t>(height);
  if (rows * columns > kMaxPicturePixels) return std::nullopt;
  // Rows are padded to 4 bytes: 3 pixels at 24 bits take 9 bytes, so the stride is 12.
  const std::uint64_t stride = (bytes_per_pixel * columns + 3) / 4 * 4;
  std::uint64_t offset = header_size;
  // Only a bare 40-byte header is followed by the three masks; larger headers hold them inside.
  if (header_size == kInfoHeaderBytes && compression == kBiBitfields) offset += 12;  // three masks
  offset += static_cast<std::uint64_t>(colours_used) * 4;
  // The offset is checked first so that block.size() - offset cannot wrap.
  if (offset > block.size() || rows * stride > block.size() - offset) return std::nullopt;

  PixelPicture picture;
  picture.width = static_cast<std::uint32_t>(columns);
  picture.height = static_cast<std::uint32_t>(rows);
  picture.rgba.resize(rows * columns * 4);
  bool any_alpha = false;
  for (std::uint64_t y = 0; y < rows; ++y) {
    // A positive height stores the bottom row first, so output row y reads stored row rows - 1 -
    // y.
    const std::uint64_t stored_row = height > 0 ? rows - 1 - y : y;
    const std::uint8_t* src = block.data() + offset + stored_row * stride;
    std::uint8_t* dst = picture.rgba.data() + y * columns * 4;
    for (std::uint64_t x = 0; x < columns; ++x, src += bytes_per_pixel, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      // 24-bit pixels carry no alpha and become opaque.
      dst[3] = bytes_per_pixel == 4 ? src[3] : 0xFF;
      any_alpha = any_alpha || dst[3] != 0;
    }
  }
  // A bitmap whose alpha bytes are all 0 would come out fully transparent, so every pixel is made
  // opaque instead.
  if (!any_alpha) {
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 0xFF;
  }
  return picture;
}

}  // namespace kelo::desktop
