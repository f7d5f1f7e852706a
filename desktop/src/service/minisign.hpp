#pragma once
// Verification of minisign signatures as the update server publishes them:
// only the pre-hashed "ED" algorithm (BLAKE2b-512 of the file, Ed25519), the
// public key's id, the global signature over the signature and the trusted
// comment, and a `version:` word in the trusted comment that must name the
// version the feed announced, so an older signed file cannot pass as new.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelo::desktop {

inline constexpr std::string_view kBadSignature = "the update's signature does not match";

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Standard base64 with padding; none for anything else.
std::optional<std::string> decode_base64(std::string_view text);

// The base64 key line ("RWQ…"), or a whole public-key file whose last
// non-empty line is that line.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `signature_file` (the four-line text minisign writes) over `message`.
// Any failure gives `kBadSignature`.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file,
                                                 std::span<const std::uint8_t> message,
                                                 std::string_view expected_version);

}  // namespace kelo::desktop
