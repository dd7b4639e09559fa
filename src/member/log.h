// The membership log: an append-only, hash-chained list of signed entries that records who
// belongs to an account, which collections exist, the current key epoch and who may read
// which epoch key. Every device replays the whole log and accepts it only if every entry
// obeys the rules; the server can withhold entries but cannot forge, reorder or alter them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/crypto/xwing.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/random.h"
#include "keys/keys.h"
#include "member/device.h"

namespace vn::member {

inline const Sentinel ErrNotExtend{"member: entry does not extend the log"};
inline const Sentinel ErrBadSignature{"member: bad signature"};
inline const Sentinel ErrNotAllowed{"member: signer is not allowed to make this change"};
inline const Sentinel ErrRotationPending{"member: a key rotation is pending"};
inline const Sentinel ErrRootLocked{"member: locked by the recovery words until they start a new epoch"};
inline const Sentinel ErrCannotUnwrap{"member: cannot unwrap epoch key"};

using Hash32 = std::array<uint8_t, 32>;

// Operation codes.
inline constexpr uint8_t kOpCreate = 1;
inline constexpr uint8_t kOpAddDevice = 2;
inline constexpr uint8_t kOpRemoveDevice = 3;
inline constexpr uint8_t kOpRotate = 4;
inline constexpr uint8_t kOpNewRoot = 5;

inline constexpr std::string_view kRootSigner = "root";
inline constexpr std::string_view kRecoveryRecipient = "recovery";

// Most collections an account or a device may have.
inline constexpr size_t kMaxCollections = 16;

// An epoch key sealed for one recipient ("recovery" or a device identifier).
struct Wrap {
  std::string Recipient;
  std::string Collection;
  Bytes Ct;

  bool operator==(const Wrap&) const = default;
  static constexpr auto kJsonFields =
      std::make_tuple(json::Field("Recipient", &Wrap::Recipient), json::Field("Collection", &Wrap::Collection),
                      json::Field("Ct", &Wrap::Ct));
};

struct Entry {
  std::string AccountID;
  uint64_t Seq = 0;
  Hash32 Prev{};
  int64_t Time = 0;    // Unix seconds
  std::string Signer;  // "root" or the signing device's identifier
  uint8_t Op = 0;
  Bytes RootPub;                         // create and new root
  Bytes RecoveryKEM;                     // create and new root
  std::optional<member::Device> Device;  // add device
  std::string DeviceID;                  // remove device
  uint32_t Epoch = 0;
  std::vector<std::string> Collections;  // create and rotate
  std::vector<Wrap> Wraps;
  Bytes Sig;

  // The signed bytes.
  Bytes Message() const;
  // SHA-256 of the message followed by the signature as a byte string.
  Hash32 Hash() const;
  // Sets Sig to the signature of the message.
  void Sign(const keys::PrivateKey& key);

  bool operator==(const Entry&) const = default;
  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("AccountID", &Entry::AccountID), json::Field("Seq", &Entry::Seq), json::Field("Prev", &Entry::Prev),
      json::Field("Time", &Entry::Time), json::Field("Signer", &Entry::Signer), json::Field("Op", &Entry::Op),
      json::Field("RootPub", &Entry::RootPub), json::Field("RecoveryKEM", &Entry::RecoveryKEM),
      json::Field("Device", &Entry::Device), json::Field("DeviceID", &Entry::DeviceID),
      json::Field("Epoch", &Entry::Epoch), json::Field("Collections", &Entry::Collections),
      json::Field("Wraps", &Entry::Wraps), json::Field("Sig", &Entry::Sig));
};

// A (recipient, collection) pair.
using WrapPair = std::pair<std::string, std::string>;

// The keys of one epoch, by collection.
using EpochKeys = std::map<std::string, std::array<uint8_t, 32>>;

// The result of replaying a log.
class State {
 public:
  std::string AccountID;
  uint64_t Seq = 0;  // of the last applied entry; 0 before the first
  Hash32 Head{};     // hash of the last applied entry
  Bytes RootPub;
  Bytes RecoveryKEM;
  std::vector<std::string> Collections;  // sorted, no repeats
  std::map<std::string, member::Device> Members;
  std::set<std::string> Removed;  // every device ever removed
  uint32_t Epoch = 0;
  bool NeedsRotation = false;  // a removal or new root since the last rotation
  bool RootLock = false;       // only the root may sign until the root starts a new epoch

  // Checks the entry against the rules and applies it; on failure nothing changes.
  Error Apply(const Entry* entry);
  Error Apply(const Entry& entry) { return Apply(&entry); }
  // The validity rules, without applying.
  Error Check(const Entry& entry) const;
  // The signing member device, or null for the root; or the signer's error.
  Result<const member::Device*> CheckSigner(const Entry& entry) const;
  // The member with this identifier, or null.
  const member::Device* Device(std::string_view id) const;

  // The current epoch's wrapped keys, by (recipient, collection).
  const std::map<WrapPair, Bytes>& Wraps() const { return wraps_; }
  // Identifiers of every root key the log has had.
  const std::set<std::string>& PastRoots() const { return past_roots_; }

  // ---- making entries ----

  // Adds a device, wrapping the current epoch's keys of its collections for it.
  Result<Entry> AddDevice(const Signer& signer, const member::Device& device, const EpochKeys& keys, int64_t now,
                          RandomSource& random = SystemRandom()) const;
  // Removes a device.
  Entry RemoveDevice(const Signer& signer, std::string_view device_id, int64_t now) const;
  // Starts the next epoch with fresh keys for the current collections and the added ones.
  Result<std::pair<Entry, EpochKeys>> Rotate(const Signer& signer, std::span<const std::string> add, int64_t now,
                                             RandomSource& random = SystemRandom()) const;
  // The current epoch's keys wrapped for recipient, opened with its KEM private key.
  Result<EpochKeys> Unwrap(std::string_view recipient, const xwing::PrivateKey& key) const;

 private:
  // The same, with the entry's message already built.
  Error CheckWith(const Entry& e, ByteView message) const;
  Result<const member::Device*> CheckSignerWith(const Entry& e, ByteView message) const;
  Error CheckOp(const Entry& e, const member::Device* signer) const;
  Entry Next(const Signer& signer, int64_t now) const;

  std::map<WrapPair, Bytes> wraps_;
  std::set<std::string> past_roots_;
};

// Replays a whole log, first entry first. Errors name the failing entry ("entry %d: %w",
// counted from 0).
Result<State> Replay(std::span<const Entry> entries);

// The first entry of a new account and its first epoch keys.
Result<std::pair<Entry, EpochKeys>> NewAccount(std::span<const std::string> collections, int64_t now,
                                               const keys::RecoverySecret& secret,
                                               RandomSource& random = SystemRandom());

// ---- rules and wrapping, exposed for tests and the server ----

// Length of a wrap's sealed key: the KEM's encapsulated key and the sealed 32 bytes.
size_t WrapLength();

// Whether key is a 32-byte Ed25519 public key that is not of small order.
bool ValidSignKey(ByteView key);
// Whether the bytes are a public key of the encryption suite's KEM.
bool ValidKEM(ByteView key);
// 1 to 16 names, strictly ascending by byte value, each a valid collection name.
bool ValidCollections(std::span<const std::string> names);
// Whether every name of a is in b (b sorted ascending).
bool Subset(std::span<const std::string> a, std::span<const std::string> b);
// Exactly the wanted pairs, each once, every sealed key of the wrap length.
bool ExactWraps(std::span<const Wrap> wraps, std::span<const WrapPair> want);
std::vector<WrapPair> WantRecovery(std::span<const std::string> collections);
std::vector<WrapPair> WantDevice(std::string_view id, std::span<const std::string> collections);

// The information bytes a wrap is bound to.
Bytes WrapInfo(std::string_view account, uint32_t epoch, std::string_view collection, std::string_view recipient);
// Seals one 32-byte key for a recipient's KEM public key.
Result<Bytes> SealKey(std::string_view account, uint32_t epoch, std::string_view collection, std::string_view recipient,
                      ByteView kem_public, const std::array<uint8_t, 32>& key, RandomSource& random = SystemRandom());
// Opens one sealed key; ErrCannotUnwrap on any failure.
Result<std::array<uint8_t, 32>> OpenKey(std::string_view account, uint32_t epoch, std::string_view collection,
                                        std::string_view recipient, const xwing::PrivateKey& key, ByteView ct);

// Recipients with their KEM public keys; allowed collections by recipient (a recipient
// missing there gets every key).
Result<std::vector<Wrap>> WrapAll(std::string_view account, uint32_t epoch, const EpochKeys& keys,
                                  const std::map<std::string, Bytes>& recipients,
                                  const std::map<std::string, std::vector<std::string>>* allowed,
                                  RandomSource& random = SystemRandom());

// A fresh random key per collection.
EpochKeys RandomKeys(std::span<const std::string> collections, RandomSource& random = SystemRandom());

// The list sorted ascending by byte value, repeats dropped.
std::vector<std::string> SortedUnique(std::span<const std::string> names);

}  // namespace vn::member
