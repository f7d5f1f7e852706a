/*
 * Seals a secret under a random 32-byte wrapping key that the desktop's Secret Service keeps, and
 * opens such blobs again. protect_secret connects and looks up every wrapping key stored under the
 * "purpose" attribute. When there is none, it makes one and stores it in the default collection,
 * which may first have to be made through the keyring's own prompt; the blob is then sealed under
 * the first key. unprotect_secret checks the blob's length and magic, then tries each stored key
 * until one authenticates it. Keys are held in WrapKey values, whose bytes are wiped on
 * destruction, and GLib objects are released through GPtr and ValueUnref.
 */
#include "secret_protector.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace kelo::platform::linux_desktop {

namespace {

// Blob: magic ‖ nonce(24) ‖ XChaCha20-Poly1305(secret) with the magic as associated data.
constexpr unsigned char kMagic[] = {'K', 'E', 'L', 'O', 'K', 'P', '1'};
constexpr std::size_t kMagicBytes = sizeof kMagic;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// The cipher appends the tag after the sealed bytes, so a blob is magic, nonce, secret and tag in
// a row: a 32-byte secret gives 7 + 24 + 32 + 16 = 79 bytes.
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kWrapKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// The one attribute value items are stored and searched under; both go through
// wrap_key_attributes, so a stored key is always found by the search.
constexpr const char* kPurpose = "history-key-wrapping";

// Built once, on first use, and shared by every search and store. The attribute list ends with a
// null name, and with SECRET_SCHEMA_NONE searches also match the schema name.
const SecretSchema* wrap_key_schema() {
  static const SecretSchema schema = {
      "org.kelo.Kelo.WrappingKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Owns one GObject reference and drops it with g_object_unref, so an early return releases a
// service, collection or item.
template <typename T>
struct GUnref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Takes ownership of `error` and frees it, returning its message, or `fallback` when there is no
// error or no message; each GError path ends here once.
std::string take_message(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  g_error_free(error);
  return text;
}

std::unexpected<ProtectError> failure(ProtectFailure kind, std::string text) {
  return std::unexpected(ProtectError{kind, std::move(text)});
}

// 32 key bytes wiped when dropped.
struct WrapKey {
  unsigned char bytes[kWrapKeyBytes]{};
  // sodium_memzero is not removed as a dead store the way a plain memset may be, so every WrapKey
  // that goes out of scope leaves no key bytes behind.
  ~WrapKey() { sodium_memzero(bytes, sizeof bytes); }
};

// The table borrows both strings, which are literals, so it is made with no free functions; each
// caller unrefs it after the call it feeds.
GHashTable* wrap_key_attributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
  return attributes;
}

// Asks the keyring to make a default collection, under the name libsecret
// gives the one it makes for other applications (in the user's language);
// its own dialog asks the user for the new keyring's password, and this
// waits for the answer, or for a stop, which dismisses the dialog. A
// dismissed prompt (also one no prompter could show) is an error too. Not
// secret_collection_create_sync: its prompt's D-Bus proxy would leave what
// its signal subscriptions hold to a main context that ends with the call;
// this one is run until nothing is left.
std::expected<void, std::string> make_default_collection(SecretService* service, const ProtectPrompt& prompt) {
  // A private context pushed as the thread default, so libsecret's callbacks for this request are
  // dispatched only by the loops below.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  GAsyncResult* result = nullptr;
  // The callback keeps its own reference to the answer through `out`; the wait below spins until
  // it is set.
  secret_collection_create(
      service, g_dgettext("libsecret", "Default keyring"), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE,
      cancellable,
      [](GObject*, GAsyncResult* answer, gpointer out) {
        *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(answer));
      },
      &result);
  // prompt.asking, when set, runs once the request has gone out and before the wait on the user.
  if (prompt.asking) prompt.asking();
  {
    // Cancelled on this thread, in this context, where libsecret answers it
    // by dismissing the prompt.
    const std::stop_callback dismiss(prompt.stop, [context, cancellable] {
      // The cancel runs inside `context`, through a source that holds its own reference to the
      // cancellable. The reference matters because that source may still be pending when the
      // cancellable is unreffed after the wait.
      g_main_context_invoke_full(
          context, G_PRIORITY_DEFAULT,
          [](gpointer cancel) -> gboolean {
            g_cancellable_cancel(G_CANCELLABLE(cancel));
            return G_SOURCE_REMOVE;
          },
          g_object_ref(cancellable), g_object_unref);
    });
    while (!result) g_main_context_iteration(context, TRUE);
  }
  // The stop_callback ended with its block, so no cancel can be queued from here on.
  g_object_unref(cancellable);
  GError* error = nullptr;
  // On failure `made` is null and `error` is left for take_message below, which frees it.
  SecretCollection* made = secret_collection_create_finish(result, &error);
  const bool made_one = made != nullptr;
  if (made) g_object_unref(made);
  g_object_unref(result);
  while (g_main_context_iteration(context, FALSE)) continue;
  // Popped only after the non-blocking loop has run every source still pending, such as a late
  // cancel.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!made_one) return std::unexpected(take_message(error, "the prompt was dismissed"));
  return {};
}

// The default collection, only when it is unlocked: a locked one is a
// failure, never a prompt. A keyring without one is asked once to make one.
std::expected<GPtr<SecretCollection>, ProtectError> unlocked_default_collection(SecretService* service,
                                                                                const ProtectPrompt& prompt) {
  // A null with no error means the service has no default alias. That case alone leads to the
  // single attempt to make one; a null with an error is a failure.
  const auto find = [service](GError** error) {
    return secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                            error);
  };
  GError* error = nullptr;
  SecretCollection* collection = find(&error);
  if (!collection && !error) {
    if (auto made = make_default_collection(service, prompt); !made) {
      return failure(ProtectFailure::NoDefaultKeyring,
                     "the keyring has no default collection, and making one was refused or failed: " + made.error());
    }
    // Looked up again by alias instead of using the collection just made, so the result comes from
    // the same path as any other start.
    collection = find(&error);
  }
  if (!collection) return failure(ProtectFailure::NoKeyring, take_message(error, "the keyring has no default collection"));
  // Owned from here, so the Locked return below still releases the collection.
  GPtr<SecretCollection> owned(collection);
  if (secret_collection_get_locked(collection)) {
    return failure(ProtectFailure::Locked, "the keyring is locked");
  }
  return owned;
}

std::expected<GPtr<SecretService>, ProtectError> connect() {
  GError* error = nullptr;
  // SECRET_SERVICE_OPEN_SESSION opens the transfer session up front, so secrets can be read and
  // written on this service.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) return failure(ProtectFailure::NoKeyring, take_message(error, "no Secret Service"));
  return GPtr<SecretService>(service);
}

// Every wrapping key the keyring holds under our attributes (a concurrent
// first start or another client may have made more than one); empty when
// it holds none.
std::expected<std::vector<WrapKey>, ProtectError> lookup_wrap_keys(SecretService* service) {
  GHashTable* attributes = wrap_key_attributes();
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every match, and without SECRET_SEARCH_UNLOCK nothing is unlocked or
  // prompted for, so locked items come back as they are and are sorted out below.
  GList* items = secret_service_search_sync(service, wrap_key_schema(), attributes, SECRET_SEARCH_ALL,
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) return failure(ProtectFailure::NoKeyring, take_message(error, "the keyring cannot be searched"));
  std::vector<WrapKey> keys;
  keys.reserve(g_list_length(items));
  // Only the last problem is kept, and it is returned only when no key at all could be read; one
  // readable key is enough, whatever the others are.
  std::optional<ProtectError> problem;
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      problem = ProtectError{ProtectFailure::Locked, "the keyring is locked"};
      continue;
    }
    GError* load_error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &load_error)) {
      // The item's locked flag is what the service last told this process:
      // a keyring locked since then says so only now.
      const bool locked = g_error_matches(load_error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
      problem = ProtectError{locked ? ProtectFailure::Locked : ProtectFailure::NoKeyring,
                             take_message(load_error, "the wrapping key cannot be read")};
      continue;
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // A value of any other length, such as an item another client stored under the same
    // attributes, is skipped without an error.
    if (length != kWrapKeyBytes) continue;
    std::copy_n(reinterpret_cast<const unsigned char*>(bytes), kWrapKeyBytes, keys.emplace_back().bytes);
  }
  g_list_free_full(items, g_object_unref);
  // For example, one locked item and one readable item give one key and no error; two locked items
  // give Locked.
  if (keys.empty() && problem) return std::unexpected(std::move(*problem));
  return keys;
}

std::expected<void, ProtectError> store_wrap_key(SecretService* service, const WrapKey& key,
                                                 const ProtectPrompt& prompt) {
  // Only storing needs the default collection, and a locked one fails here rather than prompting.
  auto collection = unlocked_default_collection(service, prompt);
  if (!collection) return std::unexpected(collection.error());
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(reinterpret_cast<const gchar*>(key.bytes), kWrapKeyBytes, "application/octet-stream"));
  GHashTable* attributes = wrap_key_attributes();
  GError* error = nullptr;
  // SECRET_ITEM_CREATE_NONE adds a new item even when a matching one exists, so concurrent first
  // starts can each add a key; lookup_wrap_keys reads them all.
  SecretItem* item = secret_item_create_sync(collection->get(), wrap_key_schema(), attributes,
                                             "Kelo history key protection", value.get(),
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error);
  g_hash_table_unref(attributes);
  if (!item) return failure(ProtectFailure::NoKeyring, take_message(error, "the wrapping key cannot be stored"));
  g_object_unref(item);
  return {};
}

}  // namespace

std::expected<ProtectBytes, ProtectError> protect_secret(std::span<const std::uint8_t> secret,
                                                          const ProtectPrompt& prompt) {
  // sodium_init returns 0, or 1 when it already ran, and -1 on failure; randombytes_buf needs it
  // first.
  if (sodium_init() < 0) return failure(ProtectFailure::NoKeyring, "no random source");
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto keys = lookup_wrap_keys(service->get());
  if (!keys) return std::unexpected(keys.error());
  // No key yet: a fresh key is made and stored before it seals anything, so a blob is never sealed
  // under a key the keyring does not hold.
  if (keys->empty()) {
    randombytes_buf(keys->emplace_back().bytes, kWrapKeyBytes);
    if (auto stored = store_wrap_key(service->get(), keys->front(), prompt); !stored) return std::unexpected(stored.error());
  }
  // With several keys, the first the search returned seals; unprotect tries each one, so every
  // stored key stays usable.
  const WrapKey& key = keys->front();
  ProtectBytes blob(kMagicBytes + kNonceBytes + secret.size() + kTagBytes);
  std::copy_n(kMagic, kMagicBytes, blob.begin());
  unsigned char* nonce = blob.data() + kMagicBytes;
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long written = 0;
  // The ciphertext and tag are written right after the nonce. The magic is bound as associated
  // data, so a blob with its magic changed does not open.
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &written, secret.data(), secret.size(), kMagic,
                                             kMagicBytes, nullptr, nonce, key.bytes);
  return blob;
}

std::expected<ProtectBytes, ProtectError> unprotect_secret(std::span<const std::uint8_t> blob) {
  // Checked before the keyring is touched: a blob shorter than 7 + 24 + 16 = 47 bytes, or with
  // other leading bytes, never reaches the service.
  if (blob.size() < kMagicBytes + kNonceBytes + kTagBytes || !std::equal(kMagic, kMagic + kMagicBytes, blob.begin())) {
    return failure(ProtectFailure::InvalidBlob, "the protected key is not in a known form");
  }
  if (sodium_init() < 0) return failure(ProtectFailure::NoKeyring, "no random source");
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto keys = lookup_wrap_keys(service->get());
  if (!keys) return std::unexpected(keys.error());
  if (keys->empty()) return failure(ProtectFailure::NoWrapKey, "the keyring holds no Kelo wrapping key");
  const unsigned char* nonce = blob.data() + kMagicBytes;
  const std::size_t sealed = blob.size() - kMagicBytes - kNonceBytes;
  // `sealed` is at least kTagBytes after the length check, so this size cannot underflow; a blob
  // of exactly 47 bytes gives an empty secret.
  ProtectBytes secret(sealed - kTagBytes);
  unsigned long long written = 0;
  // The first key whose tag verifies wins, and the secret comes back at once.
  for (const WrapKey& key : *keys) {
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(secret.data(), &written, nullptr, nonce + kNonceBytes, sealed,
                                                   kMagic, kMagicBytes, nonce, key.bytes) == 0) {
      return secret;
    }
  }
  // The buffer is wiped before it is dropped, whatever the failed attempts left in it.
  sodium_memzero(secret.data(), secret.size());
  return failure(ProtectFailure::InvalidBlob, "the protected key does not open with this keyring");
}

}  // namespace kelo::platform::linux_desktop
