#pragma once
// The pixels of an application icon as the system hands them over: a colour
// bitmap in B, G, R, A order and an optional mask bitmap.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelo::desktop {

// Side of the icons the program keeps.
inline constexpr std::uint32_t kIconSide = 64;

// RGBA pixels of the icon. The colour alpha is kept when any pixel uses it;
// otherwise the mask decides (mask 0 opaque, else transparent), and without
// a mask every pixel is opaque. A mask of another size than the colour
// bitmap counts as no mask.
std::vector<std::uint8_t> fix_icon_alpha(std::span<const std::uint8_t> colour_bgra,
                                         std::optional<std::span<const std::uint8_t>> mask_bgra);

}  // namespace kelo::desktop
