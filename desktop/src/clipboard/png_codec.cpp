/*
 * Converts between PNG bytes and PixelPicture RGBA8 buffers through libspng, and builds thumbnails
 * from PNGs. decode_png_rgba checks the frame size from the header before allocating anything,
 * then has the decoder write RGBA8 directly. encode_png_rgba writes RGBA8 with fixed options, so
 * the same pixels give the same bytes. make_thumbnail decodes, box-averages the pixels down to at
 * most kThumbnailSide on the longer side, and re-encodes with encode_png_rgba.
 */
#include "clipboard/png_codec.hpp"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace kelo::desktop {

namespace {

// Frees each spng context however a function returns, including on every early nullopt.
struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// The encoder's output buffer belongs to the caller once taken, and is released with std::free.
struct BufferFree {
  void operator()(void* p) const { std::free(p); }
};

// Memory the decoder may spend on ancillary chunks (text, profiles, ...).
constexpr std::size_t kAncillaryChunkBytes = 8 * 1024 * 1024;
// Both limits are passed to spng_set_chunk_limits before the buffer is given, so an oversized text
// or profile chunk fails the decode instead of using up memory.
constexpr std::size_t kAncillaryCacheBytes = 16 * 1024 * 1024;

// Samples per pixel of the decoder's 8-bit form of this header.
std::uint64_t normalised_samples(const spng_ihdr& ihdr, bool has_trns) {
  // Counts one sample per channel and ignores bit depth. For example, grey with a tRNS chunk
  // becomes grey plus alpha (2), and a palette with tRNS expands to RGBA (4).
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return has_trns ? 2 : 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_INDEXED: return has_trns ? 4 : 3;
    default: return 4;
  }
}

}  // namespace

// False for input shorter than the 8-byte signature.
bool starts_with_png_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

std::optional<PixelPicture> decode_png_rgba(std::span<const std::uint8_t> png) {
  Context ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  if (spng_set_chunk_limits(ctx.get(), kAncillaryChunkBytes, kAncillaryCacheBytes) != 0) return std::nullopt;
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  spng_trns trns{};
  // Whether a transparency chunk is present changes the sample count of the size check below.
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;

  const std::uint64_t frame_bytes =
      std::uint64_t{ihdr.width} * normalised_samples(ihdr, has_trns) * std::uint64_t{ihdr.height};
  // The result is always RGBA8: a small grey picture of a huge size must
  // not allocate four bytes for each of its pixels either.
  const std::uint64_t rgba_bytes = std::uint64_t{ihdr.width} * std::uint64_t{ihdr.height} * 4;
  // Both products are 64-bit, so they cannot overflow. A 10000×10000 grey picture needs
  // 100,000,000 bytes in the decoder's form but 400,000,000 as RGBA and is refused.
  if (frame_bytes > kMaxDecodedFrameBytes || rgba_bytes > kMaxDecodedFrameBytes) return std::nullopt;

  std::size_t size = 0;
  // Asks the decoder for the buffer size rather than computing it, so the buffer always matches
  // what spng_decode_image expects.
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
  PixelPicture picture;
  picture.width = ihdr.width;
  picture.height = ihdr.height;
  picture.rgba.resize(size);
  if (spng_decode_image(ctx.get(), picture.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
    return std::nullopt;
  }
  return picture;
}

std::optional<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba) {
  // The 64-bit product makes a wrong-sized span fail here rather than inside the encoder.
  if (width == 0 || height == 0) return std::nullopt;
  if (rgba.size() != std::uint64_t{width} * height * 4) return std::nullopt;
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::nullopt;
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  ihdr.compression_method = 0;
  ihdr.filter_method = 0;
  ihdr.interlace_method = SPNG_INTERLACE_NONE;
  // Fixed compression level and filter choice are what make the output bytes depend only on the
  // pixels.
  if (spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0 ||
      spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6) != 0 ||
      spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL) != 0 ||
      spng_set_ihdr(ctx.get(), &ihdr) != 0) {
    return std::nullopt;
  }
  if (spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
    return std::nullopt;
  }
  std::size_t length = 0;
  int error = 0;
  // The error is checked as well as null, and the buffer is freed on either path.
  std::unique_ptr<void, BufferFree> buffer(spng_get_png_buffer(ctx.get(), &length, &error));
  if (!buffer || error != 0) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::optional<std::vector<std::uint8_t>> make_thumbnail(std::span<const std::uint8_t> png) {
  auto source = decode_png_rgba(png);
  if (!source) return std::nullopt;
  const std::uint64_t w = source->width;
  const std::uint64_t h = source->height;
  const std::uint64_t longest = std::max(w, h);
  // A picture already small enough is re-encoded rather than returned as given, so its bytes match
  // encode_png_rgba's form.
  if (longest <= kThumbnailSide) return encode_png_rgba(source->width, source->height, source->rgba);

  // Scales both sides by the same ratio and floors at 1. For 200×100, tw=64 and th=32. For 1000×3,
  // th=3·64/1000=0 becomes 1.
  const std::uint64_t tw = std::max<std::uint64_t>(w * kThumbnailSide / longest, 1);
  const std::uint64_t th = std::max<std::uint64_t>(h * kThumbnailSide / longest, 1);
  // Five counters per cell: the four channel sums and the pixel count.
  std::vector<std::array<std::uint64_t, 5>> cells(tw * th, {0, 0, 0, 0, 0});
  // Because tw ≤ w, x·tw/w reaches every cell column, and likewise for rows, so each cell has at
  // least one pixel. For w=200, tw=64, x=199 maps to 63.
  std::vector<std::uint64_t> cell_x(w);
  for (std::uint64_t x = 0; x < w; ++x) cell_x[x] = x * tw / w;
  for (std::uint64_t y = 0; y < h; ++y) {
    const std::uint64_t row = y * th / h;
    const std::uint8_t* src = source->rgba.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, src += 4) {
      auto& cell = cells[row * tw + cell_x[x]];
      cell[0] += src[0];
      cell[1] += src[1];
      cell[2] += src[2];
      cell[3] += src[3];
      cell[4] += 1;
    }
  }
  std::vector<std::uint8_t> out(tw * th * 4);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto& cell = cells[i];
    for (std::size_t c = 0; c < 4; ++c) {
      // The count in cell[4] is never zero here, and an average of bytes cannot exceed 255; the
      // min only bounds the cast.
      out[i * 4 + c] = static_cast<std::uint8_t>(std::min<std::uint64_t>(cell[c] / cell[4], 255));
    }
  }
  return encode_png_rgba(static_cast<std::uint32_t>(tw), static_cast<std::uint32_t>(th), out);
}

}  // namespace kelo::desktop
