#pragma once
// UTF-16 as the clipboard and the wide system calls carry it. Kept free of
// <expected> so the fuzzers (clang) can build it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::desktop {

// The UTF-16 form of a UTF-8 text followed by one 0 unit. Invalid UTF-8
// bytes become U+FFFD; a 0 character inside the text is kept.
std::vector<char16_t> to_wide_nul(std::string_view text);

// The units as little-endian bytes (the clipboard's CF_UNICODETEXT form).
std::vector<std::uint8_t> utf16le_bytes(std::span<const char16_t> units);

// Takes the bytes as little-endian 16-bit units (an odd last byte is
// ignored) and converts them to UTF-8, each unpaired surrogate becoming
// U+FFFD. With stop_at_nul the text ends before the first 0 unit.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes, bool stop_at_nul);

// The same for units already in memory (no stop at 0).
std::string utf16_to_utf8(std::span<const char16_t> units);

}  // namespace kelo::desktop
