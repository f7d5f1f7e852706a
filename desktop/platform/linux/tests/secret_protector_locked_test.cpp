// A locked keyring (its own test program: locking cannot be undone without a prompt).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "linux_system.hpp"
#include "secret_protector.hpp"
#include "state/history_key.hpp"
#include "temp_folder.hpp"

using namespace kelo::platform::linux_desktop;
using kelo::desktop::load_history_key;
using kelo::desktop::MemoryReasonKind;

TEST(SecretProtectorLocked, ALockedKeyringIsAFailureNotAPrompt) {
  const ProtectBytes key(32, 0x5A);
  auto blob = protect_secret(key);
  ASSERT_TRUE(blob) << blob.error().text;
  LinuxSystem system;
  const kelo::test::TempFolder stored;
  // Loading once while the keyring is still open leaves a protected history key in `stored`, so
  // the load after locking meets an existing key rather than a first start.
  ASSERT_TRUE(load_history_key(stored.path(), system));

  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  GList* locked = nullptr;
  // Locks the collections the service loaded; more than zero locked objects is required, since
  // with none locked the failures checked below would prove nothing.
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, &locked, nullptr), 0);
  g_list_free_full(locked, g_object_unref);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  // The blob made while unlocked now comes back as a Locked failure, without waiting on an unlock
  // prompt.
  auto opened = unprotect_secret(*blob);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().failure, ProtectFailure::Locked);
  auto made = protect_secret(key);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().failure, ProtectFailure::Locked);

  // What the user is told: the keyring is locked, for a stored key and a new one.
  auto stored_key = load_history_key(stored.path(), system);
  ASSERT_FALSE(stored_key);
  EXPECT_EQ(stored_key.error().kind, MemoryReasonKind::KeyringLocked) << stored_key.error().text;
  // A fresh folder holds no key, so this load takes the path that makes a new one, and it must
  // report the same locked keyring.
  const kelo::test::TempFolder first_start;
  auto new_key = load_history_key(first_start.path(), system);
  ASSERT_FALSE(new_key);
  EXPECT_EQ(new_key.error().kind, MemoryReasonKind::KeyringLocked) << new_key.error().text;
}
