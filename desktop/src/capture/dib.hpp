#pragma once
// Device-independent bitmaps as the clipboard carries them (CF_DIB: a
// BITMAPINFOHEADER or a larger header beginning with it, then the pixels).

#include <cstdint>
#include <optional>
#include <span>

#include "capture/pixels.hpp"

namespace kelo::desktop {

// Uncompressed 24-bit and 32-bit bitmaps (32-bit also with bit-field masks,
// read in the plain byte order) become RGBA pixels; every other form, and
// any header whose sizes do not fit the block, gives nothing. A bitmap
// whose alpha bytes are all 0 becomes opaque.
std::optional<PixelPicture> convert_dib(std::span<const std::uint8_t> block);

}  // namespace kelo::desktop
