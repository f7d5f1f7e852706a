/*
 * Seals history fields with XChaCha20-Poly1305 and computes keyed BLAKE3 content hashes, both
 * under two keys that derive_vault_keys draws from one history key through fixed BLAKE3 derivation
 * contexts. seal_field writes a format byte, a fresh random nonce and the ciphertext with its tag,
 * using the field kind's context text as associated data. open_field and open_field_string reverse
 * this and return Unreadable when the blob does not check out. The hash functions pick a content
 * hash by clip kind, always keyed with the vault's hash key.
 */
#include "kelo/core/vault.hpp"

#include <blake3.h>
#include <sodium.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "kelo/core/fatal.hpp"

namespace kelo::core {

namespace {

// Fixed forever: data sealed under these texts must keep opening.
constexpr std::array<std::pair<FieldKind, std::string_view>, 11> kFieldContexts{{
    {FieldKind::ClipText, "kelo clip text"},
    {FieldKind::ClipFiles, "kelo clip files"},
    {FieldKind::ClipHtml, "kelo clip html"},
    {FieldKind::ClipRtf, "kelo clip rtf"},
    {FieldKind::ClipSourceApp, "kelo clip source app"},
    {FieldKind::ClipSourceBundle, "kelo clip source bundle"},
    {FieldKind::CollectionName, "kelo collection name"},
    {FieldKind::Picture, "kelo picture"},
    {FieldKind::Thumbnail, "kelo thumbnail"},
    {FieldKind::AppIcon, "kelo app icon"},
    {FieldKind::KeyCheck, "kelo key check"},
}};

// Display names for each kind, read by field_kind_name and matched exactly, case included, by
// field_kind_from_name; in this file they take no part in sealing.
constexpr std::array<std::pair<FieldKind, std::string_view>, 11> kFieldNames{{
    {FieldKind::ClipText, "ClipText"},
    {FieldKind::ClipFiles, "ClipFiles"},
    {FieldKind::ClipHtml, "ClipHtml"},
    {FieldKind::ClipRtf, "ClipRtf"},
    {FieldKind::ClipSourceApp, "ClipSourceApp"},
    {FieldKind::ClipSourceBundle, "ClipSourceBundle"},
    {FieldKind::CollectionName, "CollectionName"},
    {FieldKind::Picture, "Picture"},
    {FieldKind::Thumbnail, "Thumbnail"},
    {FieldKind::AppIcon, "AppIcon"},
    {FieldKind::KeyCheck, "KeyCheck"},
}};

// The static is set once by the first call, thread-safely, so a failed start is never retried and
// ends the program on every call; randombytes_buf needs this set-up first.
void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) fatal("the system random source is unavailable");
}

// Fills the whole Hash32 from the finalized hasher.
Hash32 finish(blake3_hasher& hasher) {
  Hash32 out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

// BLAKE3's key-derivation mode makes the context text select the output, so CipherKey and HashKey
// give unrelated keys from the same input; the hasher holds key material and is wiped before
// returning.
Key32 derive_key(DeriveContext context, const Key32& key) {
  const std::string_view ctx = derive_context(context);
  blake3_hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher, ctx.data(), ctx.size());
  blake3_hasher_update(&hasher, key.data(), key.size());
  Key32 out;
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  sodium_memzero(&hasher, sizeof hasher);
  return out;
}

}  // namespace

Key32::Key32(std::span<const std::uint8_t, 32> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

// Wipes the key bytes when the object ends, so the key does not stay in released memory.
Key32::~Key32() { sodium_memzero(bytes_.data(), bytes_.size()); }

// sodium_memcmp takes the same time wherever the bytes differ, so a comparison leaks nothing about
// the keys through timing.
bool Key32::operator==(const Key32& other) const {
  return sodium_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

// A kind missing from kFieldContexts ends the program rather than sealing or opening under an
// unknown context.
std::string_view field_context(FieldKind kind) {
  for (const auto& [k, ctx] : kFieldContexts) {
    if (k == kind) return ctx;
  }
  fatal("unknown field kind");
}

// Changing any of these texts changes every derived key and file-list hash, so existing blobs
// would stop opening and stored hashes stop matching; an out-of-range value falls past the switch
// to fatal.
std::string_view derive_context(DeriveContext context) {
  switch (context) {
    case DeriveContext::CipherKey: return "kelo history cipher key 1";
    case DeriveContext::HashKey: return "kelo history hash key 1";
    case DeriveContext::FileList: return "kelo clip file list hash v01";
  }
  fatal("unknown derivation context");
}

// Unlike field_context, an unlisted kind gives "?" instead of ending the program.
std::string_view field_kind_name(FieldKind kind) {
  for (const auto& [k, name] : kFieldNames) {
    if (k == kind) return name;
  }
  return "?";
}

std::optional<FieldKind> field_kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kFieldNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

// Prints a fixed text so logging a Vault never writes key bytes.
std::ostream& operator<<(std::ostream& out, const Vault&) { return out << "Vault{keys hidden}"; }

// The same history key always yields the same two keys, so a Vault can be rebuilt from it at any
// time.
Vault derive_vault_keys(const Key32& history_key) {
  ensure_sodium();
  return Vault{derive_key(DeriveContext::CipherKey, history_key),
               derive_key(DeriveContext::HashKey, history_key)};
}

// Byte 0 is kSealFormat, the next kNonceBytes bytes are the random nonce, and the rest is
// ciphertext followed by the tag. The kind's context is bound as associated data, so a blob sealed
// as ClipText fails to open as ClipHtml, and the fresh nonce makes two seals of the same text
// differ.
Bytes seal_field(const Vault& vault, FieldKind kind, std::span<const std::uint8_t> plain) {
  ensure_sodium();
  const std::string_view ad = field_context(kind);
  Bytes blob(plain.size() + kSealOverhead);
  blob[0] = kSealFormat;
  std::uint8_t* nonce = blob.data() + 1;
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long written = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      blob.data() + 1 + kNonceBytes, &written, plain.data(), plain.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr, nonce,
      vault.cipher_key.data());
  if (rc != 0 || written != plain.size() + kTagBytes) {
    fatal("XChaCha20-Poly1305 encrypts any message that fits in memory");
  }
  return blob;
}

Bytes seal_field(const Vault& vault, FieldKind kind, std::string_view plain) {
  return seal_field(vault, kind, as_bytes(plain));
}

namespace {

// Opens the sealed blob into `plain` (bytes or a string), sized to fit.
template <class Out>
std::expected<Out, Unreadable> open_into(const Vault& vault, FieldKind kind, std::span<const std::uint8_t> blob) {
  // The size test comes first, so blob[0] is read only once the span holds the format byte and
  // nonce; an empty span returns Unreadable without touching memory. The second test rejects blobs
  // shorter than the fixed overhead seal_field adds.
  if (blob.size() < 1 + kNonceBytes || blob[0] != kSealFormat) return std::unexpected(Unreadable{});
  if (blob.size() < kSealOverhead) return std::unexpected(Unreadable{});
  ensure_sodium();
  const std::string_view ad = field_context(kind);
  const std::uint8_t* nonce = blob.data() + 1;
  const std::size_t sealed_size = blob.size() - 1 - kNonceBytes;  // ciphertext and tag
  int rc = -1;
  unsigned long long written = 0;
  // Gives the plaintext length on success and 0 on failure, so a failed open shrinks the output to
  // nothing; rc then tells a failure apart from an empty message.
  const auto decrypt = [&](std::uint8_t* out) {
    rc = crypto_aead_xchacha20poly1305_ietf_decrypt(out, &written, nullptr, nonce + kNonceBytes, sealed_size,
                                                    reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                                    nonce, vault.cipher_key.data());
    return rc == 0 ? static_cast<std::size_t>(written) : 0;
  };
  Out plain;
  if constexpr (std::is_same_v<Out, std::string>) {
    // Decrypted straight into the string, without zeroing it first.
    plain.resize_and_overwrite(sealed_size - kTagBytes,
                               [&](char* out, std::size_t) { return decrypt(reinterpret_cast<std::uint8_t*>(out)); });
  } else {
    // Sized for the longest possible plaintext, then cut to the length decryption reports.
    plain.resize(sealed_size - kTagBytes);
    plain.resize(decrypt(plain.data()));
  }
  // A wrong key, another kind's context, any altered byte or a truncated blob fails the tag check
  // and ends here.
  if (rc != 0) return std::unexpected(Unreadable{});
  return plain;
}

}  // namespace

std::expected<Bytes, Unreadable> open_field(const Vault& vault, FieldKind kind,
                                            std::span<const std::uint8_t> blob) {
  return open_into<Bytes>(vault, kind, blob);
}

std::expected<std::string, Unreadable> open_field_string(const Vault& vault, FieldKind kind,
                                                         std::span<const std::uint8_t> blob) {
  return open_into<std::string>(vault, kind, blob);
}

// BLAKE3 keyed mode under the vault's hash key; it needs no libsodium set-up.
Hash32 keyed_hash(const Vault& vault, std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, vault.hash_key.data());
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  return finish(hasher);
}

// Hashes the bytes unkeyed first and then keys the fixed-size digest, so the keyed step always
// reads a short input of one size.
Hash32 keyed_hash_of_digest(const Vault& vault, std::span<const std::uint8_t> bytes) {
  blake3_hasher plain;
  blake3_hasher_init(&plain);
  blake3_hasher_update(&plain, bytes.data(), bytes.size());
  const Hash32 digest = finish(plain);
  return keyed_hash(vault, digest);
}

Hash32 text_content_hash(const Vault& vault, std::string_view text) {
  return keyed_hash_of_digest(vault, as_bytes(text));
}

// Each path is preceded by a zero byte, so the list cannot be confused with another: ["ab"] feeds
// 0,a,b while ["a","b"] feeds 0,a,0,b. Order counts, and an empty list hashes no input beyond the
// FileList context before being keyed.
Hash32 files_content_hash(const Vault& vault, const std::vector<std::string>& files) {
  const std::string_view ctx = derive_context(DeriveContext::FileList);
  blake3_hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher, ctx.data(), ctx.size());
  const std::uint8_t zero = 0;
  for (const std::string& path : files) {
    blake3_hasher_update(&hasher, &zero, 1);
    blake3_hasher_update(&hasher, path.data(), path.size());
  }
  return keyed_hash(vault, finish(hasher));
}

// Image wins over files and files over text; an image clip returns the hash it already carries,
// unchanged here.
Hash32 clip_content_hash(const Vault& vault, const Clip& clip) {
  if (clip.image) return clip.image->hash;
  if (!clip.files.empty()) return files_content_hash(vault, clip.files);
  return text_content_hash(vault, clip.text);
}

}  // namespace kelo::core
