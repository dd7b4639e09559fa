#include "client/collection.h"

#include <algorithm>

#include "api/api.h"
#include "base/crypto/crypto.h"
#include "base/scope_timer.h"
#include "envelope/envelope.h"

namespace vn::client {

namespace {

// Adds the time of its scope to one part of the timings, when they are kept.
class Tick : public ScopeTimer {
 public:
  Tick(SyncTimings* t, std::chrono::nanoseconds SyncTimings::*part) : ScopeTimer(t ? &(t->*part) : nullptr) {}
};

}  // namespace

// ---- kinds ------------------------------------------------------------------------

std::pair<TreeKind::Doc, std::vector<TreeKind::Conflict>> TreeKind::Merge(const Doc& base, const Doc& local,
                                                                          const Doc& remote) {
  tree::MergeResult m = tree::Merge(base, local, remote);
  return {std::move(m.Result), std::move(m.Conflicts)};
}

// Apply already validates the whole tree.
Error TreeKind::Check(const Doc&) { return {}; }

std::pair<VaultKind::Doc, std::vector<VaultKind::Conflict>> VaultKind::Merge(const Doc& base, const Doc& local,
                                                                             const Doc& remote) {
  vault::MergeResult m = vault::Merge(base, local, remote);
  return {std::move(m.Result), std::move(m.Conflicts)};
}

Error VaultKind::Check(const Doc& d) { return d.Validate(); }

// ---- the kind-independent part ----------------------------------------------------

CollectionBase::CollectionBase(Client c, std::string name) : c(std::move(c)), Name(std::move(name)) {}
CollectionBase::~CollectionBase() = default;

void CollectionBase::AddKey(uint32_t epoch, const EpochKey& key) { keys.insert_or_assign(epoch, key); }

Error CollectionBase::Prefetch(const Context& ctx, const member::State& state, std::span<const member::Entry> entries) {
  return Fetch(ctx, state, entries);
}

Result<bool> CollectionBase::Unchanged(const Context& ctx) {
  if (logSeq == 0 || !trusted) return false;
  VN_TRY(LogRead log, c.Log(ctx));
  if (log.State.NeedsRotation || log.Entries.size() != logSeq || log.Entries.back().Hash() != logHash) return false;
  if (trusted->Epoch < log.State.Epoch) return false;  // resealing may be owed
  api::PullRequest req{Name, seq, seq};
  api::PullResponse page;
  VN_CHECK(c.Post(ctx, "/v1/pull", req, &page, true));
  return page.HeadSeq == seq && page.Heads.empty() && !page.Snapshot && page.Commits.empty() && !page.More;
}

Error CollectionBase::CheckLog(std::span<const member::Entry> entries) const {
  if (logSeq == 0) return {};
  if (logSeq > entries.size() || entries[logSeq - 1].Hash() != logHash) return ErrOlderData;
  return {};
}

void CollectionBase::RefreshKeys(const member::State& state) {
  if (keys.contains(state.Epoch) || !unwrapKey) return;
  Tick tick(timings, &SyncTimings::crypto);
  auto got = state.Unwrap(unwrapAs, *unwrapKey);
  if (!got) return;
  auto it = got->find(Name);
  if (it != got->end()) keys.insert_or_assign(state.Epoch, it->second);
}

Result<std::pair<uint32_t, EpochKey>> CollectionBase::sealEpoch(const member::State& state) const {
  if (!keys.empty() && keys.rbegin()->first > state.Epoch) return Unexpected(ErrOlderData);
  auto it = keys.find(state.Epoch);
  if (it == keys.end()) return Unexpected(ErrNoEpochKey);
  return *it;
}

Result<Bytes> CollectionBase::OpenBlob(uint8_t kind, uint64_t at, const Bytes& blob) const {
  Tick tick(timings, &SyncTimings::crypto);
  VN_TRY(uint32_t epoch, envelope::KeyEpoch(blob));
  auto key = keys.find(epoch);
  if (key == keys.end()) return Unexpected(Errorf("%w %d", ErrNoEpochKey, epoch));
  envelope::Location loc{c.Account, Name, kind, at, epoch};
  auto plain = envelope::Open(loc, key->second, blob);
  if (!plain) return Unexpected(Errorf("%w: %v", ErrServerData, plain.error()));
  return std::move(*plain);
}

Error CollectionBase::Fetch(const Context& ctx, const member::State& state, std::span<const member::Entry> entries) {
  Result<LogView> viewed;
  {
    Tick tick(timings, &SyncTimings::crypto);
    viewed = NewLogView(entries);
  }
  if (!viewed) return viewed.error();
  const LogView& view = *viewed;
  // The log accepted last time must still be a prefix of the server's.
  if (logSeq != 0 && (logSeq > view.size() || view[logSeq - 1].Head != logHash)) return ErrOlderData;
  RefreshKeys(state);
  if (!HasRemote()) {
    StartRemoteFromBase();
    remoteSeq = seq;
    remoteHead = trusted;
    remoteFloor = floor;
  }

  Verifier v;
  v.collection = Name;
  v.view = &view;
  v.floor = remoteFloor;
  v.epochStart = Rotated(view);
  v.account = c.Account;
  v.removals = RemovalsOf(entries);
  v.vouch = vouch;
  v.self = c.Signer.ID;

  // The cursor: the newest head verified so far, which listed heads may take past remoteSeq.
  // No sequence number reaches kNoHeads (the value that asks for no heads), so the next one
  // after any accepted sequence never wraps around.
  uint64_t known_seq = remoteSeq;
  std::optional<auth::Head> known = remoteHead;
  uint64_t heads_from = remoteHead ? remoteSeq : api::kNoHeads;
  auto verify = [&](auto&& check) -> Error {
    Tick tick(timings, &SyncTimings::crypto);
    return check();
  };

  for (;;) {
    api::PullRequest req{Name, remoteSeq, heads_from};
    api::PullResponse page;
    {
      Tick tick(timings, &SyncTimings::network);
      VN_CHECK(c.Post(ctx, "/v1/pull", req, &page, true));
    }
    if (page.HeadSeq < seq) return ErrOlderData;
    const uint64_t page_seq = remoteSeq, page_heads_from = heads_from;

    for (const auth::Head& h : page.Heads) {
      if (!known || h.Seq != known_seq + 1 || h.Seq >= api::kNoHeads) return ErrServerData;
      VN_CHECK(verify([&] { return v.Head(&h, &*known, nullptr); }));
      known = h;
      known_seq = h.Seq;
      heads_from = h.Seq;
    }

    size_t first_commit = 0;
    if (page.Snapshot) {
      const api::SnapshotData& snap = *page.Snapshot;
      if (snap.Seq < remoteSeq) return ErrOlderData;
      if (snap.Seq >= api::kNoHeads) return ErrServerData;
      const auth::Head* at = nullptr;
      if (snap.Seq > 0) {
        if (page.Commits.empty() || page.Commits[0].Seq != snap.Seq || page.Commits[0].Head.Seq != snap.Seq) {
          return ErrServerData;
        }
        at = &page.Commits[0].Head;
        if (known) {
          if (known_seq == snap.Seq) {
            VN_CHECK(verify([&] { return at->Hash() != known->Hash() ? Error(ErrServerData) : Error(); }));
          } else {
            if (snap.Seq != known_seq + 1) return ErrServerData;
            VN_CHECK(verify([&] { return v.Head(at, &*known, nullptr); }));
          }
        } else {
          VN_CHECK(verify([&] { return v.Head(at, nullptr, nullptr); }));
        }
        first_commit = 1;
      }
      // A statement sent as null (or left out) reads as an empty one: it carries no signature.
      const auth::SnapshotStatement* st = snap.Statement.Sig.empty() ? nullptr : &snap.Statement;
      VN_CHECK(verify([&] { return v.Statement(st, snap.Seq, snap.Blob, at); }));
      VN_TRY(Bytes plain, OpenBlob(envelope::kKindSnapshot, snap.Seq, snap.Blob));
      VN_CHECK(TakeSnapshot(AsChars(plain)));
      remoteSeq = snap.Seq;
      remoteHead = at ? std::optional<auth::Head>(*at) : std::nullopt;
      sinceSnap = 0;
      snapEpoch = *envelope::KeyEpoch(snap.Blob);  // checked by the statement
      known = remoteHead;
      known_seq = snap.Seq;
      heads_from = at ? snap.Seq : api::kNoHeads;
    } else if (!page.Heads.empty() && !page.More) {
      return ErrServerData;  // heads must lead to a snapshot
    }

    for (size_t i = first_commit; i < page.Commits.size(); i++) {
      const api::CommitData& cd = page.Commits[i];
      if (cd.Seq != remoteSeq + 1 || cd.Seq >= api::kNoHeads || cd.Head.Seq != cd.Seq ||
          verify([&] { return crypto::Sha256(cd.Blob) != cd.Head.EntryHash ? Error(ErrServerData) : Error(); })) {
        return ErrServerData;
      }
      VN_CHECK(verify([&] { return v.Head(&cd.Head, remoteHead ? &*remoteHead : nullptr, &cd.Blob); }));
      VN_TRY(Bytes plain, OpenBlob(envelope::kKindCommit, cd.Seq, cd.Blob));
      VN_CHECK(ApplyChange(AsChars(plain), cd.Head.DeviceID == c.Signer.ID && cd.Seq > seq));
      remoteSeq = cd.Seq;
      remoteHead = cd.Head;
      known = cd.Head;
      known_seq = cd.Seq;
      sinceSnap++;
      heads_from = cd.Seq;
    }
    remoteFloor = v.floor;

    if (page.More) {
      // A page that moves neither cursor and brings no snapshot would repeat forever.
      if (!page.Snapshot && remoteSeq == page_seq && heads_from == page_heads_from) {
        return Errorf("%w: page without progress", ErrServerData);
      }
      continue;
    }
    if (known_seq != remoteSeq) return ErrServerData;  // every announced head matched by data
    return {};
  }
}

std::pair<auth::Head, Error> CollectionBase::Commit(const Context& ctx, const member::State& state,
                                                    std::string change_json) {
  auto key = sealEpoch(state);
  if (!key) return {auth::Head{}, key.error()};
  const auto& [epoch, k] = *key;
  Tick sealing(timings, &SyncTimings::crypto);
  envelope::Location loc{c.Account, Name, envelope::kKindCommit, remoteSeq + 1, epoch};
  auto blob = envelope::Seal(loc, k, AsBytes(change_json));
  // The change is in the blob now; a large one need not stay beside it and the request.
  std::string().swap(change_json);
  if (!blob) return {auth::Head{}, blob.error()};

  auth::Head h;
  h.Version = auth::kHeadVersion;
  h.AccountID = c.Account;
  h.Collection = Name;
  h.Seq = remoteSeq + 1;
  h.EntryHash = crypto::Sha256(*blob);
  if (remoteHead) h.Prev = remoteHead->Hash();
  h.LogSeq = state.Seq;
  h.LogHash = state.Head;
  h.Epoch = epoch;
  h.Time = c.TimeNow().Unix();
  auth::SignHead(c.Signer.Key, h);
  sealing.Stop();

  Tick tick(timings, &SyncTimings::network);
  auto body = [&] {
    api::CommitRequest req{Name, epoch, std::move(*blob), h};
    return json::Encode(req);
  }();  // the blob goes with the request record; its Base64 is in the body
  if (!body) return {std::move(h), body.error()};
  Error err = c.PostRaw(ctx, "/v1/commit", *body, nullptr, true);
  return {std::move(h), std::move(err)};
}

Error CollectionBase::UploadSnapshot(const Context& ctx, const member::State& state) {
  VN_TRY(auto key, sealEpoch(state));
  if (!HasRemote()) {
    StartRemoteFromBase();
    remoteSeq = seq;
    remoteHead = trusted;
    remoteFloor = floor;
  }
  Tick encoding(timings, &SyncTimings::json);
  VN_TRY(std::string plain, EncodeRemote());
  encoding.Stop();
  Tick sealing(timings, &SyncTimings::crypto);
  envelope::Location loc{c.Account, Name, envelope::kKindSnapshot, remoteSeq, key.first};
  VN_TRY(Bytes blob, envelope::Seal(loc, key.second, AsBytes(plain)));

  auth::SnapshotStatement st;
  st.AccountID = c.Account;
  st.Collection = Name;
  st.Seq = remoteSeq;
  if (remoteHead) st.HeadHash = remoteHead->Hash();
  st.BlobHash = crypto::Sha256(blob);
  st.LogSeq = state.Seq;
  st.LogHash = state.Head;
  st.Epoch = key.first;
  st.Time = c.TimeNow().Unix();
  auth::SignSnapshot(c.Signer.Key, c.Signer.ID, st);
  sealing.Stop();

  api::SnapshotRequest req{Name, remoteSeq, std::move(blob), std::move(st)};
  Tick tick(timings, &SyncTimings::network);
  return c.Post(ctx, "/v1/snapshot", req, static_cast<std::nullptr_t*>(nullptr), true);
}

// ---- the document part --------------------------------------------------------------

template <class K>
void CollectionOf<K>::Restore(const StateOf<K>& st) {
  base = st.Base.Clone();
  seq = st.Seq;
  trusted = st.Trusted;
  keys = st.Keys;
  floor = st.Floor;
  logSeq = st.LogSeq;
  logHash = st.LogHash;
  remote.reset();
  fetched.reset();
}

// The members of a collection's state beside its base document.
template <class K>
void PutHead(const CollectionBase& c, StateOf<K>& st) {
  st.Seq = c.seq;
  st.Trusted = c.trusted;
  st.Keys = c.keys;
  st.Floor = c.floor;
  st.LogSeq = c.logSeq;
  st.LogHash = c.logHash;
}

template <class K>
StateOf<K> CollectionOf<K>::State() const {
  StateOf<K> st;
  st.Base = BaseDoc();
  PutHead(*this, st);
  return st;
}

template <class K>
StateOf<K> CollectionOf<K>::TakeState() {
  StateOf<K> st;  // an empty base without one
  if (base) st.Base = std::move(*base);
  PutHead(*this, st);
  base.reset();
  remote.reset();
  own.clear();
  fetched.reset();
  return st;
}

template <class K>
void CollectionOf<K>::CommitDone(const member::State& state, const Doc& doc, uint64_t at,
                                 const std::optional<auth::Head>& head) {
  base = doc.Clone();
  own.clear();
  seq = at;
  trusted = head;
  floor = remoteFloor;
  logSeq = state.Seq;
  logHash = state.Head;
}

template <class K>
Result<typename K::Doc> CollectionOf<K>::Remote(const Context& ctx) {
  Tick reading(timings, &SyncTimings::network);
  fetched.reset();
  VN_TRY(LogRead log, c.Log(ctx));
  reading.Stop();
  VN_CHECK(Fetch(ctx, log.State, log.Entries));
  fetched = std::move(log);
  return remote->Clone();
}

template <class K>
Result<SyncOutcome<K>> CollectionOf<K>::Sync(const Context& ctx, const Doc& local) {
  for (int attempt = 0; attempt < kMaxSyncAttempts; attempt++) {
    // Right after Remote, its log and fetch stand for this attempt's.
    const bool current = fetched.has_value() && remote.has_value();
    LogRead log;
    if (current) {
      log = std::move(*fetched);
    } else {
      Tick reading(timings, &SyncTimings::network);
      VN_TRY(log, c.Log(ctx));
    }
    fetched.reset();
    // A log rolled back behind the one accepted last time could ask for a rotation that
    // already happened, or hide later removals from the keys a rotation hands out: act on
    // nothing in it.
    VN_CHECK(CheckLog(log.Entries));
    if (log.State.NeedsRotation) {
      VN_TRY(bool finished, FinishLockOut(ctx, log.State, log.Entries));
      if (finished) continue;
      VN_CHECK(RotateIfAble(ctx, log.State));
      continue;
    }
    if (!current) VN_CHECK(Fetch(ctx, log.State, log.Entries));

    // The merged document, the change and its decoded copy are dropped once the next document
    // is made: on a first sync every one of them holds the whole collection.
    std::vector<Conflict> conflicts;
    std::string change_json;
    std::optional<Doc> next;
    {
      Tick merging(timings, &SyncTimings::merge);
      std::optional<Doc> merge_base;
      if (!base) merge_base = K::New();
      if constexpr (K::kAbsorbsOwnCommits) {
        // What this device committed already is the local side's as well: the base takes it
        // up, each commit merged in with its changes winning.
        if (!own.empty() && !merge_base) merge_base = base->Clone();
        for (const auto& [before, after] : own) merge_base = K::Merge(before, *merge_base, after).first;
      }
      auto [merged, found] = K::Merge(merge_base ? *merge_base : *base, local, *remote);
      merge_base.reset();
      conflicts = std::move(found);
      Change change = K::Diff(*remote, merged);
      merging.Stop();
      if (K::Empty(change)) {
        VN_CHECK(FinishRotation(ctx, log.State));
        Tick copying(timings, &SyncTimings::merge);
        CommitDone(log.State, *remote, remoteSeq, remoteHead);
        return SyncOutcome<K>{remote->Clone(), std::move(conflicts)};
      }

      // Apply the change as every other device will, from its JSON, and refuse to send what
      // they would refuse: one device must not stop a collection for all the others.
      Tick encoding(timings, &SyncTimings::json);
      change_json = change.MarshalJSON();
      Change sent;
      Error decoded = sent.UnmarshalJSON(change_json);
      encoding.Stop();
      if (decoded) return Unexpected(Errorf("%w: %w", ErrRefusedChange, decoded));
      Tick checking(timings, &SyncTimings::merge);
      // Where applying the change certainly ends at the merged document (the merge's result is
      // valid), that document is taken as it is rather than built again.
      const bool reaches = sent == change && K::Reaches(*remote, sent, merged);
      if (reaches) {
        next = std::move(merged);
      } else {
        next = remote->Clone();
        if (Error err = next->Apply(sent)) return Unexpected(Errorf("%w: %w", ErrRefusedChange, err));
      }
    }
    {
      Tick checking(timings, &SyncTimings::merge);
      if (Error err = K::Check(*next)) return Unexpected(Errorf("%w: %w", ErrRefusedChange, err));
    }

    auto [head, err] = Commit(ctx, log.State, std::move(change_json));
    if (!err) {
      remote = std::move(*next);
      remoteSeq = head.Seq;
      remoteHead = head;
      sinceSnap++;
      remoteFloor = std::max(remoteFloor, head.LogSeq);
      {
        Tick copying(timings, &SyncTimings::merge);
        CommitDone(log.State, *remote, head.Seq, head);
      }
      if (sinceSnap >= kSnapshotEvery && !UploadSnapshot(ctx, log.State)) sinceSnap = 0;
      Tick copying(timings, &SyncTimings::merge);
      return SyncOutcome<K>{remote->Clone(), std::move(conflicts)};
    }
    std::string code = APICode(err);
    if (code == kCodeConflict || code == kCodeLogChanged) continue;
    if (code == kCodeSnapshotRequired) {
      VN_CHECK(UploadSnapshot(ctx, log.State));
      continue;
    }
    if (code == kCodeRotationRequired) {
      remote.reset();
      continue;
    }
    return Unexpected(err);
  }
  return Unexpected(ErrTooManySyncRetries);
}

template <class K>
std::unique_ptr<CollectionBase> CollectionOf<K>::Probe() const {
  auto p = std::make_unique<CollectionOf<K>>(c, Name);
  p->keys = keys;
  return p;
}

template <class K>
void CollectionOf<K>::StartRemoteFromBase() {
  remote = BaseDoc();
  own.clear();
}

template <class K>
Error CollectionOf<K>::TakeSnapshot(std::string_view plaintext) {
  Tick tick(timings, &SyncTimings::json);
  Doc d = K::New();
  VN_CHECK(d.UnmarshalJSON(plaintext));
  remote = std::move(d);
  return {};
}

template <class K>
Error CollectionOf<K>::ApplyChange(std::string_view plaintext, bool own_commit) {
  Tick decoding(timings, &SyncTimings::json);
  Change ch;
  if (Error err = ch.UnmarshalJSON(plaintext)) {
    // A change that breaks the document's rules may be refused while it is read rather than
    // when it is applied; either way it is server data that failed verification.
    if (Is(err, K::Invalid())) return Errorf("%w: %v", ErrServerData, err);
    return err;
  }
  decoding.Stop();
  Tick applying(timings, &SyncTimings::merge);
  std::optional<Doc> before;
  if (K::kAbsorbsOwnCommits && own_commit) before = remote->Clone();
  if (Error err = remote->Apply(ch)) return Errorf("%w: %v", ErrServerData, err);
  if (before) own.emplace_back(std::move(*before), remote->Clone());
  return {};
}

template <class K>
Result<std::string> CollectionOf<K>::EncodeRemote() const {
  if (!remote) return BaseDoc().MarshalJSON();
  return remote->MarshalJSON();
}

template class CollectionOf<TreeKind>;
template class CollectionOf<VaultKind>;

std::unique_ptr<CollectionBase> NewCollection(const Client& c, std::string_view name) {
  if (name == "vault") return std::make_unique<VaultCollection>(c, std::string(name));
  return std::make_unique<TreeCollection>(c, std::string(name));
}

// ---- devices ------------------------------------------------------------------------

CollectionOf<TreeKind> Device::Collection(const Client& base, std::string_view name) const {
  CollectionOf<TreeKind> col(ClientFor(base), std::string(name));
  col.unwrapAs = ID();
  col.unwrapKey = Keys.KEM;
  return col;
}

CollectionOf<VaultKind> Device::Vault(const Client& base) const {
  CollectionOf<VaultKind> col(ClientFor(base), "vault");
  col.unwrapAs = ID();
  col.unwrapKey = Keys.KEM;
  return col;
}

}  // namespace vn::client
