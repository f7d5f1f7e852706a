#include "kelo/core/file_list_text.hpp"

#include "kelo/core/text.hpp"

namespace kelo::core {

namespace {

// Covers C0 controls, DEL and C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Valid UTF-8 without a control character: shown as it is.
bool is_plain_path(std::string_view path) {
  if (!is_valid_utf8(path)) return false;
  for (std::size_t at = 0; at < path.size();) {
    if (is_control(next_char(path, at))) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : path) {
    if (is_unreserved(c) || c == '/') {
      out.push_back(c);
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0x0F]);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'. An incomplete or non-hex escape such as "%zz"
    // is copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string file_list_text(std::span<const std::string> paths) {
  std::string out;
  for (const std::string& path : paths) {
    // Newlines go only between paths, so there is no trailing newline and an empty list gives an
    // empty string.
    if (&path != &paths.front()) out.push_back('\n');
    out += is_plain_path(path) ? path : file_uri(path);
  }
  return out;
}

}  // namespace kelo::core
