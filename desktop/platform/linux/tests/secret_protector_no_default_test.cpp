// A keyring with no default collection (its own test program: it runs on a
// gnome-keyring started without a login keyring, and nothing on its bus
// shows the prompt that would make one).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <filesystem>

#include "linux_system.hpp"
#include "secret_protector.hpp"
#include "state/history_key.hpp"
#include "temp_folder.hpp"

using namespace kelo::platform::linux_desktop;
using kelo::desktop::load_history_key;
using kelo::desktop::MemoryReasonKind;

namespace {

bool has_default_collection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  if (!service) return false;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, nullptr);
  const bool found = collection != nullptr;
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return found;
}

}  // namespace

TEST(SecretProtectorNoDefault, MakingNoDefaultKeyringIsAFailureOfItsOwn) {
  ASSERT_FALSE(has_default_collection());
  const ProtectBytes key(32, 0x5A);
  auto made = protect_secret(key);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().failure, ProtectFailure::NoDefaultKeyring) << made.error().text;
  EXPECT_FALSE(has_default_collection());

  // What the user is told, and nothing is stored.
  LinuxSystem system;
  auto blob = system.protect(key);
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().kind, kelo::platform::ErrorKind::NotFound) << blob.error().text;
  const kelo::test::TempFolder first_start;
  auto new_key = load_history_key(first_start.path(), system);
  ASSERT_FALSE(new_key);
  EXPECT_EQ(new_key.error().kind, MemoryReasonKind::NoDefaultKeyring) << new_key.error().text;
  EXPECT_FALSE(std::filesystem::exists(first_start / "history.key"));
}
