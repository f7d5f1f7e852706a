#pragma once
// A picture as 8-bit RGBA pixels: rows top to bottom, four bytes per pixel
// (red, green, blue, alpha; alpha not premultiplied), no row padding.

#include <cstdint>
#include <vector>

namespace kelo::desktop {

struct PixelPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes
};

// Largest width × height the program accepts from the clipboard.
inline constexpr std::uint64_t kMaxPicturePixels = 40'000'000;

}  // namespace kelo::desktop
