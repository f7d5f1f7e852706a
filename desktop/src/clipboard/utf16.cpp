/*
 * Converts between UTF-8 and UTF-16 in three forms: char16_t units with a trailing 0,
 * little-endian byte pairs, and units already in memory. Both decoders share decode_units, which
 * reads units through a callback. It joins surrogate pairs and sends every other unit, including
 * lone surrogates, to core::append_utf8.
 */
#include "clipboard/utf16.hpp"

#include "kelo/core/text.hpp"

namespace kelo::desktop {

namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Walks units given by `unit_at(i)` for i < count.
template <typename UnitAt>
std::string decode_units(std::size_t count, UnitAt unit_at, bool stop_at_nul) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const char32_t u = unit_at(i);
    if (u == 0 && stop_at_nul) break;
    // A high surrogate is joined only when a low one follows within count; one at the end is left
    // to append_utf8.
    if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(unit_at(i + 1))) {
      const char32_t low = unit_at(i + 1);
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
      ++i;
      continue;
    }
    // append_utf8 turns a lone surrogate into U+FFFD.
    core::append_utf8(out, u);
  }
  return out;
}

}  // namespace

std::vector<char16_t> to_wide_nul(std::string_view text) {
  std::vector<char16_t> units;
  units.reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = core::next_char(text, pos);
    // The reverse of the join above: U+1F600 gives v=0xF600, so the units are D83D and DE00.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  // The trailing 0 is added after the loop, so a 0 inside the text stays in place as well.
  units.push_back(u'\0');
  return units;
}

std::vector<std::uint8_t> utf16le_bytes(std::span<const char16_t> units) {
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (const char16_t u : units) {
    // Low byte first: U+20AC becomes AC 20.
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes, bool stop_at_nul) {
  // size/2 drops an odd last byte; each unit is assembled low byte first.
  return decode_units(
      bytes.size() / 2,
      [&](std::size_t i) { return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); },
      stop_at_nul);
}

std::string utf16_to_utf8(std::span<const char16_t> units) {
  return decode_units(units.size(), [&](std::size_t i) { return static_cast<char32_t>(units[i]); }, false);
}

}  // namespace kelo::desktop
