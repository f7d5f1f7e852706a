/*
 * Walks, checks and repairs UTF-8, counts and cuts by character, trims white space, and does ASCII
 * case work and slot filling. next_char is the shared decoder: a malformed sequence yields U+FFFD
 * and advances by one byte. is_valid_utf8, to_valid_utf8, count_chars, prefix_bytes and the
 * trimmers all agree with that decoding. The counting walks skip eight ASCII bytes at a time
 * through ascii8.
 */
#include "kelo/core/text.hpp"

#include <cstdint>
#include <cstring>

namespace kelo::core {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

// The caller must keep pos below text.size(). On any malformed input pos moves by exactly one
// byte, so decoding picks up again at the next byte. For example, E2 82 41 gives U+FFFD (41 is not
// a continuation byte), then U+FFFD for the stray 82, then 'A'.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms, and F5 to FF would decode past U+10FFFF, so these
  // leads fall into the replacement branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + len > n) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(s[pos + i])) {
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (s[pos + i] & 0x3F);
  }
  // The min check rejects overlong forms. For example, E0 80 80 decodes to 0, below 0x800. The
  // other two tests reject values past U+10FFFF and UTF-16 surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return c;
}

// Surrogates and values past U+10FFFF are written as U+FFFD, so the output stays valid UTF-8. For
// example, U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// Whether the 8 bytes at `p` are all ASCII, each one character.
bool ascii8(const char* p) {
  std::uint64_t word;
  // memcpy allows a read at any alignment; the mask then tests the high bit of all eight bytes at
  // once.
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

// Checks the second byte against a narrowed range instead of decoding. For example, ED A0 80 would
// be a surrogate and fails because A0 is above 9F.
bool is_valid_utf8(std::string_view bytes) {
  // The well-formed sequences, decoded inline: what next_char accepts.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (pos + 8 <= n && ascii8(bytes.data() + pos)) {
      pos += 8;
      continue;
    }
    const unsigned char b0 = s[pos];
    if (b0 < 0x80) {
      ++pos;
      continue;
    }
    std::size_t len = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) low = 0xA0;   // overlong
      if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) low = 0x90;   // overlong
      if (b0 == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (pos + len > n || s[pos + 1] < low || s[pos + 1] > high) return false;
    for (std::size_t i = 2; i < len; ++i) {
      if (!is_continuation(s[pos + i])) return false;
    }
    pos += len;
  }
  return true;
}

// Valid input is copied unchanged. Otherwise each malformed byte becomes the three bytes EF BF BD,
// so the output can grow up to threefold and the reserve is only a starting size.
std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_char(bytes, pos));
  return out;
}

// Counts characters the way next_char walks them, so each malformed byte counts as one. On the
// fast path the loop's own increment adds the eighth count.
std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    if (pos + 8 <= text.size() && ascii8(text.data() + pos)) {
      pos += 8;
      count += 7;
      continue;
    }
    next_char(text, pos);
  }
  return count;
}

// Returns the byte length of the first n characters, never past the end of text. The fast path
// runs only while at least eight more characters are wanted. For example, "héllo" with n = 2 gives
// 3: one byte for h and two for é.
std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    if (i + 8 <= n && pos + 8 <= text.size() && ascii8(text.data() + pos)) {
      pos += 8;
      i += 7;
      continue;
    }
    next_char(text, pos);
  }
  return pos;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  return text.substr(0, prefix_bytes(text, n));
}

bool is_white_space(char32_t c) {
  // Up to space, only tab through carriage return and the space itself count as white space.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  // Walks back from the end. Every byte that is not a continuation byte
  // starts a character in a forward walk too, and white space characters
  // are complete sequences, so both walks cut at the same place.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t pos = start;
    const char32_t c = next_char(text, pos);
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Replaces each non-overlapping occurrence from left to right, and the inserted value is never
// searched again. For example, "{x}-{x}" with slot "{x}" and value "a" gives "a-a".
std::string fill_slot(std::string_view text, std::string_view slot, std::string_view value) {
  if (slot.empty()) return std::string(text);  // an empty slot is found everywhere and fills nothing
  std::string out;
  for (std::size_t at = text.find(slot); at != std::string_view::npos; at = text.find(slot)) {
    out.append(text.substr(0, at)).append(value);
    text.remove_prefix(at + slot.size());
  }
  return out.append(text);
}

// Only A to Z are folded; every other byte, non-ASCII included, must match exactly.
bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace kelo::core
