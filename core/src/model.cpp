/*
 * Helpers for the clipboard model: an emptiness test for Formatting, conversion between hashes and
 * lowercase hex text, and stream output for Clip and Collection that prints sizes and metadata
 * rather than contents.
 */
#include "kelo/core/model.hpp"

#include <ostream>

namespace kelo::core {

bool Formatting::empty() const {
  // An absent html or rtf counts as zero bytes, so the formatting is empty when both are absent or
  // both hold empty strings.
  const std::size_t total = (html ? html->size() : 0) + (rtf ? rtf->size() : 0);
  return total == 0;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Hash32> hash_from_hex(std::string_view hex) {
  // Any length other than exactly 64 characters is rejected before decoding.
  if (hex.size() != 64) return std::nullopt;
  Hash32 out{};
  // Byte i comes from characters 2i (high nibble) and 2i+1 (low nibble): "a3" gives 10*16+3 = 163.
  // Upper and lower case digits both work, and any other character returns nullopt.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit_value(hex[2 * i]);
    const int lo = hex_digit_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  // Digits are lowercase with the high nibble first, so byte 0x3F becomes "3f" and the output is
  // always twice size characters long.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0F]);
  }
  return out;
}

// Takes only the first 8 bytes, giving 16 hex characters.
std::string short_hash_id(const Hash32& hash) { return to_hex(hash.data(), 8); }

// Full hex of every byte with ".png" appended.
std::string hash_hex(const Hash32& hash) { return to_hex(hash.data(), hash.size()) + ".png"; }

std::ostream& operator<<(std::ostream& out, const Clip& clip) {
  // Text and collection name are printed as byte counts, never their contents; the optional fields
  // appear only when set.
  out << "Clip{id=" << clip.id << ", text=<" << clip.text.size() << " bytes>, files=<"
      << clip.files.size() << ">";
  if (clip.image) out << ", image=" << clip.image->width << "x" << clip.image->height;
  out << ", created_at=" << clip.created_at << ", used_at=" << clip.used_at
      << ", pinned=" << clip.pinned << ", formatted=" << clip.formatted;
  if (clip.collection) out << ", collection=" << *clip.collection;
  if (clip.expires_at) out << ", expires_at=" << *clip.expires_at;
  if (clip.burn_after_paste) out << ", burn_after_paste";
  if (clip.secret) out << ", secret=" << secret_kind_name(*clip.secret);
  return out << "}";
}

std::ostream& operator<<(std::ostream& out, const Collection& collection) {
  return out << "Collection{id=" << collection.id << ", name=<" << collection.name.size()
             << " bytes>, position=" << collection.position << "}";
}

}  // namespace kelo::core
