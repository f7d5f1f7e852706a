/*
 * Produces minisign keys and signature files with libsodium so the updater's verifier can be
 * tested. Each TestSigner makes a fresh Ed25519 key pair and a random 8-byte key id.
 * public_key_line() gives the base64 key line that a verifier is configured with. sign() builds
 * the four-line signature file, and SignOptions can switch to the legacy form or substitute a
 * different key id.
 */
#pragma once
// A minisign signer for tests: a fresh key per test, signatures in the file
// form minisign writes ("ED", or the legacy "Ed" to show it is refused).

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::test {

inline std::string to_base64(const std::vector<std::uint8_t>& bytes) {
  // The length from sodium_base64_encoded_len includes the NUL; for 3 bytes it gives 5, which
  // leaves 4 characters after pop_back.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

struct SignOptions {
  bool legacy = false;  // "Ed": the whole file signed, no pre-hash
  // When set, this id goes into the signature line in place of the signer's own, so the signature
  // names a key the verifier does not hold.
  std::array<std::uint8_t, 8>* other_key_id = nullptr;
};

class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  std::string public_key_line() const {
    // The "Ed" tag, the 8-byte id and the 32-byte public key make 42 bytes, or 56 base64
    // characters.
    std::vector<std::uint8_t> bytes{'E', 'd'};
    bytes.insert(bytes.end(), key_id_.begin(), key_id_.end());
    bytes.insert(bytes.end(), public_key_.begin(), public_key_.end());
    return to_base64(bytes);
  }

  std::string sign(std::string_view message, std::string_view trusted_comment, SignOptions options = {}) const {
    std::vector<std::uint8_t> signed_bytes(message.begin(), message.end());
    // The prehashed "ED" form signs the 64-byte BLAKE2b digest of the message, not the message
    // itself.
    if (!options.legacy) {
      std::vector<std::uint8_t> digest(crypto_generichash_BYTES_MAX);
      crypto_generichash(digest.data(), digest.size(), signed_bytes.data(), signed_bytes.size(), nullptr, 0);
      signed_bytes = digest;
    }
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, signed_bytes.data(), signed_bytes.size(), secret_key_.data());
    // The tag, the id and the 64-byte signature make a 74-byte line.
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(options.legacy ? 'd' : 'D')};
    const auto& id = options.other_key_id ? *options.other_key_id : key_id_;
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());

    // The global signature covers the first signature followed by the trusted comment, which ties
    // the comment to that signature.
    std::vector<std::uint8_t> global_input(sig.begin(), sig.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), secret_key_.data());
    return "untrusted comment: signature from kelo test key\n" + to_base64(line) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + to_base64({global.begin(), global.end()}) + "\n";
  }

 private:
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace kelo::test
