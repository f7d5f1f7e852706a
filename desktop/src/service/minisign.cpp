/*
 * Parses minisign public keys and checks minisign signature files over a message held in memory.
 * Small helpers split the text into lines, trim white space and look for whole words, and
 * decode_base64 wraps libsodium's strict decoder. verify_minisign first checks the four-line
 * layout and the key id. It then checks the Ed25519 signature over the BLAKE2b-512 digest of the
 * message, and then the global signature over that signature joined with the third line's comment.
 * Last, it requires a `version:` word in that comment. Every rejection in verify_minisign gives
 * the same kBadSignature text.
 */
#include "service/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kelo::desktop {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// Strips a trailing CR and spaces or tabs from both ends, but a CR only at the end; nothing else
// counts as white space.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// Splits on LF and drops one CR per line, so "a\r\nb\n" gives {"a", "b"}: a final newline adds no
// empty line, blank lines in the middle stay as empty views, and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// True only when `word` is a whole token between spaces or tabs, so "version:1.2.0" does not match
// inside "version:1.2.0-rc".
bool has_word(std::string_view text, std::string_view word) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    if (text.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

}  // namespace

// The buffer of size/4*3+3 bytes bounds any decoded length; with no characters to ignore, and
// `end` required to reach the end of the text, stray or trailing characters fail.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Takes the last non-empty trimmed line, so a comment line above the key is skipped. The 42
// decoded bytes are the 2-byte "Ed" tag, an 8-byte key id at offset 2 and a 32-byte key at offset
// 10. Text with no usable line fails the decode or the size check.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  std::string_view line;
  for (std::string_view candidate : lines_of(text)) {
    candidate = trim_line(candidate);
    if (!candidate.empty()) line = candidate;
  }
  const auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("the update key is not a minisign public key"));
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                                 std::span<const std::uint8_t> message,
                                                 std::string_view expected_version) {
  const auto bad = std::unexpected(std::string(kBadSignature));
  // libsodium must be initialised before any of the hashing or verifying calls below.
  if (sodium_init() < 0) return bad;
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return bad;
  }
  // Anything after the fourth line must be blank, so no extra content can ride along.
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trim_line(lines[i]).empty()) return bad;
  }
  const auto signature = decode_base64(trim_line(lines[1]));
  const auto global = decode_base64(trim_line(lines[3]));
  // "ED": Ed25519 over the BLAKE2b-512 of the file. The legacy "Ed" form signs
  // the whole file and is refused.
  if (!signature || signature->size() != 74 || (*signature)[0] != 'E' || (*signature)[1] != 'D') return bad;
  // 74 bytes is the 2-byte tag, the 8-byte key id and the 64-byte signature; the global signature
  // is a bare 64 bytes.
  if (!global || global->size() != crypto_sign_BYTES) return bad;
  // The signature's key id at offset 2 must equal the public key's, or the file was made with
  // another key.
  if (std::memcmp(key.key_id.data(), signature->data() + 2, key.key_id.size()) != 0) return bad;

  // An unkeyed BLAKE2b digest of the maximum 64 bytes, streamed through init, update and final;
  // this is what the "ED" signature covers.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  crypto_generichash_update(&state, message.data(), message.size());
  crypto_generichash_final(&state, digest.data(), digest.size());
  // Skips the 10-byte tag and key id to reach the 64 signature bytes.
  const auto* sig = reinterpret_cast<const std::uint8_t*>(signature->data()) + 10;
  if (crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data()) != 0) return bad;

  // The comment is used exactly as it stands after the prefix, without trimming, because its bytes
  // are what the global signature covers.
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 signature bytes followed by the comment, which binds the
  // comment to this file's signature.
  std::string signed_comment(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const std::uint8_t*>(global->data()),
                                  reinterpret_cast<const std::uint8_t*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0) {
    return bad;
  }
  // The token must be exactly "version:" plus the announced version, e.g. "version:1.4.0" for
  // "1.4.0".
  if (!has_word(trusted, "version:" + std::string(expected_version))) return bad;
  return {};
}

}  // namespace kelo::desktop
