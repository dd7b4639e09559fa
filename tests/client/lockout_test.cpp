// Lock-out, key rotation and resealing end to end: devices of one account sync through the
// loopback account server while one of them locks another out.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/api.h"
#include "client/client.h"
#include "client/collection.h"
#include "client/harness.h"
#include "envelope/envelope.h"
#include "support/error_matchers.h"

namespace vn::client {
namespace {

using vn::testing::IsError;
using vn::testing::IsOk;

using testing::Bg;
using testing::Harness;

const std::vector<std::string> kTwo = {"bookmarks", "meta"};
const std::vector<std::string> kThree = {"bookmarks", "meta", "vault"};

std::vector<uint8_t> LogOps(const std::vector<member::Entry>& log) {
  std::vector<uint8_t> out;
  for (const auto& e : log) out.push_back(e.Op);
  return out;
}

std::set<std::string> Titles(const tree::Tree& t) {
  std::set<std::string> out;
  for (const auto& id : t.IDs()) {
    auto n = t.Get(id);
    if (n && n->Kind == tree::Kind::Bookmark) out.insert(n->Title);
  }
  return out;
}

// One device with the state it persists after each successful sync.
struct Member {
  Device dev;
  std::map<std::string, StateOf<TreeKind>> trees;
  std::optional<StateOf<VaultKind>> vault;

  std::string ID() const { return dev.ID(); }
};

struct Account {
  Account() { secret = keys::NewRecoverySecret(); }

  Member Create(const std::vector<std::string>& cols) {
    auto d = h.base.CreateAccount(Bg(), cols, testing::kTestPoW, secret);
    EXPECT_TRUE(d.has_value()) << d.error().Message();
    id = d->Account;
    return Member{*d, {}, {}};
  }
  Member Join(const std::vector<std::string>& cols) {
    auto d = h.base.Join(Bg(), cols, secret);
    EXPECT_TRUE(d.has_value()) << d.error().Message();
    return Member{*d, {}, {}};
  }

  // Syncs a tree collection of m, adding bookmarks with the given titles locally first.
  Result<tree::Tree> Sync(Member& m, const std::string& name, const std::vector<std::string>& add = {}) {
    TreeCollection col = m.dev.Collection(h.base, name);
    tree::Tree local = tree::New();
    if (auto it = m.trees.find(name); it != m.trees.end()) {
      col.Restore(it->second);
      local = it->second.Base.Clone();
    }
    for (const auto& title : add) {
      Error err = local.Add("toolbar", 1 << 20,
                            tree::Node{tree::NewID(), tree::Kind::Bookmark, title, "https://example.com/" + title, {}});
      EXPECT_THAT(err, IsOk()) << err.Message();
    }
    auto out = col.Sync(Bg(), local);
    if (!out) return Unexpected(out.error());
    m.trees[name] = col.State();
    return std::move(out->Merged);
  }

  // Syncs m's vault, adding an entry with the given title locally first.
  Result<vault::Doc> SyncVault(Member& m, const std::string& add = "") {
    VaultCollection col = m.dev.Vault(h.base);
    vault::Doc local = vault::New();
    if (m.vault) {
      col.Restore(*m.vault);
      local = m.vault->Base.Clone();
    }
    if (!add.empty()) {
      vault::Entry e;
      e.Type = "login";
      e.Title = add;
      e.Username = "someone";
      e.Created = e.Modified = 1'700'000'000'000;
      local.Items[vault::NewID()] = e;
    }
    auto out = col.Sync(Bg(), local);
    if (!out) return Unexpected(out.error());
    m.vault = col.State();
    return std::move(out->Merged);
  }

  std::vector<member::Entry> Log() const { return h.server->Log(id); }

  // Requests to path since the last ClearRequests.
  size_t Requests(const std::string& path) const {
    auto all = h.server->Requests();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; });
  }

  Harness h;
  keys::RecoverySecret secret;
  std::string id;
};

TEST(LockOut, RemovesResealsEveryCollectionAndRotates) {
  Account acct;
  Member a = acct.Create(kTwo);
  Member c = acct.Join(kTwo);
  ASSERT_TRUE(acct.Sync(c, "bookmarks", {"from C"}).has_value());
  ASSERT_TRUE(acct.Sync(c, "meta", {"meta from C"}).has_value());
  ASSERT_TRUE(acct.Sync(a, "bookmarks", {"from A"}).has_value());
  const size_t before = acct.Log().size();

  Error err = a.dev.LockOut(Bg(), acct.h.base, c.ID());
  ASSERT_THAT(err, IsOk()) << err.Message();

  // The log: the removal, then the rotation, both by A.
  auto log = acct.Log();
  ASSERT_EQ(log.size(), before + 2);
  EXPECT_EQ(log[before].Op, member::kOpRemoveDevice);
  EXPECT_EQ(log[before].DeviceID, c.ID());
  EXPECT_EQ(log[before].Signer, a.ID());
  EXPECT_EQ(log[before + 1].Op, member::kOpRotate);
  EXPECT_EQ(log[before + 1].Signer, a.ID());
  auto state = member::Replay(log);
  ASSERT_TRUE(state.has_value());
  const uint32_t epoch = state->Epoch;
  EXPECT_EQ(epoch, 2u);
  EXPECT_FALSE(state->NeedsRotation);

  // Each collection: resealed under the old epoch at the removal, then under the new one at
  // the rotation, standing at its newest commit.
  for (const auto& name : kTwo) {
    SCOPED_TRACE(name);
    auto snaps = acct.h.server->Snapshots(acct.id, name);
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0].Statement.LogSeq, before + 1);
    EXPECT_EQ(snaps[0].Epoch, 1u);
    EXPECT_EQ(snaps[1].Statement.LogSeq, before + 2);
    EXPECT_EQ(snaps[1].Epoch, epoch);
    EXPECT_EQ(*envelope::KeyEpoch(snaps[1].Blob), epoch);
    for (const auto& s : snaps) {
      EXPECT_EQ(s.Statement.DeviceID, a.ID());
      EXPECT_EQ(s.Seq, acct.h.server->Heads(acct.id, name).size());
    }
  }

  // A goes on under the new keys, and its earlier data came through the resealing.
  auto merged = acct.Sync(a, "bookmarks", {"after"});
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  EXPECT_EQ(Titles(*merged), (std::set<std::string>{"from C", "from A", "after"}));
  EXPECT_EQ(acct.h.server->Heads(acct.id, "bookmarks").back().Epoch, epoch);

  // C can read nothing new: the server turns it away, no key of the new epoch is wrapped for
  // it, and none of the keys it held opens what was written since.
  auto refused = acct.Sync(c, "bookmarks");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(APICode(refused.error()), kCodeDeviceRemoved);
  EXPECT_THAT(state->Unwrap(c.ID(), *c.dev.Keys.KEM).error(), IsError(member::ErrCannotUnwrap));
  auto newest = acct.h.server->Commits(acct.id, "bookmarks").back();
  for (const auto& [name, st] : c.trees) {
    for (const auto& [e, key] : st.Keys) {
      envelope::Location loc{acct.id, "bookmarks", envelope::kKindCommit, newest.Seq, epoch};
      EXPECT_THAT(envelope::Open(loc, key, newest.Blob).error(), IsError(envelope::ErrAuth)) << name << " " << e;
    }
  }
}

TEST(LockOut, UnfinishedLockOutHoldsOthersBackUntilTheRemoverSyncs) {
  Account acct;
  Member a = acct.Create(kTwo);
  Member b = acct.Join(kTwo);
  Member c = acct.Join(kTwo);
  ASSERT_TRUE(acct.Sync(b, "bookmarks", {"from B"}).has_value());
  ASSERT_TRUE(acct.Sync(c, "bookmarks", {"from C"}).has_value());

  // The first resealing upload fails after the removal went out.
  acct.h.server->FailNext("/v1/snapshot", 1, 503, "unavailable");
  Error err = a.dev.LockOut(Bg(), acct.h.base, c.ID());
  ASSERT_NE(As<APIError>(err), nullptr) << err.Message();
  EXPECT_EQ(As<APIError>(err)->Status, 503);
  auto log = acct.Log();
  const size_t removed_at = log.size();
  EXPECT_EQ(log.back().Op, member::kOpRemoveDevice);
  EXPECT_FALSE(acct.h.server->Snapshot(acct.id, "bookmarks").has_value());

  // B holds every collection and would rotate, but C's commit of this epoch has not been
  // vouched for: it waits, and writes nothing.
  for (const auto& name : kTwo) {
    auto waiting = acct.Sync(b, name);
    ASSERT_FALSE(waiting.has_value());
    EXPECT_THAT(waiting.error(), IsError(ErrWaitingLockOut)) << waiting.error().Message();
  }
  EXPECT_EQ(acct.Log().size(), removed_at);

  // A's next sync finishes the lock-out (no second removal) and rotates.
  auto finished = acct.Sync(a, "bookmarks");
  ASSERT_TRUE(finished.has_value()) << finished.error().Message();
  log = acct.Log();
  ASSERT_EQ(log.size(), removed_at + 1);
  EXPECT_EQ(log.back().Op, member::kOpRotate);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.Op == member::kOpRemoveDevice; }), 1);
  // It resealed at the removal first, then under the new keys.
  auto snaps = acct.h.server->Snapshots(acct.id, "bookmarks");
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].Statement.LogSeq, removed_at);
  EXPECT_EQ(snaps[1].Statement.LogSeq, removed_at + 1);

  // Then B syncs normally, with C's bookmark vouched for by A.
  auto merged = acct.Sync(b, "bookmarks", {"B again"});
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  EXPECT_EQ(Titles(*merged), (std::set<std::string>{"from B", "from C", "B again"}));
}

// A server that rolls the log back to before the rotation that followed a removal asks for
// that rotation again, with the removed device's successors unknown. A device that already
// synced past the rotation refuses the log as older data and writes nothing: no rotation
// entry, no snapshot, no commit.
TEST(LockOut, RolledBackLogAskingForARotationAgainIsRefused) {
  Account acct;
  Member a = acct.Create(kTwo);
  Member b = acct.Join(kTwo);
  Member c = acct.Join(kTwo);
  ASSERT_TRUE(acct.Sync(b, "bookmarks", {"from B"}).has_value());
  Error err = a.dev.LockOut(Bg(), acct.h.base, c.ID());
  ASSERT_THAT(err, IsOk()) << err.Message();
  ASSERT_TRUE(acct.Sync(b, "bookmarks").has_value());
  auto log = acct.Log();
  ASSERT_EQ(log.back().Op, member::kOpRotate);
  const std::string before = json::Encode(b.trees.at("bookmarks")).value_or("");

  api::LogResponse old;
  old.Entries.assign(log.begin(), log.end() - 1);
  auto old_text = json::Encode(old);
  ASSERT_TRUE(old_text.has_value());
  acct.h.server->ReplyNext("/v1/log", 100, 200, *old_text);
  acct.h.server->ReplyNext("/v1/pull", 100, 200,
                           R"({"HeadSeq":0,"Heads":null,"Snapshot":null,"Commits":null,"More":false})");
  acct.h.server->ClearRequests();
  auto out = acct.Sync(b, "bookmarks", {"B again"});
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out.error(), IsError(ErrOlderData)) << out.error().Message();
  for (const char* path : {"/v1/log/append", "/v1/snapshot", "/v1/commit", "/v1/pull"}) {
    EXPECT_EQ(acct.Requests(path), 0u) << path;
  }
  EXPECT_EQ(acct.Log().size(), log.size());
  EXPECT_EQ(json::Encode(b.trees.at("bookmarks")).value_or(""), before);
}

TEST(LockOut, WithoutEveryCollectionNoRotationUntilADeviceWithAllSyncs) {
  Account acct;
  Member d = acct.Create(kThree);
  Member a = acct.Join(kTwo);
  Member c = acct.Join(kTwo);
  ASSERT_TRUE(acct.SyncVault(d, "bank").has_value());
  ASSERT_TRUE(acct.Sync(c, "bookmarks", {"from C"}).has_value());

  // A lacks "vault": it removes C and reseals C's collections, but does not rotate.
  Error err = a.dev.LockOut(Bg(), acct.h.base, c.ID());
  ASSERT_THAT(err, IsOk()) << err.Message();
  auto log = acct.Log();
  EXPECT_EQ(log.back().Op, member::kOpRemoveDevice);
  for (const auto& name : kTwo) {
    auto snap = acct.h.server->Snapshot(acct.id, name);
    ASSERT_TRUE(snap.has_value()) << name;
    EXPECT_EQ(snap->Statement.DeviceID, a.ID());
    EXPECT_EQ(snap->Statement.LogSeq, log.size());
  }
  EXPECT_FALSE(acct.h.server->Snapshot(acct.id, "vault").has_value());

  // A's own syncs find the rotation still due and cannot make it; one collection object
  // probes for its unfinished lock-out once per log entry, not on every sync.
  TreeCollection col = a.dev.Collection(acct.h.base, "bookmarks");
  acct.h.server->ClearRequests();
  for (int i = 0; i < 2; i++) {
    auto pending = col.Sync(Bg(), tree::New());
    ASSERT_FALSE(pending.has_value());
    EXPECT_THAT(pending.error(), IsError(ErrKeyRotationPending)) << pending.error().Message();
  }
  EXPECT_EQ(acct.Requests("/v1/pull"), 1u);

  // D holds every collection: its next sync rotates, resealing the vault as a vault.
  // (It adds an entry, so the vault's newest snapshot stays the one the rotation made.)
  auto vault = acct.SyncVault(d, "card");
  ASSERT_TRUE(vault.has_value()) << vault.error().Message();
  ASSERT_EQ(vault->Items.size(), 2u);
  log = acct.Log();
  EXPECT_EQ(log.back().Op, member::kOpRotate);
  EXPECT_EQ(log.back().Signer, d.ID());
  for (const auto& name : kThree) {
    auto snap = acct.h.server->Snapshot(acct.id, name);
    ASSERT_TRUE(snap.has_value()) << name;
    EXPECT_EQ(snap->Statement.DeviceID, d.ID()) << name;
    EXPECT_EQ(snap->Statement.LogSeq, log.size()) << name;
    EXPECT_EQ(snap->Epoch, 2u) << name;
  }
  EXPECT_EQ(acct.h.server->Snapshot(acct.id, "vault")->Seq, 1u);
  // A fresh vault object reads the resealed document from its snapshot.
  VaultCollection fresh = d.dev.Vault(acct.h.base);
  auto remote = fresh.Remote(Bg());
  ASSERT_TRUE(remote.has_value()) << remote.error().Message();
  std::set<std::string> titles;
  for (const auto& [id, e] : remote->Items) titles.insert(e.Title);
  EXPECT_EQ(titles, (std::set<std::string>{"bank", "card"}));
  auto after = acct.Sync(a, "bookmarks");
  ASSERT_TRUE(after.has_value()) << after.error().Message();
  EXPECT_EQ(Titles(*after), (std::set<std::string>{"from C"}));
}

TEST(LockOut, DevicesNotToLockOutWriteNothing) {
  Account acct;
  Member d = acct.Create(kThree);
  Member a = acct.Join(kTwo);
  Member b = acct.Join(kTwo);
  Member c = acct.Join(kTwo);
  ASSERT_TRUE(acct.Sync(c, "bookmarks", {"from C"}).has_value());
  auto writes = [&] { return acct.Requests("/v1/log/append") + acct.Requests("/v1/snapshot"); };

  // Never a member.
  auto stranger = member::NewDeviceKeys();
  ASSERT_TRUE(stranger.has_value());
  acct.h.server->ClearRequests();
  size_t len = acct.Log().size();
  EXPECT_THAT(a.dev.LockOut(Bg(), acct.h.base, stranger->Signer().ID), IsError(ErrNoSuchDevice));
  EXPECT_EQ(acct.Log().size(), len);
  EXPECT_EQ(writes(), 0u);

  // B removes C (without rotating: B lacks "vault"); to A that is someone else's removal.
  ASSERT_FALSE(b.dev.LockOut(Bg(), acct.h.base, c.ID()));
  acct.h.server->ClearRequests();
  EXPECT_FALSE(a.dev.LockOut(Bg(), acct.h.base, c.ID()));
  EXPECT_EQ(writes(), 0u);

  // Once D has rotated, B's own removal of C is finished: nothing left to do.
  ASSERT_TRUE(acct.SyncVault(d).has_value());
  ASSERT_EQ(acct.Log().back().Op, member::kOpRotate);
  acct.h.server->ClearRequests();
  EXPECT_FALSE(b.dev.LockOut(Bg(), acct.h.base, c.ID()));
  EXPECT_EQ(writes(), 0u);
}

TEST(LockOut, MissingEpochKeyFailsBeforeAnyWrite) {
  Account acct;
  Member a = acct.Create(kTwo);
  Member c = acct.Join(std::vector<std::string>{"bookmarks", "vault"});  // rotates to add "vault"
  Member narrow = acct.Join(std::vector<std::string>{"bookmarks"});
  ASSERT_TRUE(acct.Sync(a, "bookmarks", {"from A"}).has_value());
  auto writes = [&] { return acct.Requests("/v1/log/append") + acct.Requests("/v1/snapshot"); };

  auto log = a.dev.ClientFor(acct.h.base).Log(Bg());
  ASSERT_TRUE(log.has_value());
  auto keys = log->State.Unwrap(a.ID(), *a.dev.Keys.KEM);
  ASSERT_TRUE(keys.has_value());
  member::EpochKeys partial = *keys;
  partial.erase("meta");

  struct Case {
    const char* name;
    std::function<Error()> run;
  } cases[] = {
      // A rotation offered keys for only some of the collections.
      {"rotation without every key",
       [&] {
         Client ca = a.dev.ClientFor(acct.h.base);
         auto r = ca.Rotate(Bg(), ca.Signer, partial, {}, nullptr);
         return r ? Error() : r.error();
       }},
      // A device without "vault" locking out one that has it cannot reseal the vault.
      {"lock-out of a device holding a collection this one lacks",
       [&] { return narrow.dev.LockOut(Bg(), acct.h.base, c.ID()); }},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    size_t len = acct.Log().size();
    acct.h.server->ClearRequests();
    Error err = cs.run();
    EXPECT_THAT(err, IsError(ErrNoEpochKey)) << err.Message();
    EXPECT_EQ(acct.Log().size(), len);
    EXPECT_EQ(writes(), 0u);
  }
}

TEST(Rotation, NewCollectionGetsAKeyButNoSnapshot) {
  Account acct;
  Member a = acct.Create(kTwo);
  ASSERT_TRUE(acct.Sync(a, "bookmarks", {"kept"}).has_value());
  Member v = acct.Join(std::vector<std::string>{"bookmarks", "vault"});
  auto log = acct.Log();
  ASSERT_EQ(LogOps(log), (std::vector<uint8_t>{1, 2, 4, 2}));
  auto state = member::Replay(log);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->Collections, kThree);
  auto keys = state->Unwrap(v.ID(), *v.dev.Keys.KEM);
  ASSERT_TRUE(keys.has_value());
  EXPECT_TRUE(keys->contains("vault"));
  EXPECT_FALSE(acct.h.server->Snapshot(acct.id, "vault").has_value());
  for (const auto& name : kTwo) {
    auto snap = acct.h.server->Snapshot(acct.id, name);
    ASSERT_TRUE(snap.has_value()) << name;
    EXPECT_EQ(snap->Statement.DeviceID, "root");
    EXPECT_EQ(snap->Epoch, 2u);
  }
  auto seen = acct.Sync(v, "bookmarks");
  ASSERT_TRUE(seen.has_value()) << seen.error().Message();
  EXPECT_EQ(Titles(*seen), (std::set<std::string>{"kept"}));
  auto empty = acct.SyncVault(v);
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_TRUE(empty->Items.empty());
}

TEST(Rotation, FirstDeviceToSyncResealsWhatTheRotationMissed) {
  Account acct;
  Member a = acct.Create(kTwo);
  Member b = acct.Join(kTwo);
  ASSERT_TRUE(acct.Sync(b, "bookmarks").has_value());
  ASSERT_TRUE(acct.Sync(a, "bookmarks", {"one", "two"}).has_value());
  ASSERT_TRUE(acct.Sync(a, "bookmarks", {"three"}).has_value());

  // A join that asks for a new collection rotates, but the uploads under the new keys fail:
  // the bookmarks' newest commits stay under the old epoch.
  acct.h.server->FailNext("/v1/snapshot", 1, 503, "unavailable");
  ASSERT_FALSE(acct.h.base.Join(Bg(), std::vector<std::string>{"bookmarks", "vault"}, acct.secret).has_value());
  ASSERT_EQ(acct.Log().back().Op, member::kOpRotate);

  // B is behind: the old-epoch commits wait for a replacing snapshot.
  auto behind = acct.Sync(b, "bookmarks");
  ASSERT_FALSE(behind.has_value());
  EXPECT_THAT(behind.error(), IsError(ErrRotating)) << behind.error().Message();

  // A holds them already: with nothing to commit it reseals once under the new epoch.
  TreeCollection col = a.dev.Collection(acct.h.base, "bookmarks");
  col.Restore(a.trees["bookmarks"]);
  size_t snaps = acct.h.server->Snapshots(acct.id, "bookmarks").size();
  for (int i = 0; i < 2; i++) {
    auto out = col.Sync(Bg(), a.trees["bookmarks"].Base);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
  }
  auto all = acct.h.server->Snapshots(acct.id, "bookmarks");
  ASSERT_EQ(all.size(), snaps + 1);
  EXPECT_EQ(all.back().Epoch, 2u);
  EXPECT_EQ(all.back().Statement.DeviceID, a.ID());

  auto caught_up = acct.Sync(b, "bookmarks");
  ASSERT_TRUE(caught_up.has_value()) << caught_up.error().Message();
  EXPECT_EQ(Titles(*caught_up), (std::set<std::string>{"one", "two", "three"}));
}

}  // namespace
}  // namespace vn::client
