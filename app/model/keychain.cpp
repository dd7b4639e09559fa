/*
 * Stores secrets in the desktop keyring through libsecret's blocking calls. An item operation
 * obtains the service, builds the lookup attributes from the account name, makes one libsecret
 * call and turns a GLib error into a KeychainError. DeviceKeychain adds JSON encoding on top of
 * that, and PasswordsKey adds a fixed length and creation on first use. MemoryDeviceStore offers
 * the same interface from a value guarded by a mutex. The small owner structs release GLib values
 * on early returns, so the order of their declarations and checks matters.
 */
#include "model/keychain.h"

#include <libsecret/secret.h>

#include "base/crypto/crypto.h"
#include "runtime/main_executor.h"

namespace vn::app {

namespace {

// Serves both as the schema name and as the service attribute. Changing it would make items stored
// earlier impossible to find.
constexpr const char* kService = "com.vantrel.mac";

// With SECRET_SCHEMA_NONE the schema's name takes part in matching, so items of another schema
// with equal attributes are not found. The entry with the null name ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      kService,
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

// Owners of GLib values.
struct ErrorBox {
  GError* e = nullptr;
  ~ErrorBox() {
    if (e != nullptr) g_error_free(e);
  }
  std::string text() const { return e != nullptr && e->message != nullptr ? e->message : "unknown error"; }
};
template <class T>
struct Unref {
  T* p = nullptr;
  ~Unref() {
    if (p != nullptr) g_object_unref(p);
  }
};
struct Attributes {
  GHashTable* t;
  // The table has no destroy functions and borrows its strings, so account must outlive this
  // object. The callers pass the item's own member, which does.
  explicit Attributes(const std::string& account) : t(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(kService));
    g_hash_table_insert(t, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(t); }
};

// The service with an open session. libsecret keeps one per process; a failure (no bus, no
// keyring that can be started) is the caller's error.
Result<SecretService*> Service() {
  ErrorBox err;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
  if (s == nullptr) return Unexpected(MakeKeychainError(err.text()));
  // The reference passes to the caller, who must drop it; the item methods wrap it in Unref at
  // once.
  return s;
}

}  // namespace

Error MakeKeychainError(std::string message) { return MakeError<KeychainError>(std::move(message)); }

Error PrepareKeyring() {
  auto unavailable = [](std::string detail) { return MakeError<NoKeyringError>(std::move(detail)); };
  ErrorBox err;
  Unref<SecretService> service{secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e)};
  if (service.p == nullptr) return unavailable(err.text());
  Unref<SecretCollection> collection{
      secret_collection_for_alias_sync(service.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err.e)};
  // Checked before the null test because a null collection without an error means that no default
  // is set. Taking a failed lookup for that would go on to make another keyring.
  if (err.e != nullptr) return unavailable(err.text());
  if (collection.p == nullptr) {
    // No default keyring yet: the Secret Service makes one, asking for its password.
    collection.p = secret_collection_create_sync(service.p, "Login", SECRET_COLLECTION_DEFAULT,
                                                 SECRET_COLLECTION_CREATE_NONE, nullptr, &err.e);
    if (collection.p == nullptr) return unavailable(err.e != nullptr ? err.text() : "no default keyring was made");
  }
  // Also covers a collection made just above.
  if (secret_collection_get_locked(collection.p)) {
    GList one{collection.p, nullptr, nullptr};
    GList* unlocked = nullptr;
    const gint count = secret_service_unlock_sync(service.p, &one, nullptr, &unlocked, &err.e);
    // The list and its references belong to us even when the unlock failed, so it is freed before
    // the error is looked at; a null list is fine.
    g_list_free_full(unlocked, g_object_unref);
    if (err.e != nullptr) return unavailable(err.text());
    // A dismissed prompt is no error, and unlocks nothing.
    if (count < 1) return unavailable("the default keyring stays locked");
  }
  return {};
}

DeviceStore::~DeviceStore() = default;

Result<std::optional<Bytes>> KeychainItem::Load() const {
  VN_TRY(SecretService * raw, Service());
  Unref<SecretService> service{raw};
  Attributes attrs(account);
  ErrorBox err;
  // All matching items, unlocked first (a locked collection is asked to unlock; on a desktop
  // that raises the keyring's prompt, which this worker waits for), with their secrets.
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(service.p, Schema(), attrs.t, flags, nullptr, &err.e);
  if (err.e != nullptr) {
    g_list_free_full(items, g_object_unref);
    return Unexpected(MakeKeychainError(err.text()));
  }
  std::optional<Bytes> found;
  Error failure;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    // The search asked for an unlock, but a dismissed prompt leaves the item locked. One locked or
    // unreadable match fails the whole load, even if an earlier match gave a value.
    if (secret_item_get_locked(item)) {
      failure = MakeKeychainError("the keyring holding the item is locked");
      break;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
      failure = MakeKeychainError("the item's secret could not be read");
      break;
    }
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    // The data belongs to value, so it is copied before the unref below. The first non-empty match
    // wins: with an empty item followed by one of 32 bytes, the 32 bytes are returned.
    if (len > 0 && !found)
      found = Bytes(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  if (failure) {
    // An earlier match may already have been copied when a later one failed; that copy is
    // overwritten because it is not returned.
    if (found) crypto::SecureZero(found->data(), found->size());
    return Unexpected(std::move(failure));
  }
  return found;
}

Error KeychainItem::Save(ByteView value) const {
  VN_TRY(SecretService * raw, Service());
  Unref<SecretService> service{raw};
  Attributes attrs(account);
  // The length is passed explicitly so that zero bytes inside a binary key are kept; a negative
  // length would make libsecret stop at the first one. The value holds its own copy of the bytes.
  SecretValue* v = secret_value_new(reinterpret_cast<const gchar*>(value.data()), static_cast<gssize>(value.size()),
                                    "application/octet-stream");
  ErrorBox err;
  // Storing replaces the item with the same attributes; the label is the one of a new item.
  const gboolean ok = secret_service_store_sync(service.p, Schema(), attrs.t, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                v, nullptr, &err.e);
  secret_value_unref(v);
  if (!ok) return MakeKeychainError(err.text());
  return {};
}

Error KeychainItem::Delete() const {
  VN_TRY(SecretService * raw, Service());
  Unref<SecretService> service{raw};
  Attributes attrs(account);
  ErrorBox err;
  // False without an error: nothing matched, which is success.
  if (!secret_service_clear_sync(service.p, Schema(), attrs.t, nullptr, &err.e) && err.e != nullptr)
    return MakeKeychainError(err.text());
  return {};
}

WorkQueue& KeychainQueue::Queue() {
  // Allocated and deliberately not deleted, so no destructor runs at exit while the worker may
  // still be waiting on a keyring prompt.
  static WorkQueue* queue = new WorkQueue("com.vantrel.mac.keychain", MainExecutor::Shared());
  return *queue;
}

Result<std::optional<JSONValue>> DeviceKeychain::Load() {
  VN_TRY(std::optional<Bytes> bytes, item_.Load());
  if (!bytes) return std::optional<JSONValue>();
  Result<JSONValue> v = JSONValue::Parse(AsChars(*bytes));
  // Comes after the parse, which reads these bytes, and before the error check, so the buffer is
  // overwritten whether or not the text was valid JSON.
  crypto::SecureZero(bytes->data(), bytes->size());
  if (!v) return Unexpected(v.error());
  return std::optional<JSONValue>(std::move(*v));
}

Error DeviceKeychain::Save(const JSONValue& device) {
  VN_TRY(std::string text, device.Encode());
  // The result is held back so that the encoded text is overwritten after a failed save too.
  Error err = item_.Save(AsBytes(text));
  crypto::SecureZero(text.data(), text.size());
  return err;
}

Error DeviceKeychain::Delete() { return item_.Delete(); }

Result<std::optional<JSONValue>> MemoryDeviceStore::Load() {
  std::lock_guard lock(mu_);
  // The copy is made while the lock is still held.
  return value_;
}

Error MemoryDeviceStore::Save(const JSONValue& device) {
  std::lock_guard lock(mu_);
  value_ = device;
  return {};
}

Error MemoryDeviceStore::Delete() {
  std::lock_guard lock(mu_);
  value_.reset();
  return {};
}

Result<Bytes> PasswordsKey::LoadOrCreate(const KeychainItem& item) {
  // A load error returns here, before a new key is made. Going on would replace a key that is
  // merely locked away, and files sealed with it could no longer be opened.
  VN_TRY(std::optional<Bytes> stored, item.Load());
  if (stored && stored->size() == kSize) return std::move(*stored);
  // A value of the wrong length, say 31 bytes, is wiped here and then replaced by the save below.
  if (stored) crypto::SecureZero(stored->data(), stored->size());
  uint8_t buffer[kSize];
  crypto::RandomBytes(buffer);
  Bytes key(buffer, buffer + kSize);
  crypto::SecureZero(buffer, sizeof buffer);
  // The key is returned only once it is stored; otherwise files could be sealed with a key that is
  // gone after a restart.
  if (Error err = item.Save(key)) {
    crypto::SecureZero(key.data(), key.size());
    return Unexpected(std::move(err));
  }
  return key;
}

}  // namespace vn::app
