// Key protection against a real gnome-keyring in a private D-Bus session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "secret_protector.hpp"

using namespace kelo::platform::linux_desktop;

namespace {

ProtectBytes secret_bytes() {
  ProtectBytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

bool contains(const ProtectBytes& haystack, const ProtectBytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

TEST(SecretProtector, RoundTripsWithoutKeepingTheSecretInTheBlob) {
  const ProtectBytes key = secret_bytes();
  auto blob = protect_secret(key);
  ASSERT_TRUE(blob) << blob.error().text;
  EXPECT_FALSE(contains(*blob, key));
  EXPECT_NE(blob->size(), key.size());
  auto opened = unprotect_secret(*blob);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, key);

  // A second protection reuses the stored wrapping key: both blobs open.
  auto again = protect_secret(key);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(unprotect_secret(*again).value_or(ProtectBytes{}), key);
  EXPECT_EQ(unprotect_secret(*blob).value_or(ProtectBytes{}), key);
}

TEST(SecretProtector, RefusesBlobsItDidNotMake) {
  auto blob = protect_secret(secret_bytes());
  ASSERT_TRUE(blob);
  for (std::size_t at : {std::size_t{0}, std::size_t{10}, blob->size() - 1}) {
    ProtectBytes changed = *blob;
    changed[at] ^= 0x01;
    auto opened = unprotect_secret(changed);
    ASSERT_FALSE(opened) << at;
    EXPECT_EQ(opened.error().failure, ProtectFailure::InvalidBlob);
  }
  EXPECT_EQ(unprotect_secret(secret_bytes()).error().failure, ProtectFailure::InvalidBlob);  // the raw key
  EXPECT_EQ(unprotect_secret({}).error().failure, ProtectFailure::InvalidBlob);
}

// Runs in a freshly started copy of this program: a D-Bus connection does
// not survive a fork.
TEST(SecretProtectorDeathTest, NoSecretServiceIsAFailureNotAPrompt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelo-bus", 1);
        auto blob = protect_secret(secret_bytes());
        std::exit(!blob && blob.error().failure == ProtectFailure::NoKeyring ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}
