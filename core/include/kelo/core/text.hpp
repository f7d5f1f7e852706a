#pragma once
// UTF-8 helpers shared by the whole program. A "character" is a Unicode
// scalar value: limits count scalar values, never bytes, and a cut never
// splits one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelo::core {

// Decodes the scalar value starting at `pos` and advances `pos` past it.
// Invalid or truncated sequences yield U+FFFD and advance by one byte, so
// a walk over any byte string always ends.
char32_t next_char(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c` (U+FFFD for surrogates and values past U+10FFFF).
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes);

// The bytes as valid UTF-8: every invalid byte becomes U+FFFD. Valid text
// comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Number of scalar values in valid UTF-8 (invalid bytes count one each).
std::size_t count_chars(std::string_view text);

// Byte length of the first `n` scalar values (the whole text when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t n);

// The first `n` scalar values of `text`.
std::string_view first_chars(std::string_view text, std::size_t n);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

// The full Unicode lower-case form (multi-character mappings and the final
// sigma included); invalid bytes become U+FFFD.
std::string to_lower_full(std::string_view text);

// Lower-cases A to Z only; every other byte is kept.
std::string ascii_lower(std::string_view text);
char ascii_lower(char c);

bool equals_ascii_ignore_case(std::string_view a, std::string_view b);

// The text with every occurrence of `slot` ("{app}") replaced by `value`;
// the text unchanged for an empty slot.
std::string fill_slot(std::string_view text, std::string_view slot, std::string_view value);

// Unicode simple lower-case mapping of one character.
char32_t simple_lower(char32_t c);

// Han ideographs of the main block and Hangul syllables: letters without
// case, each its own lower case and base letter (a test holds the Unicode
// tables to it), so a caller may skip looking them up.
constexpr bool is_plain_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FEF) || (c >= 0xAC00 && c <= 0xD7A3);
}

// The base letter of a letter with diacritics ("\u00e9" -> "e"): the first
// character of its canonical decomposition when the rest are combining marks;
// for letters without one (a stroke, a ligature, a dotless i: "\u0142" -> "l",
// "\u00df" -> "s", "\u00e6" -> "a"), the letter they are read as.
// Every other character is returned unchanged.
char32_t base_letter(char32_t c);

// Appends the first character of each extended grapheme cluster of `text`.
void append_grapheme_starts(std::string_view text, std::u32string& out);

}  // namespace kelo::core
