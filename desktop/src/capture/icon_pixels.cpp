/*
 * Converts an icon's B, G, R, A bytes to RGBA, taking alpha from the colour bitmap when any pixel
 * sets it, and otherwise from a same-size mask.
 */
#include "capture/icon_pixels.hpp"

#include <algorithm>

namespace kelo::desktop {

std::vector<std::uint8_t> fix_icon_alpha(std::span<const std::uint8_t> colour_bgra,
                                         std::optional<std::span<const std::uint8_t>> mask_bgra) {
  std::vector<std::uint8_t> rgba(colour_bgra.begin(), colour_bgra.end());
  // A trailing partial pixel is dropped so that each step below can index four bytes.
  rgba.resize(rgba.size() / 4 * 4);
  bool any_alpha = false;
  for (std::size_t i = 3; i < rgba.size(); i += 4) any_alpha = any_alpha || rgba[i] != 0;
  const bool use_mask = mask_bgra && mask_bgra->size() == colour_bgra.size();
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    std::swap(rgba[i], rgba[i + 2]);
    if (any_alpha) continue;
    rgba[i + 3] = !use_mask || (*mask_bgra)[i] == 0 ? 0xFF : 0x00;
  }
  return rgba;
}

}  // namespace kelo::desktop
