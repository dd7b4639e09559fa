// Lock-out, key rotation and resealing.
//
// A removed device still knows the keys of the epoch it was removed in. So after a removal the
// collections it could write are resealed (fetched, verified and uploaded again as a snapshot
// signed by the remover), and the account moves to a new epoch whose keys it never receives,
// after which every collection is uploaded once more under the new keys. A lock-out that
// stops part-way is finished by the remover's later syncs; a rotation that a device without
// every collection cannot make waits for one that holds them all.
//
// Nothing is written to the server (no entry, no snapshot) before every epoch key the work
// needs is at hand: a missing key fails with ErrNoEpochKey naming the collection.
#include <algorithm>

#include "client/client.h"
#include "client/collection.h"

namespace vn::client {

namespace {

// Fails with ErrNoEpochKey for the first of `names` that `keys` lacks and `prepared` (if
// given) does not cover.
Error NeedKeys(std::span<const std::string> names, const member::EpochKeys& keys,
               const std::map<std::string, Resealer*>* prepared = nullptr) {
  for (const auto& name : names) {
    if (keys.contains(name)) continue;
    if (prepared && prepared->contains(name) && prepared->at(name) != nullptr) continue;
    return Errorf("%w for collection %q", ErrNoEpochKey, name);
  }
  return {};
}

bool SameList(std::span<const std::string> a, std::span<const std::string> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::vector<std::string> ownRemovals(std::span<const member::Entry> entries, std::string_view self) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (e.Op == member::kOpRotate) {
      out.clear();
    } else if (e.Op == member::kOpRemoveDevice && e.Signer == self && e.DeviceID != self) {
      out.push_back(e.DeviceID);
    }
  }
  return out;
}

std::optional<member::Device> ownRemoval(std::span<const member::Entry> entries, std::string_view target,
                                         std::string_view self) {
  std::optional<member::Device> record;
  bool mine = false;
  for (const auto& e : entries) {
    switch (e.Op) {
      case member::kOpAddDevice:
        if (e.Device && e.Device->ID() == target) record = *e.Device;
        break;
      case member::kOpRemoveDevice:
        if (e.DeviceID == target) mine = e.Signer == self;
        break;
      case member::kOpRotate:
        mine = false;
        break;
      default:
        break;
    }
  }
  if (mine) return record;
  return std::nullopt;
}

std::unique_ptr<Resealer> Client::MakeResealer(std::string_view collection, uint32_t epoch,
                                               const std::array<uint8_t, 32>& key) const {
  std::unique_ptr<CollectionBase> col = NewCollection(*this, collection);
  col->keys.insert_or_assign(epoch, key);
  col->vouch = Signer.ID;
  return col;
}

Error Device::LockOut(const Context& ctx, const Client& base, std::string_view id) const {
  if (!Keys.KEM) return member::ErrCannotUnwrap;
  return ClientFor(base).LockOutDevice(ctx, *Keys.KEM, Collections, id);
}

Error Client::LockOutDevice(const Context& ctx, const xwing::PrivateKey& kem, std::span<const std::string> collections,
                            std::string_view target) const {
  VN_TRY(LogRead log, Log(ctx));
  VN_TRY(member::EpochKeys keys, log.State.Unwrap(Signer.ID, kem));
  const bool rotate = SameList(collections, log.State.Collections);

  member::Device record;
  if (const member::Device* d = log.State.Device(target)) {
    record = *d;
    // Every key the resealing and the rotation will need, before the removal goes out.
    VN_CHECK(NeedKeys(record.Collections, keys));
    if (rotate) VN_CHECK(NeedKeys(log.State.Collections, keys));
    member::Entry removal = log.State.RemoveDevice(Signer, target, TimeNow().Unix());
    VN_CHECK(Append(ctx, removal));
    VN_CHECK(log.State.Apply(removal));
    log.Entries.push_back(std::move(removal));
  } else {
    if (!log.State.Removed.contains(std::string(target))) return ErrNoSuchDevice;
    auto own = ownRemoval(log.Entries, target, Signer.ID);
    if (!own) return {};  // removed by another device, or already rotated past
    record = std::move(*own);
    VN_CHECK(NeedKeys(record.Collections, keys));
    if (rotate) VN_CHECK(NeedKeys(log.State.Collections, keys));
  }

  std::map<std::string, std::unique_ptr<Resealer>> owned;
  std::map<std::string, Resealer*> prepared;
  for (const auto& name : record.Collections) {
    auto r = MakeResealer(name, log.State.Epoch, keys.at(name));
    VN_CHECK(r->Prefetch(ctx, log.State, log.Entries));
    VN_CHECK(r->UploadSnapshot(ctx, log.State));
    prepared[name] = r.get();
    owned[name] = std::move(r);
  }
  if (!rotate) return {};  // the log keeps asking; a device holding every collection rotates
  auto rotated = Rotate(ctx, Signer, keys, {}, &prepared);
  if (!rotated) return rotated.error();
  return {};
}

Result<member::EpochKeys> Client::Rotate(const Context& ctx, const member::Signer& signer,
                                         const member::EpochKeys& keys, std::span<const std::string> add,
                                         const std::map<std::string, Resealer*>* prepared) const {
  VN_TRY(LogRead log, Log(ctx));
  VN_CHECK(NeedKeys(log.State.Collections, keys, prepared));
  std::map<std::string, std::unique_ptr<Resealer>> owned;
  std::map<std::string, Resealer*> resealers;
  for (const auto& name : log.State.Collections) {
    Resealer* r = nullptr;
    if (prepared) {
      auto it = prepared->find(name);
      if (it != prepared->end()) r = it->second;
    }
    if (r == nullptr) {
      auto made = MakeResealer(name, log.State.Epoch, keys.at(name));
      r = made.get();
      owned.emplace(name, std::move(made));
    }
    VN_CHECK(r->Prefetch(ctx, log.State, log.Entries));
    resealers.emplace(name, r);
  }
  VN_TRY(auto rotation, log.State.Rotate(signer, add, TimeNow().Unix()));
  auto& [entry, fresh] = rotation;
  VN_CHECK(Append(ctx, entry));
  VN_CHECK(log.State.Apply(entry));
  log.Entries.push_back(entry);
  for (const auto& name : log.State.Collections) {
    auto it = resealers.find(name);
    if (it == resealers.end()) continue;  // a collection new in this epoch: nothing to reseal
    it->second->AddKey(log.State.Epoch, fresh.at(name));
    VN_CHECK(it->second->UploadSnapshot(ctx, log.State));
  }
  return std::move(fresh);
}

// ---- steps of a sync ----

Result<bool> CollectionBase::FinishLockOut(const Context& ctx, const member::State& state,
                                           std::span<const member::Entry> entries) {
  const member::Device* me = state.Device(c.Signer.ID);
  if (me == nullptr || !unwrapKey || sealChecked == state.Seq) return false;
  std::vector<std::string> targets = ownRemovals(entries, c.Signer.ID);
  if (targets.empty()) return false;
  sealChecked = state.Seq;
  RefreshKeys(state);

  // Does this collection still hold data of a device this device removed?
  std::unique_ptr<CollectionBase> p = Probe();
  Error err = p->Fetch(ctx, state, entries);
  if (Is(err, ErrFinishingLockOut)) {
    for (const auto& target : targets) {
      if (Error e = c.LockOutDevice(ctx, *unwrapKey, me->Collections, target)) {
        sealChecked = 0;
        return Unexpected(e);
      }
    }
    return true;
  }
  if (Is(err, ErrServerData) || Is(err, ErrOlderData)) return Unexpected(err);
  return false;
}

Error CollectionBase::RotateIfAble(const Context& ctx, const member::State& state) {
  const member::Device* me = state.Device(c.Signer.ID);
  if (me == nullptr || !SameList(me->Collections, state.Collections)) return ErrKeyRotationPending;
  if (!unwrapKey) return Errorf("%w for collection %q", ErrNoEpochKey, Name);
  VN_TRY(member::EpochKeys current, state.Unwrap(unwrapAs, *unwrapKey));
  auto rotated = c.Rotate(ctx, c.Signer, current, {}, nullptr);
  if (!rotated) return rotated.error();
  DropRemote();
  return {};
}

Error CollectionBase::FinishRotation(const Context& ctx, const member::State& state) {
  if (!remoteHead || remoteHead->Epoch >= state.Epoch || snapEpoch >= state.Epoch || !keys.contains(state.Epoch)) {
    return {};
  }
  if (Error err = UploadSnapshot(ctx, state)) {
    std::string code = APICode(err);
    if (code != kCodeConflict && code != kCodeLogChanged) return err;
  }
  snapEpoch = state.Epoch;
  return {};
}

}  // namespace vn::client
