// The verified view of the membership log that a collection fetch checks the server's heads
// and snapshot statements against. Every head and statement names the log point (sequence and
// entry hash) it was made at; the view holds one membership snapshot per log entry, and the
// verifier checks account, collection, log point, epoch, membership, signature, that nothing
// steps back behind what was accepted, and the lock-out rules that keep data written by a
// removed device out until a trusted device has vouched for it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/head.h"
#include "base/bytes.h"
#include "base/error.h"
#include "member/log.h"

namespace vn::client {

// The server's data is wrong; most checks wrap it with a detail.
inline const Sentinel ErrServerData{"client: server data failed verification"};
// A key rotation is under way; try again later.
inline const Sentinel ErrRotating{"client: keys are being changed; try again shortly"};
// Another device removed a device and has not yet resealed the collections; also ErrRotating.
inline const Sentinel ErrWaitingLockOut{
    "client: waiting for the device that locked out another device to finish (open Vantrel there, or use your "
    "24 words)",
    &ErrRotating};
// This device removed a device and must finish resealing itself; also ErrRotating.
inline const Sentinel ErrFinishingLockOut{"client: finishing this device's lock-out; try again shortly", &ErrRotating};

// The membership as it stood after one log entry.
struct LogPoint {
  uint64_t Seq = 0;
  member::Hash32 Head{};
  uint32_t Epoch = 0;
  Bytes RootPub;
  std::map<std::string, auth::Device, std::less<>> Members;
};

// One point per log entry, in log order: the point of sequence s is element s-1.
using LogView = std::vector<LogPoint>;

// Replays the entries from an empty state, recording a point after each. The first entry that
// fails stops it with "entry %d: %w" (position counted from 0).
Result<LogView> NewLogView(std::span<const member::Entry> entries);

// The point of a sequence whose entry hash is `hash`; ErrServerData "unknown log point %d"
// when the sequence is 0, beyond the view, or its hash differs.
Result<const LogPoint*> At(const LogView& view, uint64_t seq, const member::Hash32& hash);

// The sequence of the point at which the newest epoch began: the first point of the final run
// of points that carry the newest point's epoch (0 for an empty view).
uint64_t Rotated(const LogView& view);

// The newest removal of a device: its entry's sequence and signer.
struct Removal {
  uint64_t Seq = 0;
  std::string By;
};
// Every removed device's newest removal.
std::map<std::string, Removal, std::less<>> RemovalsOf(std::span<const member::Entry> entries);

// Checks one fetch's heads and snapshot statements. Made fresh for each fetch; its floor only
// rises, and its final value becomes the collection's floor.
struct Verifier {
  std::string collection;
  const LogView* view = nullptr;
  uint64_t floor = 0;       // lowest log sequence a head or statement may name
  uint64_t epochStart = 0;  // Rotated(*view)
  std::string account;
  std::map<std::string, Removal, std::less<>> removals;
  std::string vouch;        // the signer this fetch runs for: empty, a resealing device's ID, or "root"
  std::string self;         // this client's signer ID
  uint64_t pendingSeq = 0;  // newest removal met on a head without data, for a snapshot to cover
  Error pendingErr;

  // Checks a head; `previous` is the head before it (or null), `blob` the commit's sealed
  // change (null for heads listed alone and the head a snapshot stands at).
  Error Head(const auth::Head* head, const auth::Head* previous, const Bytes* blob);
  // Checks a snapshot statement for the blob at seq; `head` is the head the snapshot stands
  // at (null for sequence 0).
  Error Statement(const auth::SnapshotStatement* st, uint64_t seq, const Bytes& blob, const auth::Head* head);

  // The lock-out rule for data signed by `device`: empty when it passes, else
  // ErrFinishingLockOut (this device made the removal) or ErrWaitingLockOut.
  Error Unvouched(std::string_view device) const;
  // Whether the signer is "root" or still a member at the newest point.
  bool Current(std::string_view device) const;
};

}  // namespace vn::client
