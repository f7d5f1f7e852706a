#include "kelo/core/file_list_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kelo::core;

// A path goes as it is unless a byte of it could act in a terminal or
// cannot be shown; then as its file URI, on one line of its own.
TEST(FileListText, PlainPathsAsTheyAreOthersAsTheirUri) {
  const struct {
    const char* what;
    std::vector<std::string> paths;
    std::string text;
  } cases[] = {
      {"plain", {"/home/ann/report.txt"}, "/home/ann/report.txt"},
      {"spaces, quotes and letters beyond ASCII", {"/tmp/a b/'r\xc3\xa9sum\xc3\xa9' $(x).txt"},
       "/tmp/a b/'r\xc3\xa9sum\xc3\xa9' $(x).txt"},
      {"a zero-width space is no control character", {"/tmp/read\u200bme"}, "/tmp/read\u200bme"},
      {"line feeds", {"/tmp/notes\ntouch PWNED\n.txt"}, "file:///tmp/notes%0Atouch%20PWNED%0A.txt"},
      {"carriage return", {"/tmp/a\rb"}, "file:///tmp/a%0Db"},
      {"escape", {"/tmp/\x1b[31mred"}, "file:///tmp/%1B%5B31mred"},
      {"tab", {"/tmp/a\tb"}, "file:///tmp/a%09b"},
      {"DEL", {"/tmp/a\x7f"}, "file:///tmp/a%7F"},
      {"C1 (U+009B, a CSI)", {"/tmp/a\xc2\x9b" "31m"}, "file:///tmp/a%C2%9B31m"},
      {"U+00A0 is past C1", {"/tmp/a\xc2\xa0z"}, "/tmp/a\xc2\xa0z"},
      {"invalid UTF-8", {"/tmp/caf\xe9"}, "file:///tmp/caf%E9"},
      {"every byte but unreserved ones and slashes encoded", {"/x y/%.~_-!#\n"}, "file:///x%20y/%25.~_-%21%23%0A"},
      {"several, one a line, no final line feed", {"/a", "/b\nc", "/d e"}, "/a\nfile:///b%0Ac\n/d e"},
      {"none", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_list_text(c.paths), c.text) << c.what;
}

// What file_uri encodes, percent_decode gives back, every byte value; a "%"
// that starts no pair of hex digits stays.
TEST(FileListText, PercentDecodeUndoesTheUri) {
  std::string every;
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  EXPECT_EQ(percent_decode(file_uri(every).substr(7)), every);
  EXPECT_EQ(percent_decode("/a%20b%c3%A9%"), "/a b\xc3\xa9%");
  EXPECT_EQ(percent_decode("%zz%4%4"), "%zz%4%4");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}
