// Unicode character data through utf8proc (simple lower case, base letters,
// grapheme clusters), apart from the rest of the text module so that code
// using only UTF-8 walking does not need the library.
#include <utf8proc.h>

#include "kelo/core/text.hpp"

namespace kelo::core {

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

char32_t base_letter(char32_t c) {
  if (c < 0xC0) return c;
  utf8proc_int32_t parts[4];
  const auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), parts, 4, UTF8PROC_DECOMPOSE, nullptr);
  if (n < 2 || n > 4) return c;
  const auto is_letter = [](utf8proc_int32_t p) {
    const auto cat = utf8proc_category(p);
    return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
  };
  if (!is_letter(parts[0])) return c;
  for (utf8proc_ssize_t i = 1; i < n; ++i) {
    const auto cat = utf8proc_category(parts[i]);
    if (cat != UTF8PROC_CATEGORY_MN && cat != UTF8PROC_CATEGORY_MC) return c;
  }
  return static_cast<char32_t>(parts[0]);
}

void append_grapheme_starts(std::string_view text, std::u32string& out) {
  const std::size_t base = out.size();
  out.resize(base + text.size());  // at most one start per byte
  char32_t* const begin = out.data() + base;
  char32_t* end = begin;
  std::size_t pos = 0;
  char32_t prev = 0;
  utf8proc_int32_t state = 0;
  bool first = true;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80 && (first || prev < 0x80)) {
      // A run of ASCII after ASCII: between two ASCII characters only CR LF
      // holds together, and the state restarts after any break.
      first = false;
      state = 0;
      for (; pos < text.size(); ++pos) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) break;
        if (!(prev == '\r' && c == '\n')) *end++ = c;
        prev = c;
      }
      continue;
    }
    const char32_t c = byte < 0x80 ? (++pos, byte) : next_char(text, pos);
    bool brk = true;
    if (first) {
      first = false;
    } else {
      brk = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(c), &state);
    }
    if (brk) *end++ = c;
    prev = c;
  }
  out.resize(base + static_cast<std::size_t>(end - begin));
}

}  // namespace kelo::core
