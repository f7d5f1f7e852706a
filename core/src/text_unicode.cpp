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

namespace {

// Letters that read as a base letter with a stroke, a ligature or no dot but
// have no canonical decomposition; a ligature folds to its first letter, as
// the matcher reads one character per letter.
char32_t undecomposed_base(char32_t c) {
  switch (c) {
    case U'\u00df': return U's';                 // sharp s
    case U'\u00e6': return U'a';                 // ae
    case U'\u00c6': return U'A';
    case U'\u00f8': return U'o';                 // o with stroke
    case U'\u00d8': return U'O';
    case U'\u0110': return U'D';                 // d with stroke
    case U'\u0111': return U'd';
    case U'\u0126': return U'H';                 // h with stroke
    case U'\u0127': return U'h';
    case U'\u0131': return U'i';                 // dotless i
    case U'\u0141': return U'L';                 // l with stroke
    case U'\u0142': return U'l';
    case U'\u0152': return U'O';                 // oe
    case U'\u0153': return U'o';
    case U'\u0166': return U'T';                 // t with stroke
    case U'\u0167': return U't';
    case U'\u1e9e': return U'S';                 // capital sharp s
    default: return c;
  }
}

// Characters of the cluster classes Other and Hangul syllable, none of them
// a mark, a joiner, a jamo, a regional indicator or a pictograph: between two
// of them a cluster always ends, so their run needs no cluster rules.
bool stands_alone(char32_t c) {
  return (c >= 0x20 && c < 0x7F) || (c >= 0xC0 && c <= 0x24F) || (c >= 0x391 && c <= 0x3C9) ||
         (c >= 0x400 && c <= 0x482) || (c >= 0x48A && c <= 0x4FF) || (c >= 0x3041 && c <= 0x3096) ||
         (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
}

}  // namespace

char32_t base_letter(char32_t c) {
  if (c < 0xC0) return c;
  if (const char32_t base = undecomposed_base(c); base != c) return base;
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
    } else if (stands_alone(prev) && stands_alone(c)) {
      state = 0;  // as after a break between two such characters
    } else {
      brk = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(c), &state);
    }
    if (brk) *end++ = c;
    prev = c;
  }
  out.resize(base + static_cast<std::size_t>(end - begin));
}

}  // namespace kelo::core
