/*
 * Tests sealing and opening of encrypted fields and the keyed content hashes of a Vault. Each
 * field kind has its own context string, so a blob opens only as the kind it was sealed as and
 * only with the same history key. Sealed blobs start with a format byte and carry a fixed
 * overhead. clip_content_hash picks its rule by what the clip holds.
 */
#include "kelo/core/vault.hpp"

#include <gtest/gtest.h>

#include <set>

#include "db_fixture.hpp"

using namespace kelo::core;
using kelo::test::vault_of;

namespace {

// All eleven field kinds, in the order matching the context lengths checked below.
const FieldKind kAllKinds[] = {FieldKind::ClipText,      FieldKind::ClipFiles,     FieldKind::ClipHtml,
                               FieldKind::ClipRtf,       FieldKind::ClipSourceApp, FieldKind::ClipSourceBundle,
                               FieldKind::CollectionName, FieldKind::Picture,      FieldKind::Thumbnail,
                               FieldKind::AppIcon,       FieldKind::KeyCheck};

}  // namespace

TEST(Vault, ContextsAreDistinctWithTheirFixedLengths) {
  // The expected context length of each kind in kAllKinds. Together with the three derive
  // contexts, the set must hold 14 distinct strings, so no two contexts coincide.
  const std::size_t lengths[] = {14, 15, 14, 13, 20, 23, 20, 12, 14, 13, 14};
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < std::size(kAllKinds); ++i) {
    const auto ctx = field_context(kAllKinds[i]);
    EXPECT_EQ(ctx.size(), lengths[i]) << field_kind_name(kAllKinds[i]);
    seen.insert(ctx);
  }
  EXPECT_EQ(derive_context(DeriveContext::CipherKey).size(), 25u);
  EXPECT_EQ(derive_context(DeriveContext::HashKey).size(), 23u);
  EXPECT_EQ(derive_context(DeriveContext::FileList).size(), 28u);
  seen.insert(derive_context(DeriveContext::CipherKey));
  seen.insert(derive_context(DeriveContext::HashKey));
  seen.insert(derive_context(DeriveContext::FileList));
  EXPECT_EQ(seen.size(), 14u);
}

TEST(Vault, SealsWith41BytesOfOverheadAndFreshNonces) {
  const Vault vault = vault_of(1);
  // An empty text seals to exactly the 41-byte overhead, starting with format byte 0x01, and opens
  // back to empty.
  const Bytes empty = seal_field(vault, FieldKind::ClipText, std::string_view{});
  EXPECT_EQ(empty.size(), 41u);
  EXPECT_EQ(empty[0], 0x01);
  auto opened = open_field(vault, FieldKind::ClipText, empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  const Bytes a = seal_field(vault, FieldKind::ClipText, "same text");
  const Bytes b = seal_field(vault, FieldKind::ClipText, "same text");
  EXPECT_EQ(a.size(), 9u + 41u);
  // Sealing the same text twice gives different blobs, yet both open to the same text.
  EXPECT_NE(a, b);
  EXPECT_EQ(as_text(*open_field(vault, FieldKind::ClipText, a)), "same text");
  EXPECT_EQ(as_text(*open_field(vault, FieldKind::ClipText, b)), "same text");
}

TEST(Vault, RefusesWrongKindKeyOrAnyChangedByte) {
  const Vault vault = vault_of(1);
  const Bytes blob = seal_field(vault, FieldKind::ClipText, "secret value");
  EXPECT_FALSE(open_field(vault, FieldKind::ClipSourceApp, blob));
  EXPECT_FALSE(open_field(vault_of(2), FieldKind::ClipText, blob));
  // Flipping the low bit of any single byte, the format byte included, must make opening fail.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    Bytes changed = blob;
    changed[i] ^= 0x01;
    EXPECT_FALSE(open_field(vault, FieldKind::ClipText, changed)) << "byte " << i;
  }
  Bytes format2 = blob;
  format2[0] = 0x02;
  EXPECT_FALSE(open_field(vault, FieldKind::ClipText, format2));
  // Blobs cut below the 41-byte overhead, down to empty, are refused.
  EXPECT_FALSE(open_field(vault, FieldKind::ClipText, std::span(blob).first(40)));
  EXPECT_FALSE(open_field(vault, FieldKind::ClipText, std::span(blob).first(24)));
  EXPECT_FALSE(open_field(vault, FieldKind::ClipText, Bytes{}));
  Bytes short_blob = seal_field(vault, FieldKind::ClipText, std::string_view{});
  short_blob.back() ^= 0x80;  // one bit of the tag
  EXPECT_FALSE(open_field(vault, FieldKind::ClipText, short_blob));
}

TEST(Vault, EveryKindOpensOnlyAsItself) {
  const Vault vault = vault_of(3);
  for (FieldKind sealed_as : kAllKinds) {
    const Bytes blob = seal_field(vault, sealed_as, "x");
    for (FieldKind opened_as : kAllKinds) {
      // Of the 11 by 11 pairs, only those where the kind matches the one used to seal must open.
      EXPECT_EQ(open_field(vault, opened_as, blob).has_value(), sealed_as == opened_as);
    }
  }
}

TEST(Vault, KeysDifferPerRoleAndHistoryKey) {
  const Vault a = vault_of(1);
  // vault_of derives keys deterministically: the same number gives the same cipher key and another
  // number a different one. Within one vault, the cipher and hash keys also differ.
  EXPECT_FALSE(a.cipher_key == a.hash_key);
  EXPECT_FALSE(a.cipher_key == vault_of(2).cipher_key);
  EXPECT_TRUE(a.cipher_key == vault_of(1).cipher_key);
}

TEST(ContentHash, FileListOrderAndSeparatorsMatter) {
  const Vault vault = vault_of(1);
  const Hash32 ab = files_content_hash(vault, {"a", "b"});
  EXPECT_NE(ab, files_content_hash(vault, {"b", "a"}));
  // {"a", "b"} and {"ab"} must hash apart, so the entries cannot simply be concatenated before
  // hashing.
  EXPECT_NE(ab, files_content_hash(vault, {"ab"}));
  EXPECT_EQ(ab, files_content_hash(vault, {"a", "b"}));
  EXPECT_NE(ab, files_content_hash(vault_of(2), {"a", "b"}));
}

TEST(ContentHash, PicksTheRuleByClipKind) {
  const Vault vault = vault_of(1);
  Clip text;
  text.text = "hello";
  // Text is hashed as a keyed hash over a digest of its bytes, not as a keyed hash over the bytes
  // themselves.
  EXPECT_EQ(clip_content_hash(vault, text), keyed_hash_of_digest(vault, as_bytes("hello")));
  EXPECT_NE(clip_content_hash(vault, text), keyed_hash(vault, as_bytes("hello")));

  Clip files;
  files.files = {"/tmp/x"};
  EXPECT_EQ(clip_content_hash(vault, files), files_content_hash(vault, {"/tmp/x"}));

  Clip picture;
  picture.image = ImageInfo{};
  picture.image->hash[0] = 0x42;
  picture.files = {"/tmp/x.png"};
  // A picture takes its stored image hash even when it also lists files.
  EXPECT_EQ(clip_content_hash(vault, picture), picture.image->hash);
}
