// Keeping one collection of the account in step with the account server. A collection object
// is loaded with the state persisted after its last sync (Restore), reads and verifies the
// membership log and the collection's snapshot and commits, merges the server's document with
// the caller's local one three ways against the last synced base, commits the difference as a
// sealed, signed change, uploads a snapshot from time to time, and hands back the merged
// document, the merge conflicts and the state to persist (State).
//
// The same machinery serves two document kinds: bookmark trees ("bookmarks", "meta") and
// password vaults ("vault"). Everything that does not depend on the kind lives in
// CollectionBase; CollectionOf<Kind> adds the documents, the merge and the sync loop.
//
// A collection object is a plain value for one caller: not safe for concurrent use.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "auth/head.h"
#include "base/bytes.h"
#include "base/context.h"
#include "base/crypto/xwing.h"
#include "base/error.h"
#include "base/json/json.h"
#include "client/client.h"
#include "client/logview.h"
#include "member/log.h"
#include "tree/tree.h"
#include "vault/vault.h"

namespace vn::client {

// No key for the epoch a blob is sealed under, or for sealing under the current epoch.
// Opening wraps it as "%w %d" with the epoch.
inline const Sentinel ErrNoEpochKey{"client: no key for this epoch"};
// The server shows data (or a log) older than what this device already trusts.
inline const Sentinel ErrOlderData{"client: server returned older data than this device already trusts"};
// Every attempt of a sync was refused.
inline const Sentinel ErrTooManySyncRetries{"client: too many sync retries"};
// The change a sync would commit breaks the rules the other devices apply to it (a vault
// past its limits, an entry too large, an invalid tree); nothing was committed.
inline const Sentinel ErrRefusedChange{"client: the merged change would be refused by the other devices"};

// Attempts of one sync.
inline constexpr int kMaxSyncAttempts = 8;
// Commits applied to the remote document after which a sync uploads a snapshot.
inline constexpr int kSnapshotEvery = 32;

using EpochKey = std::array<uint8_t, 32>;
// Epoch keys of one collection, by epoch.
using KeyMap = std::map<uint32_t, EpochKey>;

// ---- document kinds ------------------------------------------------------------

struct TreeKind {
  // A commit of this device found after the base (its answer never came, or the state after it
  // was not kept) is merged into the base before the next merge, so that its changes are not
  // taken for another device's against this device's later edits.
  static constexpr bool kAbsorbsOwnCommits = true;
  using Doc = tree::Tree;
  using Change = tree::Change;
  using Conflict = tree::Conflict;
  static Doc New() { return tree::New(); }
  static std::pair<Doc, std::vector<Conflict>> Merge(const Doc& base, const Doc& local, const Doc& remote);
  static Change Diff(const Doc& from, const Doc& to) { return tree::Diff(from, to); }
  static bool Empty(const Change& c) { return c.Empty(); }
  // Whether applying c = Diff(from, to) to `from` certainly gives `to`, so it need not be done.
  static bool Reaches(const Doc& from, const Change& c, const Doc& to) { return tree::Reaches(from, c, to); }
  // The receivers' rules beyond those Apply enforces.
  static Error Check(const Doc& d);
  // The document's refusal of a document or change that breaks its rules.
  static const Sentinel& Invalid() { return tree::ErrInvalidTree; }
};

struct VaultKind {
  static constexpr bool kAbsorbsOwnCommits = false;
  using Doc = vault::Doc;
  using Change = vault::Change;
  using Conflict = vault::Conflict;
  static Doc New() { return vault::New(); }
  static std::pair<Doc, std::vector<Conflict>> Merge(const Doc& base, const Doc& local, const Doc& remote);
  static Change Diff(const Doc& from, const Doc& to) { return vault::Diff(from, to); }
  static bool Empty(const Change& c) { return c.Empty(); }
  static bool Reaches(const Doc&, const Change&, const Doc&) { return false; }
  static Error Check(const Doc& d);
  // Also what reading a change that puts a null entry or folder answers.
  static const Sentinel& Invalid() { return vault::ErrInvalid; }
};

// The persisted state of one collection. It holds epoch keys: store it only sealed.
template <class K>
struct StateOf {
  typename K::Doc Base = K::New();
  uint64_t Seq = 0;
  std::optional<auth::Head> Trusted;
  KeyMap Keys;
  uint64_t Floor = 0;
  uint64_t LogSeq = 0;
  member::Hash32 LogHash{};

  static constexpr auto kJsonFields = std::make_tuple(
      json::Field("Base", &StateOf::Base), json::Field("Seq", &StateOf::Seq), json::Field("Trusted", &StateOf::Trusted),
      json::Field("Keys", &StateOf::Keys), json::Field("Floor", &StateOf::Floor, json::kOmitEmpty),
      json::Field("LogSeq", &StateOf::LogSeq, json::kOmitEmpty), json::Field("LogHash", &StateOf::LogHash));
};

// Where a sync's time went, for measurements. network: requests and the log read, their
// records' encoding included; crypto: sealing, opening, hashing, signing and verifying;
// json: documents and changes to and from JSON; merge: merging, diffing, applying, copying.
struct SyncTimings {
  std::chrono::nanoseconds network{0}, crypto{0}, json{0}, merge{0};
};

// ---- the kind-independent part --------------------------------------------------

class CollectionBase : public Resealer {
 public:
  CollectionBase(Client c, std::string name);
  ~CollectionBase() override;
  CollectionBase(const CollectionBase&) = default;
  CollectionBase(CollectionBase&&) = default;
  CollectionBase& operator=(const CollectionBase&) = default;
  CollectionBase& operator=(CollectionBase&&) = default;

  // The device-bound client: its account and signer are used for requests, seals, signatures.
  Client c;
  std::string Name;
  std::string unwrapAs;                        // recipient this device's keys are wrapped to
  std::optional<xwing::PrivateKey> unwrapKey;  // this device's KEM key; none when resealing
  KeyMap keys;                                 // epoch keys known for this collection
  std::string vouch;                           // signer a resealing fetch runs for; empty otherwise

  // As of the last completed sync.
  uint64_t seq = 0;  // commit the base stands at (0: before the first)
  std::optional<auth::Head> trusted;
  uint64_t floor = 0;
  uint64_t logSeq = 0;  // membership log sequence (0: never synced)
  member::Hash32 logHash{};

  // The server's document as fetched and verified so far (held by the kind's class).
  uint64_t remoteSeq = 0;
  std::optional<auth::Head> remoteHead;
  uint64_t remoteFloor = 0;
  int sinceSnap = 0;               // commits applied to the remote document since the last snapshot
  uint32_t snapEpoch = 0;          // epoch of the last snapshot pulled or made after a rotation
  uint64_t sealChecked = 0;        // log sequence at which the lock-out probe last ran
  SyncTimings* timings = nullptr;  // counts where the time goes when set

  const Client& client() const { return c; }
  const std::string& name() const { return Name; }

  // Whether a remote document is cached; dropping it makes the next fetch start from base.
  virtual bool HasRemote() const = 0;
  virtual void DropRemote() = 0;
  // A fresh object of the same kind with the same client, name and key map and nothing else.
  virtual std::unique_ptr<CollectionBase> Probe() const = 0;

  // ---- resealing ----
  void AddKey(uint32_t epoch, const EpochKey& key) override;
  // fetch, keeping only its error; the verified document stays cached.
  Error Prefetch(const Context& ctx, const member::State& state, std::span<const member::Entry> entries) override;
  // Seals the cached remote document as a snapshot at remoteSeq and uploads it.
  Error UploadSnapshot(const Context& ctx, const member::State& state) override;

  // Whether the server holds nothing after the state last restored: the membership log is the
  // one accepted then (no rotation due, the newest head of the current epoch) and the
  // collection has no head, commit or snapshot after the base. One read of the log and one
  // pull; false whenever that cannot be told (no state, an unexpected answer).
  Result<bool> Unchanged(const Context& ctx);

  // ---- steps of a sync ----

  // ErrOlderData unless the log accepted at the last completed sync is still a prefix of
  // these (replayed) entries.
  Error CheckLog(std::span<const member::Entry> entries) const;
  // Learns this epoch's key from the log when it is missing (silent on failure).
  void RefreshKeys(const member::State& state);
  // The epoch and key to seal under: ErrOlderData when a key newer than the log's epoch is
  // known, ErrNoEpochKey when the current epoch's key is missing.
  Result<std::pair<uint32_t, EpochKey>> sealEpoch(const member::State& state) const;
  // Opens a blob of the given envelope kind at seq under the key of its epoch.
  Result<Bytes> OpenBlob(uint8_t kind, uint64_t seq, const Bytes& blob) const;
  // Reads and verifies pages until the remote document is up to date with the server.
  Error Fetch(const Context& ctx, const member::State& state, std::span<const member::Entry> entries);
  // Seals and signs the change (its JSON, dropped once sealed) as the commit after remoteSeq and
  // posts it. The head is returned with the request's outcome.
  std::pair<auth::Head, Error> Commit(const Context& ctx, const member::State& state, std::string change_json);

  // ---- lock-out and rotation steps of a sync (see the lock-out code) ----

  // Finishes removals this device started but did not complete; true when it did.
  Result<bool> FinishLockOut(const Context& ctx, const member::State& state, std::span<const member::Entry> entries);
  // Rotates the keys when this device holds every collection; else the "pending" error.
  Error RotateIfAble(const Context& ctx, const member::State& state);
  // Reseals the collection under the current epoch once, when its newest head is older.
  Error FinishRotation(const Context& ctx, const member::State& state);

 protected:
  // Kind hooks of Fetch and UploadSnapshot.
  virtual void StartRemoteFromBase() = 0;
  // The opened snapshot becomes the remote document.
  virtual Error TakeSnapshot(std::string_view plaintext) = 0;
  // The opened change is applied to the remote document; `own`: a commit of this device made
  // after the base.
  virtual Error ApplyChange(std::string_view plaintext, bool own) = 0;
  virtual Result<std::string> EncodeRemote() const = 0;
};

// ---- the document part ---------------------------------------------------------

template <class K>
struct SyncOutcome {
  typename K::Doc Merged;
  std::vector<typename K::Conflict> Conflicts;
};

template <class K>
class CollectionOf final : public CollectionBase {
 public:
  using Doc = typename K::Doc;
  using Change = typename K::Change;
  using Conflict = typename K::Conflict;

  CollectionOf(Client c, std::string name) : CollectionBase(std::move(c), std::move(name)) {}

  std::optional<Doc> base;    // the merge base; none: an empty document
  std::optional<Doc> remote;  // none: start again from base
  // This device's commits after the base that the fetched remote document holds: the remote
  // document before and after each, oldest first (only for kinds that absorb them).
  std::vector<std::pair<Doc, Doc>> own;
  // The log that Remote read, up to date with the remote document it fetched: the first
  // attempt of the next Sync goes on from both instead of reading them again.
  std::optional<LogRead> fetched;

  // Loads a persisted state and drops the cached remote document.
  void Restore(const StateOf<K>& st);
  // The state to persist after a successful Sync.
  StateOf<K> State() const;
  // The same, with the base moved into it rather than copied: the collection keeps no
  // document afterwards and must be restored before it is used again.
  StateOf<K> TakeState();
  // The server's current document, verified; nothing is committed.
  Result<Doc> Remote(const Context& ctx);
  // Merges the local document with the server's and commits the difference.
  Result<SyncOutcome<K>> Sync(const Context& ctx, const Doc& local);

  // base, or a new empty document.
  Doc BaseDoc() const { return base ? base->Clone() : K::New(); }
  // A sync completed with the document at seq and head.
  void CommitDone(const member::State& state, const Doc& doc, uint64_t at, const std::optional<auth::Head>& head);

  bool HasRemote() const override { return remote.has_value(); }
  void DropRemote() override {
    remote.reset();
    fetched.reset();
  }
  std::unique_ptr<CollectionBase> Probe() const override;

 protected:
  void StartRemoteFromBase() override;
  Error TakeSnapshot(std::string_view plaintext) override;
  Error ApplyChange(std::string_view plaintext, bool own) override;
  Result<std::string> EncodeRemote() const override;
};

extern template class CollectionOf<TreeKind>;
extern template class CollectionOf<VaultKind>;

using TreeCollection = CollectionOf<TreeKind>;
using VaultCollection = CollectionOf<VaultKind>;

// A collection of the kind its name calls for ("vault": a vault document, any other name a
// tree), with no state, keys or device KEM key.
std::unique_ptr<CollectionBase> NewCollection(const Client& c, std::string_view name);

}  // namespace vn::client
