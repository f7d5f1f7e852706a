// libFuzzer target: the PNG decoder and the thumbnail maker on any bytes. A
// picture that decodes re-encodes to a PNG that decodes to the same pixels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/png_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelo::desktop;
  const std::span<const std::uint8_t> png(data, size);
  const auto picture = decode_png_rgba(png);
  (void)make_thumbnail(png);
  if (!picture) return 0;
  if (picture->rgba.size() != std::uint64_t{picture->width} * picture->height * 4) __builtin_trap();
  const auto encoded = encode_png_rgba(picture->width, picture->height, picture->rgba);
  if (!encoded) __builtin_trap();
  const auto again = decode_png_rgba(*encoded);
  if (!again || again->rgba != picture->rgba) __builtin_trap();
  return 0;
}
