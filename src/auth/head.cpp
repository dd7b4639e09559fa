/*
 * Builds the signed bytes of heads and snapshot statements, signs them with Ed25519 and checks
 * them against a device. Signing and checking both call the same Message(), so changing a label, a
 * field or the field order there makes existing signatures fail. A head is also tied to the one
 * before it: Prev holds that head's Hash(), which covers its signature as well as its fields.
 */
#include "auth/head.h"

#include <algorithm>

#include "auth/message.h"
#include "base/crypto/crypto.h"

namespace vn::auth {

namespace {

bool IsZero(const Hash32& h) {
  return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

// The lengths are checked first, so a key or signature of the wrong size counts as a bad signature
// and does not reach the crypto call.
bool SignatureOK(ByteView pub, ByteView msg, ByteView sig) {
  if (pub.size() != 32 || sig.size() != 64) return false;
  return crypto::Ed25519Verify(pub, msg, sig);
}

}  // namespace

Bytes Head::Message() const {
  return auth::Message("vantrel v2 head")
      .String(AccountID)
      .String(Collection)
      .U64(Seq)
      .Raw(EntryHash)
      .Raw(Prev)
      .U64(LogSeq)
      .Raw(LogHash)
      .U32(Epoch)
      .String(DeviceID)
      .I64(Time)
      .bytes();
}

Hash32 Head::Hash() const { return RecordHash(Message(), Sig); }

Bytes SnapshotStatement::Message() const {
  return auth::Message("vantrel v2 snapshot")
      .String(AccountID)
      .String(Collection)
      .U64(Seq)
      .Raw(HeadHash)
      .Raw(BlobHash)
      .U64(LogSeq)
      .Raw(LogHash)
      .U32(Epoch)
      .String(DeviceID)
      .I64(Time)
      .bytes();
}

// The binary search relies on Collections being sorted by byte value; an unsorted list can miss a
// name it holds. An empty list allows nothing.
bool Device::Allows(std::string_view collection) const {
  return std::binary_search(Collections.begin(), Collections.end(), collection,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

std::string DeviceID(const keys::PrivateKey& key) { return keys::AccountID(keys::PublicHalf(key)); }

void SignHead(const keys::PrivateKey& key, Head& head) {
  // The device ID is part of the message, so it must be set before signing, as must every other
  // signed field.
  head.DeviceID = DeviceID(key);
  auto sig = crypto::Ed25519Sign(key, head.Message());
  head.Sig.assign(sig.begin(), sig.end());
}

// The caller names the device here; the ID is not derived from the key as in SignHead.
void SignSnapshot(const keys::PrivateKey& key, std::string_view device_id, SnapshotStatement& st) {
  st.DeviceID = std::string(device_id);
  auto sig = crypto::Ed25519Sign(key, st.Message());
  st.Sig.assign(sig.begin(), sig.end());
}

Error VerifyHead(const Device& device, const Head& head, const Head* previous) {
  // The version is not among the signed bytes, so the signature check would not notice a different
  // one.
  if (head.Version != kHeadVersion) return ErrBadChain;
  if (head.AccountID != device.AccountID || head.DeviceID != device.ID) return ErrAccountMismatch;
  if (!device.Allows(head.Collection)) return ErrNotAllowed;
  if (!SignatureOK(device.SignPub, head.Message(), head.Sig)) return ErrBadSignature;
  // Sequence 1 must have a zero Prev, and a zero Prev is accepted at sequence 1 alone: sequence 2
  // with a zero Prev fails.
  if ((head.Seq == 1) != IsZero(head.Prev)) return ErrBadChain;
  if (previous == nullptr) return {};
  Hash32 prev_hash = previous->Hash();
  if (prev_hash == head.Hash()) return {};
  // The UINT64_MAX test keeps Seq + 1 from wrapping to 0.
  if (previous->AccountID == head.AccountID && previous->Collection == head.Collection && previous->Seq != UINT64_MAX &&
      head.Seq == previous->Seq + 1 && head.Prev == prev_hash)
    return {};
  return ErrBadChain;
}

Error VerifySnapshot(const Device& device, const SnapshotStatement& st) {
  if (st.AccountID != device.AccountID || st.DeviceID != device.ID) return ErrAccountMismatch;
  if (!SignatureOK(device.SignPub, st.Message(), st.Sig)) return ErrBadSignature;
  return {};
}

}  // namespace vn::auth
