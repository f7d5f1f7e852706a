#include "kelo/core/text.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <vector>

using namespace kelo::core;

TEST(Text, CountsAndCutsByScalarValues) {
  const std::string text = "a\u00e9\u20ac\U0001F600z";  // 1, 2, 3, 4 and 1 bytes
  EXPECT_EQ(count_chars(text), 5u);
  EXPECT_EQ(first_chars(text, 0), "");
  EXPECT_EQ(first_chars(text, 2), "a\u00e9");
  EXPECT_EQ(first_chars(text, 4), "a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(first_chars(text, 99), text);
}

TEST(Text, InvalidBytesAdvanceOneAtATime) {
  struct Case { std::string bytes; bool valid; std::size_t chars; };
  const Case cases[] = {
      {"plain", true, 5},
      {"\xef\xbf\xbd", true, 1},          // a genuine U+FFFD
      {"\xc0\xaf", false, 2},             // overlong
      {"\xed\xa0\x80", false, 3},         // surrogate
      {"\xf4\x90\x80\x80", false, 4},     // past U+10FFFF
      {"\xe2\x82", false, 2},             // truncated
      {"a\x80z", false, 3},               // stray continuation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(count_chars(c.bytes), c.chars) << c.bytes;
  }
}

// ASCII runs are counted and checked eight bytes at a time: every mix of run
// lengths, multi-byte characters and invalid bytes counts, cuts and
// validates as a walk character by character does.
TEST(Text, CountsAndCutsAcrossAsciiRuns) {
  const std::string pieces[] = {"abcdefg", "x", "\u00e9", "\U0001F600", "\x80", "\xe2\x82", "0123456789abcdef",
                                "\xef\xbf\xbd", "\xc0\xaf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
                                "\xf4\x90\x80\x80", "\xf0\x9f\x98", "\xd0\x96\xe4\xb8\xad"};
  for (std::size_t seed = 0; seed < 2000; ++seed) {
    std::string text;
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < 6; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      text += pieces[(state >> 33) % std::size(pieces)];
    }
    std::vector<std::size_t> ends;  // byte end of each character
    bool valid = true;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      if (next_char(text, pos) == U'\uFFFD' && pos - start != 3) valid = false;
      ends.push_back(pos);
    }
    EXPECT_EQ(count_chars(text), ends.size()) << text;
    EXPECT_EQ(is_valid_utf8(text), valid) << text;
    for (std::size_t n = 0; n <= ends.size() + 1; ++n) {
      EXPECT_EQ(prefix_bytes(text, n), n == 0 ? 0 : ends[std::min(n, ends.size()) - 1]) << text << " " << n;
    }
  }
}

TEST(Text, AppendUtf8RoundTrips) {
  std::string out;
  for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0010FFFF'}) append_utf8(out, c);
  std::size_t pos = 0;
  EXPECT_EQ(next_char(out, pos), U'a');
  EXPECT_EQ(next_char(out, pos), U'\u00e9');
  EXPECT_EQ(next_char(out, pos), U'\u20ac');
  EXPECT_EQ(next_char(out, pos), U'\U0010FFFF');
  EXPECT_EQ(pos, out.size());
}

TEST(Text, WhiteSpaceIsTheUnicodeSet) {
  for (char32_t c : std::initializer_list<char32_t>{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\x08', U'\x0e', U'\x1f', U'\u200b', U'\u180e', U'\ufeff', U'a'}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_EQ(trim_white_space("\u3000\t x y \u00a0\u2029"), "x y");
  EXPECT_EQ(trim_white_space(" \u200b "), "\u200b");
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Text, AsciiLowerKeepsOtherCharacters) {
  EXPECT_EQ(ascii_lower("Code.EXE \u00c9"), "code.exe \u00c9");
  EXPECT_TRUE(equals_ascii_ignore_case("KeePass.exe", "keepass.EXE"));
  EXPECT_FALSE(equals_ascii_ignore_case("keepass", "keepass.exe"));
}

TEST(Text, RepairsInvalidUtf8ByteByByte) {
  EXPECT_EQ(to_valid_utf8("caf\u00e9"), "caf\u00e9");
  EXPECT_EQ(to_valid_utf8("a\xff\xfe" "b"), "a\uFFFD\uFFFDb");
  EXPECT_EQ(to_valid_utf8("\xe2\x82"), "\uFFFD\uFFFD");
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xed\xa0\x80\xc0")));
}

TEST(Text, FullLowerCase) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"MiXeD", "mixed"},
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},
      {"\u0130", "i\u0307"},                              // the one multi-character mapping
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u03a3\u0391", "\u03c3\u03b1"},
      {"\U0001F600", "\U0001F600"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(Text, TrimEndAgreesWithAForwardWalkOnBrokenBytes) {
  const auto forward = [](std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
      if (!is_white_space(next_char(text, pos))) end = pos;
    }
    return text.substr(0, end);
  };
  for (std::string text : {"x\u3000 \u2028", "x\xe3\x80", "\x80\u2028", "a\u2028\x80", "\u2028", "\xe2\x80\xa8\xa8",
                           "\xf0\x80\x80\u00a0", "a\xc2 ", "", " \xe2\x80\x80\xe2\x80"}) {
    EXPECT_EQ(trim_white_space_end(text), forward(text)) << text;
  }
}

// The starts equal a plain walk of the cluster rules over every character,
// whatever stands next to a letter of a common script: each code point of the
// Basic Multilingual Plane beside Latin, Greek, Cyrillic, kana, Han and
// Hangul letters, and beside itself.
TEST(Text, GraphemeStartsFollowTheClusterRules) {
  const auto plain_walk = [](std::u32string_view chars) {
    std::u32string starts;
    utf8proc_int32_t state = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const bool starts_here =
          i == 0 || utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(chars[i - 1]),
                                                     static_cast<utf8proc_int32_t>(chars[i]), &state);
      if (starts_here) starts += chars[i];
    }
    return starts;
  };
  const std::u32string neighbours = U"a \u00e9\u0142\u03b1\u0436\u3042\u30a2\u4e2d\uac00\u1100\u11a8\u0301\u200d";
  for (char32_t c = 0x20; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no character
    std::u32string chars;
    for (const char32_t n : neighbours) chars += std::u32string{n, c, c};
    std::string text;
    for (const char32_t ch : chars) kelo::core::append_utf8(text, ch);
    std::u32string out;
    kelo::core::append_grapheme_starts(text, out);
    ASSERT_EQ(out, plain_walk(chars)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Text, GraphemeStartsKeepCrLfAndClustersTogether) {
  struct Case {
    std::string text;
    std::u32string starts;
  };
  const Case cases[] = {
      {"ab", U"ab"},
      {"a\r\nb\n\r", U"a\rb\n\r"},                        // only CR LF holds together
      {"\r\n", U"\r"},                                    // also at the start
      {"e\xcc\x81x", U"ex"},                              // a combining accent joins its letter
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd!", U"\U0001F44D!"},  // a skin tone joins its emoji
      {"x\xff\r\n", U"x\uFFFD\r"},                        // a bad byte is one character of its own
      {"\xc3\xa9\r\nz", U"\u00e9\rz"},                    // CR LF after a non-ASCII letter
  };
  for (const Case& c : cases) {
    std::u32string out = U"<";
    kelo::core::append_grapheme_starts(c.text, out);
    EXPECT_EQ(out, U"<" + c.starts) << c.text;
  }
}

// Callers skip the tables for these: each is a letter without case and its
// own base letter.
TEST(Text, PlainIdeographsFoldToThemselves) {
  for (char32_t c = 0x80; c < 0x30000; ++c) {
    if (!is_plain_ideograph(c)) continue;
    ASSERT_EQ(simple_lower(c), c) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(base_letter(c), c) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ(utf8proc_category(static_cast<utf8proc_int32_t>(c)), UTF8PROC_CATEGORY_LO) << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Every slot is filled once, left to right; a value holding the slot is not
// filled again.
TEST(Text, FillSlotReplacesEveryOccurrence) {
  struct Case {
    std::string_view text, value, want;
    std::string_view slot = "{version}";
  };
  for (const Case& c : {Case{"Update to {version}", "2.1", "Update to 2.1"}, Case{"no slot", "x", "no slot"},
                        Case{"{version}{version}", "1", "11"}, Case{"{version} and {version}", "{version}",
                                                                     "{version} and {version}"},
                        Case{"{vers{version}ion}", "", "{version}"},
                        Case{"Update to {version}", "2.1", "Update to {version}", ""}}) {  // no slot to fill
    EXPECT_EQ(fill_slot(c.text, c.slot, c.value), c.want) << c.text << " slot '" << c.slot << "'";
  }
}
