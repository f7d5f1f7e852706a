// Update signatures: what passes, every way a signature must fail, and
// cross-checks with Debian's minisign in both directions.
#include "service/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_folder.hpp"
#include "update_signing.hpp"

using namespace kelo::desktop;
using kelo::test::TestSigner;

namespace {

// Views the string's bytes as uint8 without copying; the string must outlive the span, as the
// package strings here do.
std::span<const std::uint8_t> text_span(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string flip_base64_char(std::string signature_file, std::size_t line, std::size_t column) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < line; ++i) at = signature_file.find('\n', at) + 1;
  char& c = signature_file[at + column];
  c = c == 'A' ? 'B' : 'A';
  return signature_file;
}

// command -v exits 0 only when the shell finds the program.
bool have_minisign() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

}  // namespace

// Accepts the bare key line or a whole .pub file with its comment line; rejects empty input,
// non-base64 and a line with its first four characters cut off.
TEST(Minisign, PublicKeyIsReadFromTheLineOrTheWholeFile) {
  const TestSigner signer;
  EXPECT_TRUE(parse_minisign_public_key(signer.public_key_line()));
  EXPECT_TRUE(parse_minisign_public_key("untrusted comment: minisign public key\n" + signer.public_key_line() + "\n"));
  for (const std::string& bad : {std::string(), std::string("not base64!"), signer.public_key_line().substr(4)}) {
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
  }
}

TEST(Minisign, OnlyAnUntouchedSignatureOfTheAnnouncedVersionPasses) {
  const TestSigner signer;
  const TestSigner stranger;
  const auto key = *parse_minisign_public_key(signer.public_key_line());
  const std::string package = "the new program";
  const std::string comment = "timestamp:1765000000 file:kelo-linux-x86_64 version:1.4.1";
  const std::string good = signer.sign(package, comment);
  ASSERT_TRUE(verify_minisign(key, good, text_span(package), "1.4.1"));

  std::array<std::uint8_t, 8> other_id{1, 2, 3, 4, 5, 6, 7, 8};
  std::string edited_comment = good;
  // 13 is the length of "version:1.4.1"; the global signature covers the trusted comment, so an
  // edit without re-signing must fail.
  edited_comment.replace(edited_comment.find("version:1.4.1"), 13, "version:1.4.2");
  struct Case {
    const char* name;
    std::string signature;
    std::string package;
    std::string version;
  };
  // Each case must fail with the same kBadSignature, including a version that only shares a
  // prefix, a legacy non-prehashed signature and a missing version word.
  const Case cases[] = {
      {"other key id", signer.sign(package, comment, {.other_key_id = &other_id}), package, "1.4.1"},
      {"other key", stranger.sign(package, comment), package, "1.4.1"},
      {"legacy Ed", signer.sign(package, comment, {.legacy = true}), package, "1.4.1"},
      {"flipped package byte", good, "the new prograM", "1.4.1"},
      {"flipped signature byte", flip_base64_char(good, 1, 30), package, "1.4.1"},
      {"flipped global signature byte", flip_base64_char(good, 3, 10), package, "1.4.1"},
      {"edited trusted comment", edited_comment, package, "1.4.1"},
      {"signed for another version", signer.sign(package, "version:1.4.0"), package, "1.4.1"},
      {"version only as a prefix", signer.sign(package, "version:1.4.10"), package, "1.4.1"},
      {"no version word", signer.sign(package, "timestamp:1 file:kelo"), package, "1.4.1"},
      {"cut short", good.substr(0, good.find("trusted comment")), package, "1.4.1"},
      {"empty", "", package, "1.4.1"},
  };
  for (const Case& c : cases) {
    const auto result = verify_minisign(key, c.signature, text_span(c.package), c.version);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), kBadSignature) << c.name;
  }
}

TEST(Minisign, AgreesWithDebiansMinisign) {
  if (!have_minisign()) GTEST_SKIP() << "minisign is not installed";
  const kelo::test::TempFolder temp;
  const std::string package = "a package of some bytes\n";
  kelo::test::write_file(temp / "pkg", package);

  // Debian's signature passes ours.
  const std::string make =
      "cd " + temp.path().string() +
      " && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1"
      " && minisign -S -s key.sec -m pkg -x pkg.minisig -t 'timestamp:1 file:pkg version:2.0.0' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const auto key = parse_minisign_public_key(kelo::test::read_file(temp / "key.pub"));
  ASSERT_TRUE(key);
  EXPECT_TRUE(verify_minisign(*key, kelo::test::read_file(temp / "pkg.minisig"), text_span(package), "2.0.0"));
  // The same valid signature fails when a different version is expected.
  EXPECT_FALSE(verify_minisign(*key, kelo::test::read_file(temp / "pkg.minisig"), text_span(package), "2.0.1"));

  // Ours passes Debian's, which insists on the pre-hashed form (-H).
  const TestSigner signer;
  kelo::test::write_file(temp / "ours.minisig", signer.sign(package, "timestamp:1 version:2.0.0"));
  const std::string check = "cd " + temp.path().string() + " && minisign -V -H -q -P " + signer.public_key_line() +
                            " -m pkg -x ours.minisig >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
  // Changing the package makes the CLI reject our signature, showing the check above does not pass
  // regardless of input.
  kelo::test::write_file(temp / "pkg", package + "x");
  EXPECT_NE(std::system(check.c_str()), 0);
}
