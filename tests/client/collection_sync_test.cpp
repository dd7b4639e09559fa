// Collection sync end to end against the loopback account server: two and three devices, both
// document kinds, commit races, snapshots and paged pulls, and the refusals that keep one
// device from breaking a collection for the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/api.h"
#include "base/crypto/crypto.h"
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

const std::vector<std::string> kAllThree = {"bookmarks", "meta", "vault"};

tree::Node Folder(std::string id, std::string title) {
  return {std::move(id), tree::Kind::Folder, std::move(title), "", {}};
}
tree::Node Mark(std::string id, std::string title) {
  std::string url = "https://example.com/" + id;
  return {std::move(id), tree::Kind::Bookmark, std::move(title), std::move(url), {}};
}

// One device and the collection state it keeps between syncs, as the service programs do:
// a fresh collection object per sync, restored from the last persisted state.
template <class K>
struct Replica {
  Device dev;
  std::optional<StateOf<K>> state;

  CollectionOf<K> Open(const Client& base) const {
    if constexpr (std::is_same_v<K, VaultKind>) {
      auto col = dev.Vault(base);
      if (state) col.Restore(*state);
      return col;
    } else {
      auto col = dev.Collection(base, "bookmarks");
      if (state) col.Restore(*state);
      return col;
    }
  }

  Result<SyncOutcome<K>> Sync(const Client& base, const typename K::Doc& local) {
    CollectionOf<K> col = Open(base);
    auto out = col.Sync(Bg(), local);
    if (out) state = col.State();
    return out;
  }
};

// An account with two devices holding every collection.
struct TwoDevices {
  explicit TwoDevices(bool https = false, vn::testing::ServerOptions opts = {}) : h(https, opts) {
    secret = keys::NewRecoverySecret();
    auto a = h.base.CreateAccount(Bg(), kAllThree, testing::kTestPoW, secret);
    EXPECT_TRUE(a.has_value()) << a.error().Message();
    auto b = h.base.Join(Bg(), kAllThree, secret);
    EXPECT_TRUE(b.has_value()) << b.error().Message();
    devA = *a;
    devB = *b;
  }
  Harness h;
  keys::RecoverySecret secret;
  Device devA, devB;
};

int CountRequests(const vn::testing::AccountServer& s, std::string_view path, std::string_view device = "",
                  std::string_view code = "") {
  int n = 0;
  for (const auto& r : s.Requests()) {
    if (r.path != path) continue;
    if (!device.empty() && r.Header("X-Vn-Device") != device) continue;
    if (!code.empty() && r.code != code) continue;
    n++;
  }
  return n;
}

template <class K>
std::string Text(const StateOf<K>& st) {
  auto text = json::Encode(st);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

void Edit(tree::Tree& t, const tree::Change& c) {
  Error err = t.Apply(c);
  ASSERT_THAT(err, IsOk()) << err.Message();
}

std::vector<tree::Conflict> Sorted(std::vector<tree::Conflict> c) {
  std::sort(c.begin(), c.end(), [](const auto& x, const auto& y) { return x.ID < y.ID; });
  return c;
}

// Device A as the author of made-up server data for "bookmarks": the log it reads now and its
// key of the current epoch.
struct AuthorA {
  explicit AuthorA(const TwoDevices& acct) : account(acct.devA.Account), c(acct.devA.ClientFor(acct.h.base)) {
    auto log = c.Log(Bg());
    EXPECT_TRUE(log.has_value()) << log.error().Message();
    if (!log) return;
    state = log->State;
    auto keys = state.Unwrap(acct.devA.ID(), *acct.devA.Keys.KEM);
    EXPECT_TRUE(keys.has_value()) << keys.error().Message();
    if (keys) key = keys->at("bookmarks");
  }

  // A signed head at seq standing on this log point.
  auth::Head Head(uint64_t seq) const {
    auth::Head h;
    h.Version = auth::kHeadVersion;
    h.AccountID = account;
    h.Collection = "bookmarks";
    h.Seq = seq;
    h.EntryHash = crypto::Sha256(AsBytes(std::string_view("commit")));
    h.Prev[0] = 1;
    h.LogSeq = state.Seq;
    h.LogHash = state.Head;
    h.Epoch = state.Epoch;
    h.Time = c.TimeNow().Unix();
    auth::SignHead(c.Signer.Key, h);
    return h;
  }

  // The document as a sealed snapshot at seq with its signed statement, standing at `at` (none
  // for sequence 0).
  api::SnapshotData Snapshot(uint64_t seq, const tree::Tree& doc, const auth::Head* at) const {
    envelope::Location loc{account, "bookmarks", envelope::kKindSnapshot, seq, state.Epoch};
    auto blob = envelope::Seal(loc, key, AsBytes(doc.MarshalJSON()));
    EXPECT_TRUE(blob.has_value());
    auth::SnapshotStatement st;
    st.AccountID = account;
    st.Collection = "bookmarks";
    st.Seq = seq;
    if (at) st.HeadHash = at->Hash();
    st.BlobHash = crypto::Sha256(blob.value_or(Bytes{}));
    st.LogSeq = state.Seq;
    st.LogHash = state.Head;
    st.Epoch = state.Epoch;
    st.Time = c.TimeNow().Unix();
    auth::SignSnapshot(c.Signer.Key, c.Signer.ID, st);
    return api::SnapshotData{seq, state.Epoch, blob.value_or(Bytes{}), st};
  }

  std::string account;
  Client c;
  member::State state;
  member::EpochKeys::mapped_type key{};
};

TEST(CollectionSync, TwoDevicesMergeBothWaysOverHTTPS) {
  TwoDevices acct(/*https=*/true);
  const Client& base = acct.h.base;
  Replica<TreeKind> a{acct.devA, {}}, b{acct.devB, {}};

  tree::Tree t = tree::New();
  ASSERT_FALSE(t.Add("toolbar", 0, Folder("F", "Folder")));
  ASSERT_FALSE(t.Add("F", 0, Mark("X", "x")));
  ASSERT_FALSE(t.Add("F", 1, Mark("Y", "y")));
  ASSERT_FALSE(t.Add("toolbar", 1, Mark("Z", "z")));

  acct.h.server->ClearRequests();
  auto a1 = a.Sync(base, t);
  ASSERT_TRUE(a1.has_value()) << a1.error().Message();
  EXPECT_EQ(a1->Merged, t);
  EXPECT_EQ(a.state->Seq, 1u);
  // Knowing nothing yet, the first pull asks from the start and wants no heads; the first
  // commit has no previous head.
  auto reqs = acct.h.server->Requests();
  auto pull = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.path == "/v1/pull"; });
  ASSERT_NE(pull, reqs.end());
  EXPECT_EQ(pull->body, R"({"Collection":"bookmarks","Since":0,"HeadsFrom":4611686018427387904})");
  auto heads = acct.h.server->Heads(acct.devA.Account, "bookmarks");
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].Prev, auth::Hash32{});
  EXPECT_EQ(heads[0].DeviceID, acct.devA.ID());
  auto b1 = b.Sync(base, tree::New());
  ASSERT_TRUE(b1.has_value()) << b1.error().Message();
  EXPECT_EQ(b1->Merged, t);
  EXPECT_EQ(b.state->Seq, 1u);

  // Both retitle Z; A moves folder F to the menu while B deletes it with its contents.
  tree::Tree la = a1->Merged, lb = b1->Merged;
  ASSERT_TRUE(la.Update("Z", "title from A", "https://example.com/Z"));
  ASSERT_TRUE(lb.Update("Z", "title from B", "https://example.com/Z"));
  tree::Change move;
  move.Children["toolbar"] = {"Z"};
  move.Children["menu"] = {"F"};
  Edit(la, move);
  tree::Change del;
  del.Delete = {"F", "X", "Y"};
  del.Children["toolbar"] = {"Z"};
  Edit(lb, del);

  auto a2 = a.Sync(base, la);
  ASSERT_TRUE(a2.has_value()) << a2.error().Message();
  EXPECT_TRUE(a2->Conflicts.empty());
  auto b2 = b.Sync(base, lb);
  ASSERT_TRUE(b2.has_value()) << b2.error().Message();
  EXPECT_EQ(Sorted(b2->Conflicts), (std::vector<tree::Conflict>{{"F", std::string(tree::kReasonEditBeatsDelete)},
                                                                {"Z", std::string(tree::kReasonTitle)}}));
  EXPECT_EQ(b2->Merged.Get("Z")->Title, "title from A");
  EXPECT_EQ(b2->Merged.Parent("F"), "menu");
  EXPECT_EQ(b.state->Seq, 3u);

  auto a3 = a.Sync(base, a2->Merged);
  ASSERT_TRUE(a3.has_value()) << a3.error().Message();
  EXPECT_TRUE(a3->Conflicts.empty());
  EXPECT_EQ(a3->Merged, b2->Merged);
  EXPECT_EQ(a.state->Seq, 3u);
  EXPECT_EQ(a.state->Base, b.state->Base);
}

TEST(CollectionSync, CommitRaceSettledByOneRetryAndEightConflictsGiveUp) {
  TwoDevices acct;
  const Client& base = acct.h.base;
  auto& server = *acct.h.server;
  Replica<TreeKind> a{acct.devA, {}}, b{acct.devB, {}};

  tree::Tree t = tree::New();
  ASSERT_FALSE(t.Add("toolbar", 0, Mark("Z", "z")));
  auto a1 = a.Sync(base, t);
  ASSERT_TRUE(a1.has_value()) << a1.error().Message();
  auto b1 = b.Sync(base, tree::New());
  ASSERT_TRUE(b1.has_value()) << b1.error().Message();

  // B commits sequence 2 while A still believes the collection ends at 1: A's pull is answered
  // as it would have been a moment earlier, so its commit of sequence 2 loses the race.
  tree::Tree lb = b1->Merged;
  ASSERT_FALSE(lb.Add("menu", 0, Mark("W", "w")));
  ASSERT_TRUE(b.Sync(base, lb).has_value());
  server.ClearRequests();
  server.ReplyNext("/v1/pull", 1, 200, R"({"HeadSeq":1,"Heads":null,"Snapshot":null,"Commits":null,"More":false})");
  tree::Tree la = a1->Merged;
  ASSERT_TRUE(la.Update("Z", "renamed", "https://example.com/Z"));
  auto a2 = a.Sync(base, la);
  ASSERT_TRUE(a2.has_value()) << a2.error().Message();
  EXPECT_EQ(CountRequests(server, "/v1/commit", acct.devA.ID()), 2);
  EXPECT_EQ(CountRequests(server, "/v1/commit", acct.devA.ID(), kCodeConflict), 1);
  EXPECT_EQ(a.state->Seq, 3u);
  EXPECT_TRUE(a2->Merged.Get("W").has_value());
  EXPECT_EQ(a2->Merged.Get("Z")->Title, "renamed");

  // Eight refusals in a row: the sync gives up and the persisted state stays as it was.
  std::string before = Text(*a.state);
  server.FailNext("/v1/commit", kMaxSyncAttempts, 409, std::string(kCodeConflict));
  tree::Tree again = a2->Merged;
  ASSERT_TRUE(again.Update("Z", "once more", "https://example.com/Z"));
  auto a3 = a.Sync(base, again);
  ASSERT_FALSE(a3.has_value());
  EXPECT_THAT(a3.error(), IsError(ErrTooManySyncRetries));
  EXPECT_EQ(a3.error().Message(), "client: too many sync retries");
  EXPECT_EQ(Text(*a.state), before);

  // The next sync goes through.
  auto a4 = a.Sync(base, again);
  ASSERT_TRUE(a4.has_value()) << a4.error().Message();
  EXPECT_EQ(a.state->Seq, 4u);
}

// Each refusal of a commit gets its reaction: the ones that mean "try again" (after a
// snapshot, or from the base again) end in a commit on the next attempt; any other is returned
// and leaves the persisted state as it was.
TEST(CollectionSync, ReactionsToCommitRefusals) {
  TwoDevices acct;
  const Client& base = acct.h.base;
  auto& server = *acct.h.server;
  Replica<TreeKind> a{acct.devA, {}};
  tree::Tree local = tree::New();
  ASSERT_FALSE(local.Add("toolbar", 0, Mark("Z", "z")));
  auto first = a.Sync(base, local);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  local = first->Merged;

  struct Row {
    std::string_view code;
    bool retried;
    int snapshots;  // snapshots stored afterwards
  };
  std::vector<Row> rows = {
      {kCodeLogChanged, true, 0},
      {kCodeRotationRequired, true, 0},
      {kCodeSnapshotRequired, true, 1},
      {kCodeTooBig, false, 1},
  };
  int round = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.code));
    ASSERT_TRUE(local.Update("Z", "round " + std::to_string(++round), "https://example.com/Z"));
    std::string before = Text(*a.state);
    uint64_t seq = a.state->Seq;
    server.ClearRequests();
    server.FailNext("/v1/commit", 1, 409, std::string(row.code));
    auto out = a.Sync(base, local);
    EXPECT_EQ(server.Snapshots(acct.devA.Account, "bookmarks").size(), size_t(row.snapshots));
    if (row.retried) {
      ASSERT_TRUE(out.has_value()) << out.error().Message();
      EXPECT_EQ(CountRequests(server, "/v1/commit"), 2);
      EXPECT_EQ(a.state->Seq, seq + 1);
      local = out->Merged;
      continue;
    }
    ASSERT_FALSE(out.has_value());
    const APIError* api = As<APIError>(out.error());
    ASSERT_NE(api, nullptr) << out.error().Message();
    EXPECT_EQ(api->Code, row.code);
    EXPECT_EQ(CountRequests(server, "/v1/commit"), 1);
    EXPECT_EQ(Text(*a.state), before);
  }
}

TEST(CollectionSync, VaultConflictCopyHasTheSameIDOnBothDevices) {
  TwoDevices acct;
  const Client& base = acct.h.base;
  Replica<VaultKind> a{acct.devA, {}}, b{acct.devB, {}};

  vault::Doc d = vault::New();
  vault::Entry e;
  e.Type = "login";
  e.Title = "Mail";
  e.Username = "me";
  e.Password = "first";
  e.Modified = 1'000;
  d.Items["mail"] = e;
  auto a1 = a.Sync(base, d);
  ASSERT_TRUE(a1.has_value()) << a1.error().Message();
  auto b1 = b.Sync(base, vault::New());
  ASSERT_TRUE(b1.has_value()) << b1.error().Message();
  EXPECT_EQ(b1->Merged, d);

  vault::Doc la = a1->Merged, lb = b1->Merged;
  la.Items["mail"].Password = "from A";
  la.Items["mail"].Modified = 2'000;
  lb.Items["mail"].Password = "from B";
  lb.Items["mail"].Modified = 3'000;
  ASSERT_TRUE(a.Sync(base, la).has_value());
  auto b2 = b.Sync(base, lb);
  ASSERT_TRUE(b2.has_value()) << b2.error().Message();
  ASSERT_EQ(b2->Conflicts.size(), 1u);
  const vault::Conflict& c = b2->Conflicts[0];
  EXPECT_EQ(c.ID, "mail");
  EXPECT_EQ(c.Reason, vault::kReasonContent);
  ASSERT_FALSE(c.Copy.empty());
  ASSERT_TRUE(b2->Merged.Items.contains(c.Copy));

  auto a3 = a.Sync(base, la);
  ASSERT_TRUE(a3.has_value()) << a3.error().Message();
  EXPECT_EQ(a3->Merged, b2->Merged);
  EXPECT_TRUE(a3->Merged.Items.contains(c.Copy));
  EXPECT_EQ(a.state->Seq, b.state->Seq);
}

// A device's own commits in one collection object: after 32 applied commits it stores a
// snapshot. A device that knew an early head and a newly joined one then catch up through
// small pages: heads leading to the snapshot, the snapshot, and the commits after it.
TEST(CollectionSync, SnapshotAfterManyCommitsAndPagedCatchUp) {
  vn::testing::ServerOptions opts;
  opts.page_size = 3;
  TwoDevices acct(false, opts);
  const Client& base = acct.h.base;
  auto& server = *acct.h.server;
  Replica<TreeKind> b{acct.devB, {}};

  TreeCollection a = acct.devA.Collection(base, "bookmarks");
  tree::Tree local = tree::New(), b_local = tree::New();
  for (int i = 1; i <= 40; i++) {
    ASSERT_FALSE(local.Add("toolbar", 1 << 20, Mark("N" + std::to_string(i), "n")));
    auto out = a.Sync(Bg(), local);
    ASSERT_TRUE(out.has_value()) << i << ": " << out.error().Message();
    local = out->Merged;
    if (i == 5) {
      auto early = b.Sync(base, tree::New());
      ASSERT_TRUE(early.has_value()) << early.error().Message();
      b_local = early->Merged;
    }
  }
  auto snaps = server.Snapshots(acct.devA.Account, "bookmarks");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].Seq, 32u);
  EXPECT_EQ(snaps[0].Statement.DeviceID, acct.devA.ID());
  EXPECT_EQ(a.sinceSnap, 8);

  auto joined = base.Join(Bg(), kAllThree, acct.secret);
  ASSERT_TRUE(joined.has_value()) << joined.error().Message();
  Replica<TreeKind> c{*joined, {}};
  for (auto* r : {&b, &c}) {
    SCOPED_TRACE(r == &b ? "device with an early head" : "new device");
    server.ClearRequests();
    auto out = r->Sync(base, r == &b ? b_local : tree::New());
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_TRUE(out->Merged == local);
    EXPECT_EQ(r->state->Seq, 40u);
    EXPECT_EQ(r->state->Trusted->Seq, 40u);
    // Pages of three: the 26 heads from 6 to 31 alone take nine pulls; the snapshot's commit
    // and the eight after it take three.
    EXPECT_GE(CountRequests(server, "/v1/pull"), r == &b ? 12 : 3);
    EXPECT_EQ(CountRequests(server, "/v1/commit"), 0);
  }
}

// Tampered server data ends the sync with a verification failure or as a rollback, and the
// persisted state stays as it was. The server asks for a snapshot every 8 commits, so the
// device that falls behind catches up through heads, a snapshot and commits.
TEST(CollectionSync, TamperedServerDataIsRefused) {
  struct Row {
    const char* name;
    std::function<void(vn::testing::AccountServer&)> tamper;
    const Sentinel* want;
  };
  std::vector<Row> rows = {
      {"altered blob", [](auto& s) { s.AlterBlobNext(1000); }, &ErrServerData},
      {"withheld log tail", [](auto& s) { s.WithholdLogTailNext(1); }, &ErrOlderData},
      {"lower head sequence", [](auto& s) { s.LowerHeadSeqNext(1000); }, &ErrOlderData},
      {"commit gap", [](auto& s) { s.CommitGapNext(1000); }, &ErrServerData},
      {"heads without snapshot", [](auto& s) { s.HeadsWithoutSnapshotNext(1000); }, &ErrServerData},
      {"more without progress", [](auto& s) { s.StallPageNext(1); }, &ErrServerData},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vn::testing::ServerOptions opts;
    opts.page_size = 3;
    opts.snapshot_every = 8;
    TwoDevices acct(false, opts);
    const Client& base = acct.h.base;
    auto& server = *acct.h.server;
    Replica<TreeKind> a{acct.devA, {}}, b{acct.devB, {}};
    tree::Tree local = tree::New(), b_local = tree::New();
    for (int i = 1; i <= 12; i++) {
      ASSERT_FALSE(local.Add("toolbar", 1 << 20, Mark("N" + std::to_string(i), "n")));
      auto out = a.Sync(base, local);
      ASSERT_TRUE(out.has_value()) << i << ": " << out.error().Message();
      if (i == 2) {
        auto early = b.Sync(base, tree::New());
        ASSERT_TRUE(early.has_value()) << early.error().Message();
        b_local = early->Merged;
      }
    }
    ASSERT_TRUE(server.Snapshot(acct.devA.Account, "bookmarks").has_value());

    std::string before = Text(*b.state);
    row.tamper(server);
    auto out = b.Sync(base, b_local);
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error(), IsError(*row.want)) << out.error().Message();
    EXPECT_EQ(Text(*b.state), before);
  }
}

// Pull replies the server makes up: each fails verification with its own detail, before
// anything is opened or committed.
TEST(CollectionSync, MadeUpPullRepliesAreRefused) {
  struct Row {
    const char* name;
    const char* snapshot;  // the reply's Snapshot member
    const char* want;      // the whole error text, or empty to check only the error value
  };
  const Row rows[] = {
      {"statement null", R"({"Seq":0,"Epoch":1,"Blob":"AAAA","Statement":null})",
       "client: server data failed verification: unsigned snapshot"},
      {"statement left out", R"({"Seq":0,"Epoch":1,"Blob":"AAAA"})",
       "client: server data failed verification: unsigned snapshot"},
      {"snapshot past 0 without its commit", R"({"Seq":3,"Epoch":1,"Blob":"AAAA","Statement":null})",
       "client: server data failed verification"},
  };
  TwoDevices acct;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    acct.h.server->ReplyNext(
        "/v1/pull", 1, 200,
        std::string(R"({"HeadSeq":0,"Heads":null,"Snapshot":)") + row.snapshot + R"(,"Commits":null,"More":false})");
    acct.h.server->ClearRequests();
    TreeCollection col = acct.devA.Collection(acct.h.base, "bookmarks");
    auto out = col.Sync(Bg(), tree::New());
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error(), IsError(ErrServerData)) << out.error().Message();
    if (*row.want) {
      EXPECT_EQ(out.error().Message(), row.want);
    }
    EXPECT_EQ(CountRequests(*acct.h.server, "/v1/commit"), 0);
    EXPECT_EQ(col.State().Seq, 0u);
  }
}

// A member's signed data may name any sequence number, but none at or past 2^62 (the pull's
// "no heads" value) belongs to a real collection, and past the largest integer no commit can
// follow. A collection served at such a sequence is refused, and no commit wraps around to 0.
TEST(CollectionSync, SequenceNumbersAtTheIntegerLimitsAreRefused) {
  TwoDevices acct;
  const Client& base = acct.h.base;
  const AuthorA author(acct);

  for (uint64_t at : {api::kNoHeads, UINT64_MAX}) {
    SCOPED_TRACE(at);
    // A snapshot at `at` with the head it stands at, both signed by A.
    auth::Head h = author.Head(at);
    api::PullResponse page;
    page.HeadSeq = at;
    page.Snapshot = author.Snapshot(at, tree::New(), &h);
    page.Commits.push_back(api::CommitData{at, h, Bytes{'c'}});
    auto text = json::Encode(page);
    ASSERT_TRUE(text.has_value());

    acct.h.server->ReplyNext("/v1/pull", 1, 200, *text);
    acct.h.server->ClearRequests();
    TreeCollection col = acct.devB.Collection(base, "bookmarks");
    tree::Tree local = tree::New();
    ASSERT_FALSE(local.Add("toolbar", 0, Mark("X", "x")));
    auto out = col.Sync(Bg(), local);
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error(), IsError(ErrServerData)) << out.error().Message();
    EXPECT_EQ(CountRequests(*acct.h.server, "/v1/commit"), 0);
    EXPECT_EQ(CountRequests(*acct.h.server, "/v1/snapshot"), 0);
  }
}

// What a device keeps after its own commit is the document every other device decodes from
// that commit: an entry with a byte that is not UTF-8 travels through JSON as U+FFFD, and the
// committing device holds it so too, so the next sync finds nothing to commit.
TEST(CollectionSync, CommittedDocumentIsTheOneOtherDevicesDecode) {
  TwoDevices acct;
  const Client& base = acct.h.base;
  Replica<VaultKind> a{acct.devA, {}}, b{acct.devB, {}};
  vault::Doc local = vault::New();
  vault::Entry e;
  e.Type = "login";
  e.Title = "caf\xe9";  // Latin-1, not UTF-8
  e.Modified = 1'700'000'000'000;
  local.Items["e1"] = e;
  auto mine = a.Sync(base, local);
  ASSERT_TRUE(mine.has_value()) << mine.error().Message();
  EXPECT_EQ(mine->Merged.Items.at("e1").Title, "caf\uFFFD");
  EXPECT_EQ(a.state->Base.Items.at("e1").Title, "caf\uFFFD");

  auto theirs = b.Sync(base, vault::New());
  ASSERT_TRUE(theirs.has_value()) << theirs.error().Message();
  EXPECT_EQ(theirs->Merged.MarshalJSON(), mine->Merged.MarshalJSON());

  acct.h.server->ClearRequests();
  auto again = a.Sync(base, mine->Merged);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(CountRequests(*acct.h.server, "/v1/commit"), 0);
  EXPECT_EQ(a.state->Seq, 1u);
}

// A first page that brings a snapshot at sequence 0 (the collection before its first commit)
// and says More leaves no head known: the next pull asks for no heads (2^62) from sequence 0,
// and the commits that follow are taken on their own heads.
TEST(CollectionSync, SnapshotAtZeroOnAPageWithMoreAsksForNoHeads) {
  TwoDevices acct;
  const Client& base = acct.h.base;
  Replica<TreeKind> a{acct.devA, {}};
  tree::Tree local = tree::New();
  for (const char* id : {"A", "B", "C"}) {
    ASSERT_FALSE(local.Add("toolbar", 9, Mark(id, id)));
    auto out = a.Sync(base, local);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
  }

  // The empty collection's snapshot at 0, sealed and vouched for by A.
  api::PullResponse page;
  page.HeadSeq = 3;
  page.Snapshot = AuthorA(acct).Snapshot(0, tree::New(), nullptr);
  page.More = true;
  auto text = json::Encode(page);
  ASSERT_TRUE(text.has_value());

  acct.h.server->ReplyNext("/v1/pull", 1, 200, *text);
  acct.h.server->ClearRequests();
  TreeCollection col = acct.devB.Collection(base, "bookmarks");
  auto remote = col.Remote(Bg());
  ASSERT_TRUE(remote.has_value()) << remote.error().Message();
  EXPECT_EQ(remote->Len(), 3u);
  std::vector<std::string> pulls;
  for (const auto& r : acct.h.server->Requests()) {
    if (r.path == "/v1/pull") pulls.push_back(r.body);
  }
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[1], R"({"Collection":"bookmarks","Since":0,"HeadsFrom":4611686018427387904})");
}

// A vault change the other devices would refuse is not committed: the sync fails, nothing
// reaches the server and the persisted state stays as it was.
TEST(CollectionSync, ChangesOtherDevicesWouldRefuseAreNotCommitted) {
  TwoDevices acct;
  const Client& base = acct.h.base;
  auto& server = *acct.h.server;
  Replica<VaultKind> a{acct.devA, {}};
  ASSERT_TRUE(a.Sync(base, vault::New()).has_value());

  struct Case {
    const char* name;
    std::function<void(vault::Doc&)> edit;
  };
  std::vector<Case> cases = {
      {"entry over the size limit",
       [](vault::Doc& d) {
         vault::Entry big;
         big.Type = "note";
         big.Notes.assign(vault::kMaxEntryBytes + 1, 'n');
         d.Items["big"] = big;
       }},
      {"more folders than allowed",
       [](vault::Doc& d) {
         for (size_t i = 0; i <= vault::kMaxFolders; i++) d.Folders["f" + std::to_string(i)] = vault::Folder{"F", 1, 0};
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    vault::Doc local = vault::New();
    tc.edit(local);
    std::string before = Text(*a.state);
    server.ClearRequests();
    auto out = a.Sync(base, local);
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error(), IsError(ErrRefusedChange)) << out.error().Message();
    EXPECT_THAT(out.error(), IsError(vault::ErrInvalid));
    EXPECT_EQ(CountRequests(server, "/v1/commit"), 0);
    EXPECT_EQ(Text(*a.state), before);
  }
}

// A pulled vault change the receivers refuse is server data that failed verification, whether
// the refusal comes while the change is read (a null entry or folder) or while it is applied
// (deleting the folder "imported"); nothing is committed and no state is kept.
TEST(CollectionSync, PulledVaultChangeThatIsRefusedIsServerData) {
  for (const char* change : {R"({"put":{"x":null}})", R"({"folders":{"f":null}})", R"({"delFolders":["imported"]})"}) {
    SCOPED_TRACE(change);
    TwoDevices acct;
    const Client& base = acct.h.base;
    auto log = acct.devA.ClientFor(base).Log(Bg());
    ASSERT_TRUE(log.has_value()) << log.error().Message();
    VaultCollection writer = acct.devA.Vault(base);
    writer.RefreshKeys(log->State);
    auto [head, err] = writer.Commit(Bg(), log->State, change);
    ASSERT_THAT(err, IsOk()) << err.Message();
    ASSERT_EQ(head.Seq, 1u);

    acct.h.server->ClearRequests();
    Replica<VaultKind> b{acct.devB, {}};
    vault::Doc local = vault::New();
    local.Items["mine"] = vault::Entry{};
    auto out = b.Sync(base, local);
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error(), IsError(ErrServerData)) << out.error().Message();
    EXPECT_FALSE(b.state.has_value());
    EXPECT_EQ(CountRequests(*acct.h.server, "/v1/commit"), 0);
  }
}

// Without the epoch key a collection commits nothing rather than sealing under a made-up key.
TEST(CollectionSync, NoEpochKeyNoCommit) {
  TwoDevices acct;
  auto& server = *acct.h.server;
  TreeCollection col(acct.devA.ClientFor(acct.h.base), "bookmarks");  // no device KEM key
  tree::Tree t = tree::New();
  ASSERT_FALSE(t.Add("toolbar", 0, Mark("Z", "z")));
  server.ClearRequests();
  auto out = col.Sync(Bg(), t);
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out.error(), IsError(ErrNoEpochKey)) << out.error().Message();
  EXPECT_EQ(CountRequests(server, "/v1/commit"), 0);
}

}  // namespace
}  // namespace vn::client
