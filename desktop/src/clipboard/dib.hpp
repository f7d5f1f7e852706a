#pragma once
// Device-independent bitmaps as the clipboard carries them (CF_DIB: a
// BITMAPINFOHEADER or a larger header beginning with it, then the pixels).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "clipboard/pixels.hpp"

namespace kelo::desktop {

// Uncompressed 24-bit and 32-bit bitmaps (32-bit also with bit-field masks,
// read in the plain byte order) become RGBA pixels; every other form, and
// any header whose sizes do not fit the block, gives nothing. A bitmap
// whose alpha bytes are all 0 becomes opaque.
std::optional<PixelPicture> convert_dib(std::span<const std::uint8_t> block);

// A 32-bit bottom-up bitmap (40-byte header, B G R A pixels, the alpha as
// given) of RGBA pixels; nothing when a side does not fit a signed 32-bit
// number, width × 4 × height does not fit 32 bits, or the pixel bytes do
// not match the sides.
std::optional<std::vector<std::uint8_t>> build_dib(const PixelPicture& picture);

}  // namespace kelo::desktop
