// This Mac's two secrets: the device identity (the JSON object vantrel-core made when the
// account was created or joined) and the passwords key (32 random bytes vantrel-passwords seals
// its files with). They live in the desktop's keyring through the Secret Service, as items of
// the schema "com.vantrel.mac" with the attributes service = "com.vantrel.mac" and account =
// "device" or "passwords-key", and nowhere else: no copy in a file, no plaintext fallback, never
// in the log.
//
// Every keyring call runs on one serial worker, the keychain queue; callers on the main thread
// await the off-main forms and never block. A locked or unreachable keyring is an error
// (KeychainError), never "nothing stored": reading it as empty would make start-up ask the user
// to join again and forget the account.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "coreclient/json_value.h"
#include "runtime/async.h"

namespace vn::app {

inline const Sentinel ErrKeychain{"keychain: refused"};
// No keyring can take the device identity: none is unlocked, and none could be unlocked or made.
inline const Sentinel ErrNoKeyring{"keychain: no keyring can keep the identity"};

// The keyring refused or could not be reached. Its text is "The Keychain refused: " and the
// backend's message.
class KeychainError final : public ErrorNode {
 public:
  explicit KeychainError(std::string message) : message(std::move(message)) {}
  std::string Message() const override { return "The Keychain refused: " + message; }
  bool Matches(const Sentinel& target) const override { return &target == &ErrKeychain; }
  std::string message;
};
Error MakeKeychainError(std::string message);

// The keyring the items go into (the Secret Service's default collection) is not there or stays
// locked. Its text is one plain sentence for the user; `detail` is the keyring's own word, for
// the log. Answers to ErrNoKeyring and ErrKeychain.
class NoKeyringError final : public ErrorNode {
 public:
  static constexpr const char* kText =
      "Vantrel needs an unlocked keyring to keep this computer's key, and none is available: unlock or set up "
      "your desktop's keyring, then try again.";
  explicit NoKeyringError(std::string detail) : detail(std::move(detail)) {}
  std::string Message() const override { return kText; }
  bool Matches(const Sentinel& target) const override { return &target == &ErrNoKeyring || &target == &ErrKeychain; }
  std::string detail;
};

// Makes sure the keyring the items go into is there and unlocked: asks the Secret Service to
// unlock its default collection, or to make one when there is none. On a desktop each raises
// the keyring's own prompt, which this waits for. A NoKeyringError when it stays unavailable.
// Blocking: on the keychain queue only.
Error PrepareKeyring();

// One item of the service "com.vantrel.mac". The label is given to the item when it is made.
struct KeychainItem {
  std::string account;
  std::string label;

  static KeychainItem Device() { return {"device", "Vantrel device identity"}; }
  static KeychainItem PasswordsKey() { return {"passwords-key", "Vantrel passwords key"}; }

  // The stored bytes, or nothing when no item (or an empty value) is stored. An item that stays
  // locked after the keyring was asked to unlock it, or a keyring that cannot be reached, is a
  // KeychainError. Blocking: on the keychain queue only.
  Result<std::optional<Bytes>> Load() const;
  // Stores the bytes, replacing an earlier value.
  Error Save(ByteView value) const;
  // Removes the item; removing an absent item succeeds.
  Error Delete() const;
};

// The one serial worker of keyring work ("com.vantrel.mac.keychain"), made on first use.
class KeychainQueue {
 public:
  // co_await KeychainQueue::Run(fn): runs fn as one work item on the queue and resumes the
  // awaiting task once, on the main executor, with what fn returned.
  template <class Fn>
  static auto Run(Fn fn) {
    return Queue().Run(std::move(fn));
  }

 private:
  static WorkQueue& Queue();
};

// Where this Mac's device identity is kept. The synchronous operations block (keychain queue
// only); the main thread uses the off-main forms below. Implementations are safe to use from
// the queue while the main thread holds them.
class DeviceStore {
 public:
  virtual ~DeviceStore();
  virtual Result<std::optional<JSONValue>> Load() = 0;
  virtual Error Save(const JSONValue& device) = 0;
  virtual Error Delete() = 0;
  // Makes sure a Save can succeed before an identity exists to save (the setup asks before it
  // creates or joins an account). A store that is always ready answers nothing.
  virtual Error Prepare() { return {}; }
};

// The off-main forms: each runs the operation on the keychain queue.
//   auto load = LoadOffMain(store); Result<std::optional<JSONValue>> r = co_await load;
inline auto LoadOffMain(std::shared_ptr<DeviceStore> s) {
  return KeychainQueue::Run([s = std::move(s)] { return s->Load(); });
}
inline auto SaveOffMain(std::shared_ptr<DeviceStore> s, JSONValue device) {
  return KeychainQueue::Run([s = std::move(s), d = std::move(device)] { return s->Save(d); });
}
inline auto PrepareOffMain(std::shared_ptr<DeviceStore> s) {
  return KeychainQueue::Run([s = std::move(s)] { return s->Prepare(); });
}
inline auto DeleteOffMain(std::shared_ptr<DeviceStore> s) {
  return KeychainQueue::Run([s = std::move(s)] { return s->Delete(); });
}
inline auto DeleteOffMain(KeychainItem item) {
  return KeychainQueue::Run([item = std::move(item)] { return item.Delete(); });
}

// The device identity in the keyring, as JSON text. Stored bytes that are not JSON are an error,
// not an empty store.
class DeviceKeychain final : public DeviceStore {
 public:
  explicit DeviceKeychain(KeychainItem item = KeychainItem::Device()) : item_(std::move(item)) {}
  Result<std::optional<JSONValue>> Load() override;
  Error Save(const JSONValue& device) override;
  Error Delete() override;
  Error Prepare() override { return PrepareKeyring(); }
  const KeychainItem& item() const { return item_; }

 private:
  KeychainItem item_;
};

// The store of demo mode: in memory, never the keyring.
class MemoryDeviceStore final : public DeviceStore {
 public:
  explicit MemoryDeviceStore(std::optional<JSONValue> initial = std::nullopt) : value_(std::move(initial)) {}
  Result<std::optional<JSONValue>> Load() override;
  Error Save(const JSONValue& device) override;
  Error Delete() override;

 private:
  std::mutex mu_;
  std::optional<JSONValue> value_;
};

// The passwords key.
struct PasswordsKey {
  static constexpr size_t kSize = 32;
  // The stored key; when none is stored, or a value of any other length, a new random key is
  // stored and returned. A load or save error is passed on (and no key is returned).
  static Result<Bytes> LoadOrCreate(const KeychainItem& item = KeychainItem::PasswordsKey());
  static auto LoadOrCreateOffMain() {
    return KeychainQueue::Run([] { return LoadOrCreate(); });
  }
};

}  // namespace vn::app
