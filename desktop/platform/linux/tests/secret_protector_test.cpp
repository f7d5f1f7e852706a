// Key protection against a real gnome-keyring in a private D-Bus session.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <libsecret/secret.h>

#include "linux_system.hpp"
#include "secret_protector.hpp"
#include "state/history_key.hpp"
#include "temp_folder.hpp"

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

// Another item under the program's attributes, as a concurrent first start
// or any other client of the session could make one.
bool store_foreign_wrapping_key(unsigned char fill) {
  static const SecretSchema schema = {
      "org.kelo.Kelo.WrappingKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const std::vector<unsigned char> key(32, fill);
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()), 32, "application/octet-stream");
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("history-key-wrapping"));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  SecretCollection* collection =
      service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                                 &error)
              : nullptr;
  // Never replacing: a second item beside the first.
  SecretItem* item = collection ? secret_item_create_sync(collection, &schema, attributes, "another item", value,
                                                          SECRET_ITEM_CREATE_NONE, nullptr, &error)
                                : nullptr;
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  if (error) g_error_free(error);
  const bool stored = item != nullptr;
  if (item) g_object_unref(item);
  if (collection) g_object_unref(collection);
  if (service) g_object_unref(service);
  return stored;
}

}  // namespace

TEST(SecretProtector, MoreItemsUnderTheSameAttributesDoNotStopTheKeyFromOpening) {
  const ProtectBytes key = secret_bytes();
  auto blob = protect_secret(key);
  ASSERT_TRUE(blob) << blob.error().text;
  // Several, so that some come before the right one in the keyring's answer.
  for (const unsigned fill : {0x11u, 0x22u, 0x33u}) ASSERT_TRUE(store_foreign_wrapping_key(static_cast<unsigned char>(fill)));
  auto opened = unprotect_secret(*blob);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, key);
  auto again = protect_secret(key);
  ASSERT_TRUE(again);
  EXPECT_EQ(unprotect_secret(*again).value_or(ProtectBytes{}), key);
}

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
        // The user is told that no keyring answered.
        bool told = false;
        {
          const kelo::test::TempFolder data;  // gone before the exit
          LinuxSystem system;
          auto key = kelo::desktop::load_history_key(data.path(), system);
          told = !key && key.error().kind == kelo::desktop::MemoryReasonKind::NoKeyring;
        }
        std::exit(!blob && blob.error().failure == ProtectFailure::NoKeyring && told ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}
