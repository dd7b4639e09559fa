/*
 * Turns membership log entries into one membership snapshot per entry and checks signed heads and
 * snapshot statements against those snapshots. Verifier needs its view, epochStart and removals
 * filled in before the first check, and carries floor, pendingSeq and pendingErr from one check to
 * the next, so the order of calls matters. A head checked without its blob can leave a lock-out
 * error pending, which a later Statement call either returns or clears.
 */
#include "client/logview.h"

#include <algorithm>

#include "base/crypto/crypto.h"
#include "envelope/envelope.h"

namespace vn::client {

Result<LogView> NewLogView(std::span<const member::Entry> entries) {
  LogView view;
  view.reserve(entries.size());
  member::State state;
  for (size_t i = 0; i < entries.size(); i++) {
    if (Error err = state.Apply(entries[i])) return Unexpected(Errorf("entry %d: %w", i, err));
    LogPoint p;
    p.Seq = state.Seq;
    p.Head = state.Head;
    p.Epoch = state.Epoch;
    p.RootPub = state.RootPub;
    // Each point gets its own member list, so data signed by a device removed later can still be
    // checked against the key and collections it had then.
    for (const auto& [id, d] : state.Members) {
      p.Members.emplace(id, auth::Device{state.AccountID, id, d.SignPub, d.Collections});
    }
    view.push_back(std::move(p));
  }
  return view;
}

Result<const LogPoint*> At(const LogView& view, uint64_t seq, const member::Hash32& hash) {
  // The zero and size tests must come first, as they keep seq - 1 inside the view.
  if (seq == 0 || seq > view.size() || view[seq - 1].Head != hash) {
    return Unexpected(Errorf("%w: unknown log point %d", ErrServerData, seq));
  }
  // The pointer refers into the view, so it holds only while the view is neither changed nor
  // destroyed.
  return &view[seq - 1];
}

uint64_t Rotated(const LogView& view) {
  if (view.empty()) return 0;
  uint32_t epoch = view.back().Epoch;
  // With epochs 1, 1, 2, 2 the walk goes from index 3 back to 2 and stops, giving sequence 3.
  size_t i = view.size() - 1;
  while (i > 0 && view[i - 1].Epoch == epoch) i--;
  return view[i].Seq;
}

std::map<std::string, Removal, std::less<>> RemovalsOf(std::span<const member::Entry> entries) {
  std::map<std::string, Removal, std::less<>> out;
  for (const auto& e : entries) {
    if (e.Op == member::kOpRemoveDevice) out.insert_or_assign(e.DeviceID, Removal{e.Seq, e.Signer});
  }
  return out;
}

namespace {

// The epoch in a blob's envelope header, or nothing for a blob that has no valid header.
std::optional<uint32_t> BlobEpoch(const Bytes& blob) {
  auto e = envelope::KeyEpoch(blob);
  if (!e) return std::nullopt;
  return *e;
}

}  // namespace

Error Verifier::Unvouched(std::string_view device) const {
  auto it = removals.find(device);
  // A removal from before the newest epoch no longer holds anything back.
  if (it == removals.end() || it->second.Seq < epochStart) return {};
  const Removal& r = it->second;
  if (r.By == device || r.By == vouch || vouch == member::kRootSigner) return {};
  if (r.By == self) return ErrFinishingLockOut;
  return ErrWaitingLockOut;
}

bool Verifier::Current(std::string_view device) const {
  if (device == member::kRootSigner) return true;
  if (view == nullptr || view->empty()) return false;
  return view->back().Members.contains(device);
}

Error Verifier::Head(const auth::Head* head, const auth::Head* previous, const Bytes* blob) {
  if (head == nullptr || head->AccountID != account) return ErrServerData;
  if (head->Collection != collection) return ErrServerData;
  if (head->Version != auth::kHeadVersion) return Errorf("%w: head isn't protocol v2", ErrServerData);
  VN_TRY(const LogPoint* point, At(*view, head->LogSeq, head->LogHash));
  if (head->LogSeq < floor || head->Epoch != point->Epoch) {
    return Errorf("%w: head from an earlier log point or epoch", ErrServerData);
  }
  if (blob != nullptr) {
    if (head->LogSeq < epochStart) return ErrRotating;
    auto epoch = BlobEpoch(*blob);
    if (!epoch || *epoch != head->Epoch) return Errorf("%w: blob epoch doesn't match its head", ErrServerData);
  }
  // Membership is taken at the head's own log point, so a device removed since passes here and is
  // left to Unvouched.
  auto signer = point->Members.find(head->DeviceID);
  if (signer == point->Members.end() || !signer->second.Allows(collection)) {
    return Errorf("%w: head from a device that wasn't a member", ErrServerData);
  }
  if (Error err = auth::VerifyHead(signer->second, *head, previous)) return Errorf("%w: %v", ErrServerData, err);
  if (Error err = Unvouched(head->DeviceID)) {
    if (blob != nullptr) return err;
    // Unvouched fails only for a device found in removals, so this lookup cannot miss.
    uint64_t removed = removals.find(head->DeviceID)->second.Seq;
    if (removed > pendingSeq) {
      pendingSeq = removed;
      pendingErr = err;
    }
  }
  // Raised only once the checks have passed, so a rejected head leaves the floor as it was.
  floor = std::max(floor, head->LogSeq);
  return {};
}

Error Verifier::Statement(const auth::SnapshotStatement* st, uint64_t seq, const Bytes& blob, const auth::Head* head) {
  if (st == nullptr) return Errorf("%w: unsigned snapshot", ErrServerData);
  member::Hash32 head_hash{};
  if (head != nullptr) head_hash = head->Hash();
  if (st->AccountID != account || st->Collection != collection || st->Seq != seq || st->HeadHash != head_hash ||
      st->BlobHash != crypto::Sha256(blob)) {
    return Errorf("%w: snapshot statement doesn't match", ErrServerData);
  }
  VN_TRY(const LogPoint* point, At(*view, st->LogSeq, st->LogHash));
  if (st->LogSeq < floor || st->Epoch != point->Epoch) {
    return Errorf("%w: snapshot from an earlier log point or epoch", ErrServerData);
  }
  auto epoch = BlobEpoch(blob);
  if (!epoch || *epoch != st->Epoch) return Errorf("%w: snapshot epoch doesn't match its statement", ErrServerData);

  auth::Device signer;
  if (st->DeviceID == member::kRootSigner) {
    // The root signer is not looked up among the members; its key comes from the log point and no
    // collection check applies.
    signer = auth::Device{account, std::string(member::kRootSigner), point->RootPub, {}};
  } else {
    auto it = point->Members.find(st->DeviceID);
    if (it == point->Members.end() || !it->second.Allows(collection)) {
      return Errorf("%w: snapshot from a device that wasn't a member", ErrServerData);
    }
    signer = it->second;
  }
  if (Error err = auth::VerifySnapshot(signer, *st)) return Errorf("%w: %v", ErrServerData, err);

  if (st->LogSeq >= epochStart) {
    VN_CHECK(Unvouched(st->DeviceID));
    // With a removal pending at sequence 7, a statement made at 6 gets the pending error, while
    // one made at 7 or later clears it.
    if (st->LogSeq < pendingSeq) return pendingErr;
    pendingSeq = 0;
    pendingErr = {};
    floor = std::max(floor, st->LogSeq);
    return {};
  }
  // While nothing from the newest epoch has been accepted, an old snapshot by a current signer may
  // just await resealing, so the caller is told to retry.
  if (floor < epochStart && Current(st->DeviceID)) return ErrRotating;
  return Errorf("%w: snapshot from before the latest key rotation", ErrServerData);
}

}  // namespace vn::client
