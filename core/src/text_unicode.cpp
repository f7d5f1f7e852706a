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
  std::size_t pos = 0;
  char32_t prev = 0;
  utf8proc_int32_t state = 0;
  bool first = true;
  out.reserve(out.size() + text.size());
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    const char32_t c = byte < 0x80 ? (++pos, byte) : next_char(text, pos);
    bool brk = true;
    if (first) {
      first = false;
    } else if (prev < 0x80 && c < 0x80) {
      // Between two ASCII characters only CR LF holds together, and the
      // state may restart after any break.
      brk = !(prev == '\r' && c == '\n');
      state = 0;
    } else {
      brk = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(c), &state);
    }
    if (brk) out.push_back(c);
    prev = c;
  }
}

}  // namespace kelo::core
