// libFuzzer target: clipboard bitmaps (CF_DIB) of any shape.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/dib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto picture = kelo::desktop::convert_dib(std::span(data, size));
  if (picture) {
    // Computed in 64 bits, so two 32-bit sizes cannot overflow the product.
    const std::uint64_t pixels = std::uint64_t{picture->width} * picture->height;
    // Any picture the converter accepts must be non-empty, within the pixel limit, and four bytes
    // per pixel.
    if (picture->width == 0 || picture->height == 0 || pixels > kelo::desktop::kMaxPicturePixels ||
        picture->rgba.size() != pixels * 4) {
      __builtin_trap();
    }
  }
  return 0;
}
