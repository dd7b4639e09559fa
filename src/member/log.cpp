/*
 * Keeps the account's membership as a chain of signed entries and computes the state they lead to.
 * Apply serializes an entry once and uses those bytes for the signature check and the new head
 * hash. CheckWith tests the place in the chain, then the signer, then the rules of the operation;
 * only when all pass does Apply change the state, so a refused entry leaves it as it was. Replay
 * runs Apply over a whole log from an empty state.
 */
#include "member/log.h"

#include <algorithm>

#include "auth/message.h"
#include "base/crypto/crypto.h"

namespace vn::member {
namespace {

constexpr std::string_view kEntryLabel = "vantrel v1 membership entry";

bool IsZero(const Hash32& h) {
  return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

// ---- entries -------------------------------------------------------------

Bytes Entry::Message() const {
  // The byte form that is signed and hashed. Field order is part of the format: moving or adding a
  // field breaks the signatures and links of existing entries. Sig itself is left out, since it is
  // made over these bytes.
  auth::Message m(kEntryLabel);
  m.String(AccountID).U64(Seq).Raw(Prev).I64(Time).String(Signer).U8(Op);
  m.Blob(RootPub).Blob(RecoveryKEM);
  if (Device) {
    // The leading 1 or 0 records whether a device is present, so its fields cannot be confused
    // with the ones that follow.
    m.U8(1).Blob(Device->SignPub).Blob(Device->KEMPub).Strings(Device->Collections).Blob(Device->Proof);
  } else {
    m.U8(0);
  }
  m.String(DeviceID).U32(Epoch).Strings(Collections);
  m.U32(static_cast<uint32_t>(Wraps.size()));
  for (const Wrap& w : Wraps) m.String(w.Recipient).String(w.Collection).Blob(w.Ct);
  return std::move(m).Take();
}

// Unlike the signed message, the hash also covers Sig, so the next entry's Prev fixes the
// signature too.
Hash32 Entry::Hash() const { return auth::RecordHash(Message(), Sig); }

void Entry::Sign(const keys::PrivateKey& key) {
  auto sig = crypto::Ed25519Sign(key, Message());
  Sig.assign(sig.begin(), sig.end());
}

// ---- rules -----------------------------------------------------------------

bool ValidCollections(std::span<const std::string> names) {
  if (names.empty() || names.size() > kMaxCollections) return false;
  for (size_t i = 0; i < names.size(); i++) {
    if (!keys::ValidCollection(names[i])) return false;
    // Strictly ascending order rules out duplicates as well: a, a fails just as b, a does.
    // Subset's binary search relies on this order.
    if (i > 0 && !(names[i - 1] < names[i])) return false;
  }
  return true;
}

// b must be sorted ascending; a may be in any order, and an empty a is a subset of everything.
bool Subset(std::span<const std::string> a, std::span<const std::string> b) {
  for (const auto& n : a) {
    if (!std::binary_search(b.begin(), b.end(), n)) return false;
  }
  return true;
}

// Equal counts, no repeated pair and every wanted pair present together mean that the two sets are
// the same, in any order. This needs want to be free of duplicates, which holds for lists built
// from valid collections and distinct members.
bool ExactWraps(std::span<const Wrap> wraps, std::span<const WrapPair> want) {
  if (wraps.size() != want.size()) return false;
  std::set<WrapPair> seen;
  for (const Wrap& w : wraps) {
    if (!seen.emplace(w.Recipient, w.Collection).second) return false;
    if (w.Ct.size() != WrapLength()) return false;
  }
  for (const auto& p : want) {
    if (!seen.contains(p)) return false;
  }
  return true;
}

std::vector<WrapPair> WantRecovery(std::span<const std::string> collections) {
  return WantDevice(kRecoveryRecipient, collections);
}

std::vector<WrapPair> WantDevice(std::string_view id, std::span<const std::string> collections) {
  std::vector<WrapPair> out;
  out.reserve(collections.size());
  for (const auto& c : collections) out.emplace_back(std::string(id), c);
  return out;
}

std::vector<std::string> SortedUnique(std::span<const std::string> names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- state -------------------------------------------------------------------

const member::Device* State::Device(std::string_view id) const {
  // The result points into Members, so do not keep it across an Apply, which may erase the device.
  auto it = Members.find(std::string(id));
  return it == Members.end() ? nullptr : &it->second;
}

Result<const member::Device*> State::CheckSigner(const Entry& e) const { return CheckSignerWith(e, e.Message()); }

// Chooses the key that must have signed the entry and verifies the signature with it. Success with
// a null pointer means that the root signed; otherwise the result is the signing device.
Result<const member::Device*> State::CheckSignerWith(const Entry& e, ByteView message) const {
  ByteView key;
  const member::Device* signer = nullptr;
  if (e.Op == kOpCreate) {
    // The first entry has no earlier state to be checked against, so it brings its own key. That
    // key counts only because the account identifier must be its hash.
    if (e.Signer != kRootSigner || e.RootPub.size() != 32 || keys::AccountID(e.RootPub) != e.AccountID) {
      return Unexpected(ErrNotAllowed);
    }
    key = e.RootPub;
  } else if (e.Signer == kRootSigner) {
    // The root key in force before the entry, so a new root has to be approved by the old one.
    key = RootPub;
  } else {
    if (e.Op == kOpNewRoot) return Unexpected(ErrNotAllowed);
    signer = Device(e.Signer);
    if (signer == nullptr) return Unexpected(ErrNotAllowed);
    // While the lock is on, entries signed by devices are refused; only a rotation signed by the
    // root lifts it.
    if (RootLock) return Unexpected(ErrRootLocked);
    key = signer->SignPub;
  }
  if (e.Op == kOpNewRoot && e.RootPub.size() != 32) return Unexpected(ErrInvalidEntry);
  if (!crypto::Ed25519Verify(key, message, e.Sig)) return Unexpected(ErrBadSignature);
  return signer;
}

Error State::Check(const Entry& e) const { return CheckWith(e, e.Message()); }

Error State::CheckWith(const Entry& e, ByteView message) const {
  // Chain.
  if (Seq == 0) {
    if (e.Op != kOpCreate || e.Seq != 1 || !IsZero(e.Prev)) return ErrNotExtend;
  } else {
    // An entry must follow directly on the head: at Seq 4, only Seq 5 with Prev equal to Head is
    // accepted.
    if (e.Op == kOpCreate || e.Seq != Seq + 1 || e.Prev != Head || e.AccountID != AccountID) {
      return ErrNotExtend;
    }
  }
  auto signer = CheckSignerWith(e, message);
  if (!signer) return signer.error();
  return CheckOp(e, *signer);
}

Error State::CheckOp(const Entry& e, const member::Device* signer) const {
  // Rules about the signer's own collections apply only when a device signs.
  auto signer_covers = [&](std::span<const std::string> names) {
    // A null signer is the root, which may act on all collections.
    return signer == nullptr || Subset(names, signer->Collections);
  };
  switch (e.Op) {
    case kOpCreate: {
      if (e.RootPub.empty() || e.RecoveryKEM.empty() || e.Device || !e.DeviceID.empty() || e.Collections.empty() ||
          !ValidCollections(e.Collections) || !ValidKEM(e.RecoveryKEM)) {
        return ErrInvalidEntry;
      }
      if (e.Epoch != 1 || !ValidSignKey(e.RootPub)) return ErrInvalidEntry;
      if (!ExactWraps(e.Wraps, WantRecovery(e.Collections))) return ErrInvalidEntry;
      return {};
    }
    case kOpAddDevice: {
      if (!e.RootPub.empty() || !e.RecoveryKEM.empty() || !e.Device || !e.DeviceID.empty() || !e.Collections.empty() ||
          !ValidSignKey(e.Device->SignPub) || !ValidKEM(e.Device->KEMPub)) {
        return ErrInvalidEntry;
      }
      const member::Device& d = *e.Device;
      if (!ValidCollections(d.Collections) || !Subset(d.Collections, Collections)) return ErrInvalidEntry;
      if (e.Epoch != Epoch) return ErrInvalidEntry;
      // Shows that the new device holds its signing key and agreed to this account, KEM key and
      // collection list.
      if (!crypto::Ed25519Verify(d.SignPub, d.ProofMessage(AccountID), d.Proof)) return ErrInvalidEntry;
      if (!signer_covers(d.Collections)) return ErrNotAllowed;
      std::string id = d.ID();
      // Removed identifiers stay barred, so a device can come back only with a new signing key.
      if (Members.contains(id) || Removed.contains(id)) return ErrInvalidEntry;
      // Until the rotation the epoch is still the one a removed device may have had keys for, so
      // no device is added to it.
      if (NeedsRotation) return ErrRotationPending;
      if (!ExactWraps(e.Wraps, WantDevice(id, d.Collections))) return ErrInvalidEntry;
      return {};
    }
    case kOpRemoveDevice: {
      const member::Device* target = Device(e.DeviceID);
      if (!e.RootPub.empty() || !e.RecoveryKEM.empty() || e.Device || e.DeviceID.empty() || !e.Collections.empty() ||
          target == nullptr || e.Epoch != 0 || !e.Wraps.empty()) {
        return ErrInvalidEntry;
      }
      // A device may always remove itself. To remove another it must hold all of the target's
      // collections: a signer with only a cannot remove a device with a and b.
      if (signer != nullptr && e.Signer != e.DeviceID && !Subset(target->Collections, signer->Collections)) {
        return ErrNotAllowed;
      }
      return {};
    }
    case kOpRotate: {
      if (!e.RootPub.empty() || !e.RecoveryKEM.empty() || e.Device || !e.DeviceID.empty() || e.Collections.empty() ||
          uint64_t{e.Epoch} != uint64_t{Epoch} + 1 || !ValidCollections(e.Collections)) {
        return ErrInvalidEntry;
      }
      // A rotation may add collections but never drop one.
      if (!Subset(Collections, e.Collections)) return ErrInvalidEntry;
      if (!signer_covers(e.Collections)) return ErrNotAllowed;
      // The new epoch needs a wrap for recovery in each collection and for each member in each of
      // its own. With three collections and devices holding two and one, that is 3 + 2 + 1 = 6.
      std::vector<WrapPair> want = WantRecovery(e.Collections);
      for (const auto& [id, d] : Members) {
        auto more = WantDevice(id, d.Collections);
        want.insert(want.end(), more.begin(), more.end());
      }
      if (!ExactWraps(e.Wraps, want)) return ErrInvalidEntry;
      return {};
    }
    case kOpNewRoot: {
      if (e.RootPub.empty() || e.RecoveryKEM.empty() || e.Device || !e.DeviceID.empty() || !e.Collections.empty() ||
          !ValidKEM(e.RecoveryKEM) || e.Epoch != Epoch || !ValidSignKey(e.RootPub)) {
        return ErrInvalidEntry;
      }
      // Every root the account has had is remembered, so a replaced root key cannot be brought
      // back.
      if (past_roots_.contains(keys::AccountID(e.RootPub))) return ErrInvalidEntry;
      if (!ExactWraps(e.Wraps, WantRecovery(Collections))) return ErrInvalidEntry;
      return {};
    }
    default:
      return ErrInvalidEntry;
  }
}

Error State::Apply(const Entry* entry) {
  if (entry == nullptr) return ErrInvalidEntry;
  const Entry& e = *entry;
  Bytes message = e.Message();
  VN_CHECK(CheckWith(e, message));
  switch (e.Op) {
    case kOpCreate:
      // Set once here and kept through later root changes, so it stays the identifier of the first
      // root key.
      AccountID = e.AccountID;
      Members.clear();
      Removed.clear();
      wraps_.clear();
      RootPub = e.RootPub;
      RecoveryKEM = e.RecoveryKEM;
      Collections = e.Collections;
      Epoch = e.Epoch;
      past_roots_ = {keys::AccountID(e.RootPub)};
      break;
    case kOpAddDevice:
      Members.insert_or_assign(e.Device->ID(), *e.Device);
      break;
    case kOpRemoveDevice:
      Members.erase(e.DeviceID);
      Removed.insert(e.DeviceID);
      // Wraps are keyed by recipient, then collection; this drops all those of the removed device.
      std::erase_if(wraps_, [&](const auto& kv) { return kv.first.first == e.DeviceID; });
      NeedsRotation = true;
      // When the root removes a device, the remaining devices cannot sign until the root has
      // rotated.
      if (e.Signer == kRootSigner) RootLock = true;
      break;
    case kOpRotate:
      Collections = e.Collections;
      Epoch = e.Epoch;
      // The old wraps belong to the previous epoch. The entry carries the full new set, which is
      // stored below the switch.
      wraps_.clear();
      NeedsRotation = false;
      if (e.Signer == kRootSigner) RootLock = false;
      break;
    case kOpNewRoot:
      RootPub = e.RootPub;
      RecoveryKEM = e.RecoveryKEM;
      past_roots_.insert(keys::AccountID(e.RootPub));
      // The lock also keeps devices from doing this rotation; the new root has to sign it.
      NeedsRotation = true;
      RootLock = true;
      break;
  }
  // For a new root this replaces the recovery wraps, since recipient and collection are the same
  // as before.
  for (const Wrap& w : e.Wraps) wraps_.insert_or_assign(WrapPair{w.Recipient, w.Collection}, w.Ct);
  Seq = e.Seq;
  Head = auth::RecordHash(message, e.Sig);
  return {};
}

Result<State> Replay(std::span<const Entry> entries) {
  if (entries.empty()) return Unexpected(ErrNotExtend);
  State s;
  for (size_t i = 0; i < entries.size(); i++) {
    // Stops at the first refused entry and returns no partial state. The index counts from 0, so a
    // bad third entry is reported as entry 2.
    if (Error err = s.Apply(entries[i])) return Unexpected(Errorf("entry %d: %w", i, err));
  }
  return s;
}

}  // namespace vn::member
