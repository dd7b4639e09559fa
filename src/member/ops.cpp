// Making membership entries, and wrapping and unwrapping epoch keys with the package's HPKE
// suite. The makers do not check the log's rules themselves; Apply does.
#include <algorithm>

#include "auth/message.h"
#include "base/crypto/hpke.h"
#include "base/crypto/secret.h"
#include "member/log.h"

namespace vn::member {

// Makes log entries and the sealed epoch keys they carry. A key is sealed under the bytes WrapInfo
// builds, and OpenKey has to build the same bytes again to open it. The State makers start from
// Next, add the fields of their operation, wrap keys where needed and sign last, once all other
// fields are set. They are const, so a new entry changes nothing until it is passed to Apply.
size_t WrapLength() { return hpke::kEncSize + 32 + hpke::kTagSize; }

namespace {

// Single-shot seal to pub with encapsulation randomness from the source: enc followed by the
// AEAD output.
Result<Bytes> SealTo(const xwing::PublicKey& pub, ByteView info, ByteView pt, RandomSource& random) {
  std::array<uint8_t, xwing::kEncapsulationSeedSize> eseed;
  random.Fill(eseed);
  auto sealed = hpke::SealBaseDerand(pub, eseed, info, {}, pt);
  // The seed determines the shared secret, so it is cleared before the error check and goes on
  // both paths.
  crypto::Wipe(eseed);
  if (!sealed) return Unexpected(sealed.error());
  Bytes out(sealed->enc.begin(), sealed->enc.end());
  out.insert(out.end(), sealed->ct.begin(), sealed->ct.end());
  return out;
}

}  // namespace

bool ValidKEM(ByteView key) { return xwing::PublicKey::Parse(key).has_value(); }

Bytes WrapInfo(std::string_view account, uint32_t epoch, std::string_view collection, std::string_view recipient) {
  // Binding all four values means a wrap copied to another account, epoch, collection or recipient
  // does not open. Changing the label or the field order would make existing wraps unreadable.
  auth::Message m("vantrel v1 epoch key wrap");
  m.String(account).U32(epoch).String(collection).String(recipient);
  return std::move(m).Take();
}

Result<Bytes> SealKey(std::string_view account, uint32_t epoch, std::string_view collection, std::string_view recipient,
                      ByteView kem_public, const std::array<uint8_t, 32>& key, RandomSource& random) {
  VN_TRY(xwing::PublicKey pub, xwing::PublicKey::Parse(kem_public));
  return SealTo(pub, WrapInfo(account, epoch, collection, recipient), key, random);
}

Result<std::array<uint8_t, 32>> OpenKey(std::string_view account, uint32_t epoch, std::string_view collection,
                                        std::string_view recipient, const xwing::PrivateKey& key, ByteView ct) {
  auto pt = hpke::Open(key, WrapInfo(account, epoch, collection, recipient), {}, ct);
  // A failed open and a wrong length give the same error. The length check also keeps the copy
  // below within the 32-byte array.
  if (!pt || pt->size() != 32) return Unexpected(ErrCannotUnwrap);
  std::array<uint8_t, 32> out;
  std::copy(pt->begin(), pt->end(), out.begin());
  return out;
}

EpochKeys RandomKeys(std::span<const std::string> collections, RandomSource& random) {
  EpochKeys out;
  for (const auto& c : collections) {
    std::array<uint8_t, 32> k;
    random.Fill(k);
    // A repeated name would draw twice and keep the later key; NewAccount and Rotate pass lists
    // without repeats.
    out[c] = k;
  }
  return out;
}

// Wraps come out by recipient, then in the order of that recipient's list. With keys for a and b,
// a device "d" allowed only a, and "recovery" missing from allowed, the result is (d, a),
// (recovery, a), (recovery, b).
Result<std::vector<Wrap>> WrapAll(std::string_view account, uint32_t epoch, const EpochKeys& keys,
                                  const std::map<std::string, Bytes>& recipients,
                                  const std::map<std::string, std::vector<std::string>>* allowed,
                                  RandomSource& random) {
  std::vector<Wrap> out;
  for (const auto& [recipient, pub_bytes] : recipients) {  // ascending by name
    VN_TRY(xwing::PublicKey pub, xwing::PublicKey::Parse(pub_bytes));
    std::vector<std::string> names;
    // Null means the recipient has no list and gets every key. An empty list is different: it
    // gives that recipient no wraps at all.
    const std::vector<std::string>* list = nullptr;
    if (allowed) {
      auto it = allowed->find(recipient);
      if (it != allowed->end()) list = &it->second;
    }
    if (list == nullptr) {
      for (const auto& [c, k] : keys) names.push_back(c);
      list = &names;
    }
    for (const auto& c : *list) {
      auto key = keys.find(c);
      // One listed collection without a key fails the whole call, so a partial set of wraps is
      // never returned.
      if (key == keys.end()) return Unexpected(ErrInvalidEntry);
      VN_TRY(Bytes ct, SealTo(pub, WrapInfo(account, epoch, c, recipient), key->second, random));
      out.push_back(Wrap{recipient, c, std::move(ct)});
    }
  }
  return out;
}

Result<std::pair<Entry, EpochKeys>> NewAccount(std::span<const std::string> collections, int64_t now,
                                               const keys::RecoverySecret& secret, RandomSource& random) {
  keys::MasterKey master = secret.MasterKey();
  Signer root = RootSigner(master);
  VN_TRY(xwing::PrivateKey recovery, RecoveryKey(master));
  std::vector<std::string> names = SortedUnique(collections);
  ByteView root_pub = keys::PublicHalf(root.Key);

  Entry e;
  e.AccountID = keys::AccountID(root_pub);
  // A fresh State has Seq 0 and an all-zero Head, so the first entry takes 1 and leaves Prev at
  // zero.
  e.Seq = 1;
  e.Time = now;
  e.Signer = std::string(kRootSigner);
  e.Op = kOpCreate;
  e.RootPub.assign(root_pub.begin(), root_pub.end());
  const auto& kem_pub = recovery.public_key().bytes();
  e.RecoveryKEM.assign(kem_pub.begin(), kem_pub.end());
  e.Epoch = 1;
  e.Collections = names;
  EpochKeys keys = RandomKeys(names, random);
  // No device exists yet, so the recovery key is the only recipient, and the null allowed list
  // gives it every collection. Devices get their wraps later, through AddDevice or Rotate.
  std::map<std::string, Bytes> recipients{{std::string(kRecoveryRecipient), e.RecoveryKEM}};
  VN_TRY(e.Wraps, WrapAll(e.AccountID, 1, keys, recipients, nullptr, random));
  e.Sign(root.Key);
  return std::pair{std::move(e), std::move(keys)};
}

// Links the entry to the last applied one: after Seq 4 it gets 5, with Prev set to the hash of
// entry 4. Two entries made from the same State share both values, so they cannot both follow in
// one chain.
Entry State::Next(const Signer& signer, int64_t now) const {
  Entry e;
  e.AccountID = AccountID;
  e.Seq = Seq + 1;
  e.Prev = Head;
  e.Time = now;
  e.Signer = signer.ID;
  return e;
}

Result<Entry> State::AddDevice(const Signer& signer, const member::Device& device, const EpochKeys& keys, int64_t now,
                               RandomSource& random) const {
  Entry e = Next(signer, now);
  e.Op = kOpAddDevice;
  e.Device = device;
  // Adding a device does not start an epoch. The caller has to pass the current epoch's keys in
  // the clear, because State holds them only sealed; a collection of the device missing from them
  // fails in WrapAll.
  e.Epoch = Epoch;
  std::string id = device.ID();
  std::map<std::string, Bytes> recipients{{id, device.KEMPub}};
  std::map<std::string, std::vector<std::string>> allowed{{id, device.Collections}};
  VN_TRY(e.Wraps, WrapAll(AccountID, Epoch, keys, recipients, &allowed, random));
  e.Sign(signer.Key);
  return e;
}

Entry State::RemoveDevice(const Signer& signer, std::string_view device_id, int64_t now) const {
  Entry e = Next(signer, now);
  // Removal carries no wraps and leaves Epoch at 0. The keys stay as they were, so only a later
  // Rotate shuts the removed device out of new ones.
  e.Op = kOpRemoveDevice;
  e.DeviceID = std::string(device_id);
  e.Sign(signer.Key);
  return e;
}

Result<std::pair<Entry, EpochKeys>> State::Rotate(const Signer& signer, std::span<const std::string> add, int64_t now,
                                                  RandomSource& random) const {
  // Current collections are always carried over, so a rotation can add but not drop them: adding b
  // and a to a and c gives a, b, c.
  std::vector<std::string> names(add.begin(), add.end());
  names.insert(names.end(), Collections.begin(), Collections.end());
  names = SortedUnique(names);
  Entry e = Next(signer, now);
  e.Op = kOpRotate;
  e.Epoch = Epoch + 1;
  e.Collections = names;
  EpochKeys keys = RandomKeys(names, random);
  std::map<std::string, Bytes> recipients{{std::string(kRecoveryRecipient), RecoveryKEM}};
  // Recovery is left out of this map on purpose, which makes WrapAll give it every key, while each
  // member gets only its own collections.
  std::map<std::string, std::vector<std::string>> allowed;
  for (const auto& [id, d] : Members) {
    recipients[id] = d.KEMPub;
    allowed[id] = d.Collections;
  }
  VN_TRY(e.Wraps, WrapAll(AccountID, e.Epoch, keys, recipients, &allowed, random));
  e.Sign(signer.Key);
  return std::pair{std::move(e), std::move(keys)};
}

Result<EpochKeys> State::Unwrap(std::string_view recipient, const xwing::PrivateKey& key) const {
  EpochKeys out;
  for (const auto& [pair, ct] : wraps_) {
    if (pair.first != recipient) continue;
    // One wrap that fails to open fails the whole call, rather than returning some of the keys.
    VN_TRY(auto k, OpenKey(AccountID, Epoch, pair.second, recipient, key, ct));
    out[pair.second] = k;
  }
  // A recipient without wraps gets an error, not an empty map.
  if (out.empty()) return Unexpected(ErrCannotUnwrap);
  return out;
}

}  // namespace vn::member
