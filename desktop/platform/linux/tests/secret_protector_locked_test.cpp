// A locked keyring (its own test program: locking cannot be undone without a prompt).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "secret_protector.hpp"

using namespace kelo::platform::linux_desktop;

TEST(SecretProtectorLocked, ALockedKeyringIsAFailureNotAPrompt) {
  const ProtectBytes key(32, 0x5A);
  auto blob = protect_secret(key);
  ASSERT_TRUE(blob) << blob.error().text;

  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, &locked, nullptr), 0);
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  auto opened = unprotect_secret(*blob);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().failure, ProtectFailure::NoKeyring);
  auto made = protect_secret(key);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().failure, ProtectFailure::NoKeyring);
}
