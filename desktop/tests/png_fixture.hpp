#pragma once
// A tiny PNG writer for tests, independent of the program's codec: stored
// (uncompressed) deflate blocks, so any header, bit depth or chunk can be
// written exactly as a test needs it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

using ByteList = std::vector<std::uint8_t>;

inline std::uint32_t crc32_of(const ByteList& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put_be32(ByteList& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_chunk(ByteList& png, std::string_view type, const ByteList& data) {
  put_be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type.begin(), type.end());
  png.insert(png.end(), data.begin(), data.end());
  put_be32(png, crc32_of(png, start));
}

// A zlib stream of stored blocks.
inline ByteList zlib_stored(const ByteList& raw) {
  ByteList out = {0x78, 0x01};
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    const bool last = pos + n == raw.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n & 0xFF));
    out.push_back(static_cast<std::uint8_t>((~n >> 8) & 0xFF));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos),
               raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

struct PngLayout {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t bit_depth = 8;
  std::uint8_t colour_type = 6;
  ByteList rows;     // filtered scanlines: each row starts with its filter byte
  ByteList palette;  // PLTE data, when not empty
  ByteList trns;     // tRNS data, when not empty
};

inline PngLayout png_layout(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t colour_type,
                        ByteList rows, ByteList palette = {}, ByteList trns = {}) {
  return {width, height, bit_depth, colour_type, std::move(rows), std::move(palette), std::move(trns)};
}

inline ByteList make_png(const PngLayout& layout) {
  ByteList png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  ByteList ihdr;
  put_be32(ihdr, layout.width);
  put_be32(ihdr, layout.height);
  ihdr.insert(ihdr.end(), {layout.bit_depth, layout.colour_type, 0, 0, 0});
  put_chunk(png, "IHDR", ihdr);
  if (!layout.palette.empty()) put_chunk(png, "PLTE", layout.palette);
  if (!layout.trns.empty()) put_chunk(png, "tRNS", layout.trns);
  put_chunk(png, "IDAT", zlib_stored(layout.rows));
  put_chunk(png, "IEND", {});
  return png;
}

// The chunk types of a PNG in order.
inline std::vector<std::string> chunk_types(const ByteList& png) {
  std::vector<std::string> types;
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const std::uint32_t length = static_cast<std::uint32_t>(png[pos]) << 24 | png[pos + 1] << 16 |
                                 png[pos + 2] << 8 | png[pos + 3];
    types.emplace_back(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
    pos += 12 + length;
  }
  return types;
}

}  // namespace kelo::test
