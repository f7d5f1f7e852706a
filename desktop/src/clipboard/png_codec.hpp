#pragma once
// Conversion between PNG and 8-bit RGBA pixels, and 64-pixel thumbnails.
// Every picture the program stores is a PNG written by encode_png_rgba.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "clipboard/pixels.hpp"

namespace kelo::desktop {

inline constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47,
                                                             0x0D, 0x0A, 0x1A, 0x0A};

bool starts_with_png_signature(std::span<const std::uint8_t> bytes);

// Largest decoded frame decode_png_rgba accepts, both in the decoder's own
// form and as the RGBA8 result.
inline constexpr std::uint64_t kMaxDecodedFrameBytes = 160'000'000;
// Longest side of a thumbnail.
inline constexpr std::uint32_t kThumbnailSide = 64;

// Any PNG normalised to 8-bit RGBA: palettes expanded, transparency chunks
// applied as alpha, low bit depths scaled, 16-bit samples cut to their high
// byte. Nothing for data that is not a PNG or too large a frame.
std::optional<PixelPicture> decode_png_rgba(std::span<const std::uint8_t> png);

// An 8-bit RGBA PNG holding only IHDR, IDAT and IEND; the same pixels
// always give the same bytes (a picture's identity is a hash of them).
std::optional<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba);

// The PNG of the picture scaled by box averaging so that its longer side is
// at most 64 pixels (a smaller picture is re-encoded at its own size).
std::optional<std::vector<std::uint8_t>> make_thumbnail(std::span<const std::uint8_t> png);

}  // namespace kelo::desktop
