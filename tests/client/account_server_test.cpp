// The test account server's collection endpoints, driven with real signed requests: commits,
// snapshots and their refusals, paged pulls, and the switches that make it serve bad data.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "api/api.h"
#include "auth/head.h"
#include "base/crypto/crypto.h"
#include "base/dirlock.h"
#include "base/fs.h"
#include "base/process.h"
#include "client/client.h"
#include "client/harness.h"
#include "envelope/envelope.h"
#include "keys/words.h"
#include "support/error_matchers.h"
#include "support/temp_dir.h"
#include "testing/faultfs/fault_fs.h"

namespace vn::client {
namespace {

using vn::testing::IsOk;

using testing::Bg;
using testing::Harness;

const std::vector<std::string> kAll = {"bookmarks", "meta"};

std::string Code(const Error& err) { return err ? APICode(err) : "ok"; }

// One device of a fresh account, with the current log and epoch keys at hand.
struct Writer {
  Client c;
  Device dev;
  LogRead log;
  member::EpochKeys keys;

  Error Refresh() {
    auto read = c.Log(Bg());
    if (!read) return read.error();
    log = std::move(*read);
    auto k = log.State.Unwrap(dev.ID(), *dev.Keys.KEM);
    if (!k) return k.error();
    keys = std::move(*k);
    return {};
  }

  // A commit at seq on top of prev, sealed and signed at the current log point.
  api::CommitRequest Commit(const std::string& col, uint64_t seq, const auth::Head* prev,
                            const std::string& text = "{}") const {
    uint32_t epoch = log.State.Epoch;
    auto blob = envelope::Seal({c.Account, col, envelope::kKindCommit, seq, epoch}, keys.at(col), AsBytes(text));
    EXPECT_TRUE(blob.has_value());
    api::CommitRequest req;
    req.Collection = col;
    req.Epoch = epoch;
    req.Blob = *blob;
    auth::Head& h = req.Head;
    h.Version = auth::kHeadVersion;
    h.AccountID = c.Account;
    h.Collection = col;
    h.Seq = seq;
    h.EntryHash = crypto::Sha256(req.Blob);
    if (prev) h.Prev = prev->Hash();
    h.LogSeq = log.State.Seq;
    h.LogHash = log.State.Head;
    h.Epoch = epoch;
    h.Time = c.TimeNow().Unix();
    auth::SignHead(c.Signer.Key, h);
    return req;
  }

  // A snapshot at seq (standing at head, or none for seq 0) at the current log point.
  api::SnapshotRequest Snapshot(const std::string& col, uint64_t seq, const auth::Head* head,
                                const std::string& text = "{}") const {
    uint32_t epoch = log.State.Epoch;
    auto blob = envelope::Seal({c.Account, col, envelope::kKindSnapshot, seq, epoch}, keys.at(col), AsBytes(text));
    EXPECT_TRUE(blob.has_value());
    api::SnapshotRequest req;
    req.Collection = col;
    req.Seq = seq;
    req.Blob = *blob;
    auth::SnapshotStatement& st = req.Statement;
    st.AccountID = c.Account;
    st.Collection = col;
    st.Seq = seq;
    if (head) st.HeadHash = head->Hash();
    st.BlobHash = crypto::Sha256(req.Blob);
    st.LogSeq = log.State.Seq;
    st.LogHash = log.State.Head;
    st.Epoch = epoch;
    st.Time = c.TimeNow().Unix();
    auth::SignSnapshot(c.Signer.Key, c.Signer.ID, st);
    return req;
  }

  Error Post(const api::CommitRequest& req) const {
    return c.Post(Bg(), "/v1/commit", req, static_cast<std::nullptr_t*>(nullptr), true);
  }
  Error Post(const api::SnapshotRequest& req) const {
    return c.Post(Bg(), "/v1/snapshot", req, static_cast<std::nullptr_t*>(nullptr), true);
  }

  Result<api::PullResponse> Pull(const std::string& col, uint64_t since, uint64_t heads_from) const {
    api::PullResponse resp;
    api::PullRequest req{col, since, heads_from};
    if (Error err = c.Post(Bg(), "/v1/pull", req, &resp, true)) return Unexpected(err);
    return resp;
  }
};

// An account on a loopback server: device A holds every collection, device B only "bookmarks".
struct Fixture {
  explicit Fixture(vn::testing::ServerOptions opts = {}) : h(false, std::move(opts)) {
    secret = keys::NewRecoverySecret();
    auto a_dev = h.base.CreateAccount(Bg(), kAll, testing::kTestPoW, secret);
    EXPECT_TRUE(a_dev.has_value()) << a_dev.error().Message();
    auto b_dev = h.base.Join(Bg(), std::vector<std::string>{"bookmarks"}, secret);
    EXPECT_TRUE(b_dev.has_value()) << b_dev.error().Message();
    a = Make(*a_dev);
    b = Make(*b_dev);
  }

  Writer Make(const Device& d) {
    Writer w{d.ClientFor(h.base), d, {}, {}};
    Error err = w.Refresh();
    EXPECT_THAT(err, IsOk()) << err.Message();
    return w;
  }

  // Commits n more changes to a collection as w; the stored heads afterwards.
  std::vector<auth::Head> CommitMany(const Writer& w, const std::string& col, int n) {
    for (int i = 0; i < n; i++) {
      auto heads = h.server->Heads(w.c.Account, col);
      Error err = w.Post(w.Commit(col, heads.size() + 1, heads.empty() ? nullptr : &heads.back()));
      EXPECT_THAT(err, IsOk()) << err.Message();
    }
    return h.server->Heads(w.c.Account, col);
  }

  Harness h;
  keys::RecoverySecret secret;
  Writer a, b;
};

std::vector<uint64_t> Seqs(const std::vector<api::CommitData>& commits) {
  std::vector<uint64_t> out;
  for (const auto& c : commits) out.push_back(c.Seq);
  return out;
}

std::vector<uint64_t> Seqs(const std::vector<auth::Head>& heads) {
  std::vector<uint64_t> out;
  for (const auto& h : heads) out.push_back(h.Seq);
  return out;
}

TEST(AccountServerCommit, TakesOnlyTheNextSequenceAtTheLogHead) {
  vn::testing::ServerOptions opts;
  opts.max_collection_bytes = 20'000;
  Fixture f(opts);
  auto first = f.a.Commit("bookmarks", 1, nullptr);
  ASSERT_FALSE(f.a.Post(first));
  auto stored = f.h.server->Heads(f.a.c.Account, "bookmarks");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], first.Head);
  EXPECT_EQ(f.h.server->Commits(f.a.c.Account, "bookmarks")[0].Blob, first.Blob);

  // Each case changes a good commit at sequence 2 on its way out.
  using Edit = std::function<void(Writer&, api::CommitRequest&)>;
  auto resign = [](Writer& w, api::CommitRequest& r) { auth::SignHead(w.c.Signer.Key, r.Head); };
  struct Case {
    const char* name;
    Edit edit;
    std::string code;
    bool by_b = false;  // sent by B instead of A
  } cases[] = {
      {"sequence taken", [&](Writer& w, api::CommitRequest& r) { r = w.Commit("bookmarks", 1, nullptr); }, "conflict"},
      {"sequence skipped", [&](Writer& w, api::CommitRequest& r) { r = w.Commit("bookmarks", 3, &stored[0]); },
       "bad_request"},
      {"wrong previous head",
       [&](Writer& w, api::CommitRequest& r) {
         r.Head.Prev[0] ^= 1;
         resign(w, r);
       },
       "bad_request"},
      {"blob altered", [](Writer&, api::CommitRequest& r) { r.Blob.back() ^= 1; }, "bad_request"},
      {"bad signature", [](Writer&, api::CommitRequest& r) { r.Head.Sig[0] ^= 1; }, "bad_signature"},
      {"older log point",
       [&](Writer& w, api::CommitRequest& r) {
         r.Head.LogSeq--;
         r.Head.LogHash = f.h.server->Log(w.c.Account)[r.Head.LogSeq - 1].Hash();
         resign(w, r);
       },
       "log_changed"},
      {"other collection in the body", [](Writer&, api::CommitRequest& r) { r.Collection = "meta"; }, "bad_request"},
      {"collection the device lacks",
       [&](Writer& w, api::CommitRequest& r) {
         r = f.a.Commit("meta", 1, nullptr);
         resign(w, r);
       },
       "forbidden", true},
      {"collection the account lacks",
       [](Writer&, api::CommitRequest& r) { r.Collection = r.Head.Collection = "vault"; }, "not_found"},
      {"over the size limit",
       [&](Writer& w, api::CommitRequest& r) { r = w.Commit("bookmarks", 2, &stored[0], std::string(20'000, 'x')); },
       "too_big"},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    Writer& w = cs.by_b ? f.b : f.a;
    auto req = f.a.Commit("bookmarks", 2, &stored[0]);
    cs.edit(w, req);
    EXPECT_EQ(Code(w.Post(req)), cs.code);
  }
  EXPECT_EQ(f.h.server->Heads(f.a.c.Account, "bookmarks").size(), 1u);

  // B joined the collection too: its commit at 2 goes in, and A's at 2 is then a conflict.
  auto a2 = f.a.Commit("bookmarks", 2, &stored[0]);
  ASSERT_FALSE(f.b.Post(f.b.Commit("bookmarks", 2, &stored[0])));
  EXPECT_EQ(Code(f.a.Post(a2)), "conflict");

  // A third device joins: the log moves, and commits made before that are refused.
  ASSERT_TRUE(f.h.base.Join(Bg(), kAll, f.secret).has_value());
  stored = f.h.server->Heads(f.a.c.Account, "bookmarks");
  EXPECT_EQ(Code(f.a.Post(f.a.Commit("bookmarks", 3, &stored[1]))), "log_changed");
  ASSERT_FALSE(f.a.Refresh());
  EXPECT_EQ(Code(f.a.Post(f.a.Commit("bookmarks", 3, &stored[1]))), "ok");
}

TEST(AccountServerCommit, SnapshotAndRotationRequired) {
  vn::testing::ServerOptions opts;
  opts.snapshot_every = 3;
  Fixture f(opts);
  auto heads = f.CommitMany(f.a, "bookmarks", 3);
  EXPECT_EQ(Code(f.a.Post(f.a.Commit("bookmarks", 4, &heads[2]))), "snapshot_required");
  // A snapshot anywhere after the first commit opens room again up to three past it.
  ASSERT_FALSE(f.a.Post(f.a.Snapshot("bookmarks", 2, &heads[1])));
  heads = f.CommitMany(f.a, "bookmarks", 2);
  EXPECT_EQ(Code(f.a.Post(f.a.Commit("bookmarks", 6, &heads[4]))), "snapshot_required");

  // A removes B: no commit is taken until the keys rotate; snapshots still are (resealing).
  ASSERT_TRUE(f.a.Refresh().ok());
  member::Entry removal = f.a.log.State.RemoveDevice(f.a.c.Signer, f.b.dev.ID(), f.a.c.TimeNow().Unix());
  ASSERT_FALSE(f.a.c.Append(Bg(), removal));
  ASSERT_FALSE(f.a.Refresh());
  EXPECT_EQ(Code(f.a.Post(f.a.Commit("meta", 1, nullptr))), "rotation_required");
  EXPECT_EQ(Code(f.a.Post(f.a.Snapshot("bookmarks", 5, &heads[4]))), "ok");
  // The removed device is turned away at the door.
  EXPECT_EQ(Code(f.b.Post(f.b.Commit("bookmarks", 6, &heads[4]))), "device_removed");
}

TEST(AccountServerSnapshot, RefusalsAndReplacement) {
  vn::testing::ServerOptions opts;
  opts.max_collection_bytes = 20'000;
  Fixture f(opts);
  auto heads = f.CommitMany(f.a, "bookmarks", 3);
  using Edit = std::function<void(api::SnapshotRequest&)>;
  auto resign = [&](api::SnapshotRequest& r) { auth::SignSnapshot(f.a.c.Signer.Key, f.a.c.Signer.ID, r.Statement); };
  struct Case {
    const char* name;
    Edit edit;
    std::string code;
  } cases[] = {
      {"beyond the newest commit", [&](auto& r) { r = f.a.Snapshot("bookmarks", 4, &heads[2]); }, "bad_request"},
      {"names another head", [&](auto& r) { r = f.a.Snapshot("bookmarks", 3, &heads[1]); }, "bad_request"},
      {"sequence differs from the statement", [](auto& r) { r.Seq = 2; }, "bad_request"},
      {"blob altered", [](auto& r) { r.Blob.back() ^= 1; }, "bad_request"},
      {"bad signature", [](auto& r) { r.Statement.Sig[0] ^= 1; }, "bad_signature"},
      {"older log point",
       [&](auto& r) {
         r.Statement.LogSeq--;
         r.Statement.LogHash = f.h.server->Log(f.a.c.Account)[r.Statement.LogSeq - 1].Hash();
         resign(r);
       },
       "log_changed"},
      {"another epoch",
       [&](auto& r) {
         r.Statement.Epoch++;
         resign(r);
       },
       "bad_request"},
      {"over the size limit", [&](auto& r) { r = f.a.Snapshot("bookmarks", 3, &heads[2], std::string(20'000, 'x')); },
       "too_big"},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    auto req = f.a.Snapshot("bookmarks", 3, &heads[2]);
    cs.edit(req);
    EXPECT_EQ(Code(f.a.Post(req)), cs.code);
  }
  EXPECT_FALSE(f.h.server->Snapshot(f.a.c.Account, "bookmarks").has_value());
  auto foreign = f.a.Snapshot("meta", 0, nullptr);
  auth::SignSnapshot(f.b.c.Signer.Key, f.b.c.Signer.ID, foreign.Statement);
  EXPECT_EQ(Code(f.b.Post(foreign)), "forbidden");

  // Stored at 2; then one at 1 is older; one at 2 again (same point) replaces it; the root
  // may vouch for any collection.
  ASSERT_FALSE(f.a.Post(f.a.Snapshot("bookmarks", 2, &heads[1])));
  EXPECT_EQ(Code(f.a.Post(f.a.Snapshot("bookmarks", 1, &heads[0]))), "conflict");
  EXPECT_EQ(Code(f.b.Post(f.b.Snapshot("bookmarks", 2, &heads[1]))), "ok");
  Writer root = f.a;
  root.c = f.a.c.As(f.a.c.Account, member::RootSigner(f.secret.MasterKey()));
  EXPECT_EQ(Code(root.Post(root.Snapshot("bookmarks", 3, &heads[2]))), "ok");

  // After the log moves, a snapshot at the same sequence from the newer point replaces the
  // older one, and one made at the older point is refused.
  ASSERT_TRUE(f.h.base.Join(Bg(), kAll, f.secret).has_value());
  Writer stale = f.a;
  ASSERT_FALSE(f.a.Refresh());
  ASSERT_FALSE(f.a.Post(f.a.Snapshot("bookmarks", 3, &heads[2])));
  auto all = f.h.server->Snapshots(f.a.c.Account, "bookmarks");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().Statement.DeviceID, f.a.dev.ID());
  EXPECT_EQ(all.back().Statement.LogSeq, f.a.log.State.Seq);
  EXPECT_EQ(all[2].Statement.DeviceID, "root");
  EXPECT_EQ(f.h.server->Snapshot(f.a.c.Account, "bookmarks")->Blob, all.back().Blob);
  EXPECT_EQ(Code(stale.Post(stale.Snapshot("bookmarks", 3, &heads[2]))), "log_changed");
}

TEST(AccountServerPull, PagesHeadsSnapshotAndCommits) {
  vn::testing::ServerOptions opts;
  opts.page_size = 3;
  Fixture f(opts);
  auto empty = f.a.Pull("meta", 0, api::kNoHeads);
  ASSERT_TRUE(empty.has_value()) << empty.error().Message();
  EXPECT_EQ(empty->HeadSeq, 0u);
  EXPECT_TRUE(empty->Commits.empty());
  EXPECT_FALSE(empty->More);
  EXPECT_EQ(Code(f.b.Pull("meta", 0, api::kNoHeads).error()), "forbidden");

  auto heads = f.CommitMany(f.a, "bookmarks", 7);
  auto stored = f.h.server->Commits(f.a.c.Account, "bookmarks");

  // Without a snapshot: commits after Since, three a page.
  struct Page {
    uint64_t since, heads_from;
    std::vector<uint64_t> heads;
    bool snapshot;
    std::vector<uint64_t> commits;
    bool more;
  };
  auto check = [&](const char* name, const std::vector<Page>& pages) {
    for (const auto& p : pages) {
      SCOPED_TRACE(::testing::Message() << name << " since " << p.since << " heads from " << p.heads_from);
      auto r = f.a.Pull("bookmarks", p.since, p.heads_from);
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->HeadSeq, 7u);
      EXPECT_EQ(Seqs(r->Heads), p.heads);
      EXPECT_EQ(r->Snapshot.has_value(), p.snapshot);
      EXPECT_EQ(Seqs(r->Commits), p.commits);
      EXPECT_EQ(r->More, p.more);
      for (const auto& c : r->Commits) EXPECT_EQ(c.Blob, stored[c.Seq - 1].Blob);
      for (const auto& h : r->Heads) EXPECT_EQ(h, heads[h.Seq - 1]);
    }
  };
  check("no snapshot", {{0, api::kNoHeads, {}, false, {1, 2, 3}, true},
                        {3, 3, {}, false, {4, 5, 6}, true},
                        {6, 6, {}, false, {7}, false},
                        {7, 7, {}, false, {}, false}});

  ASSERT_FALSE(f.a.Post(f.a.Snapshot("bookmarks", 5, &heads[4])));
  check("snapshot at 5",
        {// Knowing no head: the snapshot with the commit it stands at, then what follows.
         {0, api::kNoHeads, {}, true, {5, 6, 7}, false},
         // Knowing head 1: heads 2 to 4 fill the page, the snapshot comes on the next.
         {1, 1, {2, 3, 4}, false, {}, true},
         {1, 4, {}, true, {5, 6, 7}, false},
         // Knowing head 2: heads 3 and 4, the snapshot, its commit; the rest on the next page.
         {2, 2, {3, 4}, true, {5}, true},
         {5, 5, {}, false, {6, 7}, false},
         // At or past the snapshot: commits only.
         {5, api::kNoHeads, {}, false, {6, 7}, false}});
  auto snap = f.a.Pull("bookmarks", 0, api::kNoHeads)->Snapshot;
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->Seq, 5u);
  EXPECT_EQ(snap->Epoch, f.a.log.State.Epoch);
  EXPECT_EQ(snap->Blob, f.h.server->Snapshot(f.a.c.Account, "bookmarks")->Blob);

  // Out-of-range cursors are answered, not crashed on.
  for (uint64_t big : {uint64_t{8}, api::kNoHeads - 1, UINT64_MAX}) {
    auto r = f.a.Pull("bookmarks", big, big);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->Commits.empty());
  }
}

TEST(AccountServerPull, TamperingSwitchesActOnTheNextReplyOnly) {
  Fixture f;
  auto heads = f.CommitMany(f.a, "bookmarks", 6);
  ASSERT_FALSE(f.a.Post(f.a.Snapshot("bookmarks", 3, &heads[2])));
  auto& srv = *f.h.server;
  auto honest_from_1 = f.a.Pull("bookmarks", 1, 1);
  auto honest_from_4 = f.a.Pull("bookmarks", 4, 4);
  ASSERT_TRUE(honest_from_1.has_value() && honest_from_4.has_value());
  ASSERT_EQ(Seqs(honest_from_1->Commits), (std::vector<uint64_t>{3, 4, 5, 6}));

  struct Case {
    const char* name;
    std::function<void()> arm;
    uint64_t since;
    std::function<void(const api::PullResponse&)> expect;
  } cases[] = {
      {"altered snapshot blob", [&] { srv.AlterBlobNext(); }, 1,
       [&](const api::PullResponse& r) {
         ASSERT_TRUE(r.Snapshot.has_value());
         EXPECT_NE(crypto::Sha256(r.Snapshot->Blob), r.Snapshot->Statement.BlobHash);
         EXPECT_EQ(r.Commits[0].Blob, honest_from_1->Commits[0].Blob);
       }},
      {"altered commit blob", [&] { srv.AlterBlobNext(); }, 4,
       [&](const api::PullResponse& r) {
         EXPECT_NE(crypto::Sha256(r.Commits[0].Blob), r.Commits[0].Head.EntryHash);
         EXPECT_EQ(r.Commits[1].Blob, honest_from_4->Commits[1].Blob);
       }},
      {"lower head sequence", [&] { srv.LowerHeadSeqNext(4); }, 4,
       [](const api::PullResponse& r) { EXPECT_EQ(r.HeadSeq, 2u); }},
      {"commit gap after a snapshot", [&] { srv.CommitGapNext(); }, 1,
       [](const api::PullResponse& r) {
         EXPECT_EQ(Seqs(r.Commits), (std::vector<uint64_t>{3, 5, 6}));
       }},
      {"commit gap", [&] { srv.CommitGapNext(); }, 4,
       [](const api::PullResponse& r) { EXPECT_EQ(Seqs(r.Commits), (std::vector<uint64_t>{6})); }},
      {"heads without a snapshot", [&] { srv.HeadsWithoutSnapshotNext(); }, 1,
       [](const api::PullResponse& r) {
         EXPECT_FALSE(r.Snapshot.has_value());
         EXPECT_EQ(Seqs(r.Heads), (std::vector<uint64_t>{2, 3}));
         EXPECT_FALSE(r.More);
       }},
      {"stalled page", [&] { srv.StallPageNext(); }, 1,
       [](const api::PullResponse& r) {
         EXPECT_EQ(r.HeadSeq, 6u);
         EXPECT_TRUE(r.Heads.empty() && r.Commits.empty() && !r.Snapshot.has_value());
         EXPECT_TRUE(r.More);
       }},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    cs.arm();
    auto r = f.a.Pull("bookmarks", cs.since, cs.since);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    cs.expect(*r);
    // The switch is used up: the next reply is the honest one again.
    auto again = f.a.Pull("bookmarks", cs.since, cs.since);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(json::Encode(*again).value(), json::Encode(cs.since == 1 ? *honest_from_1 : *honest_from_4).value());
  }

  // A count covers that many replies; the withheld log tail acts on reading the log.
  srv.StallPageNext(2);
  EXPECT_TRUE(f.a.Pull("bookmarks", 4, 4)->More);
  EXPECT_TRUE(f.a.Pull("bookmarks", 4, 4)->More);
  EXPECT_FALSE(f.a.Pull("bookmarks", 4, 4)->More);
  size_t full = srv.Log(f.a.c.Account).size();
  srv.WithholdLogTailNext(2);
  auto short_log = f.a.c.Log(Bg());
  ASSERT_TRUE(short_log.has_value()) << short_log.error().Message();
  EXPECT_EQ(short_log->Entries.size(), full - 2);
  EXPECT_EQ(f.a.c.Log(Bg())->Entries.size(), full);
}

// ---- the data file ------------------------------------------------------------------------

// Options with a data file in tmp. The server's clock stands still (well inside every request's
// time window), so no last-seen hour changes, and saves, in the middle of a test.
vn::testing::ServerOptions WithData(const vn::testing::TempDir& tmp, FileSystem* fs = nullptr) {
  vn::testing::ServerOptions o;
  o.data_file = tmp.path() + "/accounts.json";
  o.fs = fs;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  o.now = [now] { return now; };
  return o;
}

std::string FileText(const std::string& path) {
  auto bytes = RealFS().ReadFile(path, size_t{1} << 30);
  return bytes ? std::string(AsChars(*bytes)) : std::string();
}

// A second server over the same file finds every account as the first left it, and its devices
// go on from there.
TEST(AccountServerData, AccountsOutliveTheServer) {
  vn::testing::TempDir tmp("server-data");
  std::string account;
  std::vector<auth::Head> heads;
  std::optional<Device> a_dev;
  std::vector<member::Entry> log;
  {
    Fixture f(WithData(tmp));
    heads = f.CommitMany(f.a, "bookmarks", 3);
    ASSERT_FALSE(f.a.Post(f.a.Snapshot("bookmarks", 3, &heads.back())));
    account = f.a.c.Account;
    a_dev = f.a.dev;
    log = f.h.server->Log(account);
  }
  Harness h(false, WithData(tmp));
  EXPECT_EQ(h.server->Accounts(), std::vector<std::string>{account});
  EXPECT_EQ(h.server->Log(account), log);
  EXPECT_EQ(h.server->Heads(account, "bookmarks"), heads);
  ASSERT_TRUE(h.server->Snapshot(account, "bookmarks").has_value());
  EXPECT_EQ(h.server->Snapshot(account, "bookmarks")->Seq, 3u);

  Writer w{a_dev->ClientFor(h.base), *a_dev, {}, {}};
  ASSERT_FALSE(w.Refresh());
  EXPECT_FALSE(w.Post(w.Commit("bookmarks", 4, &heads.back())));
  EXPECT_EQ(h.server->Heads(account, "bookmarks").size(), 4u);
}

// A change that can't be written is undone and refused: the file and the server answer as before,
// and the next change goes through.
TEST(AccountServerData, AFailedSaveLeavesFileAndMemoryAsTheyWere) {
  vn::testing::TempDir tmp("server-data");
  FaultFileSystem fs;
  Fixture f(WithData(tmp, &fs));
  const std::string account = f.a.c.Account;
  auto heads = f.CommitMany(f.a, "bookmarks", 1);
  const std::string before = FileText(tmp.path() + "/accounts.json");
  ASSERT_FALSE(before.empty());

  fs.FailNth(FaultFileSystem::Op::Rename);
  Error err = f.a.Post(f.a.Commit("bookmarks", 2, &heads.back()));
  EXPECT_EQ(Code(err), "internal") << err.Message();
  EXPECT_EQ(f.h.server->Heads(account, "bookmarks").size(), 1u);
  EXPECT_EQ(FileText(tmp.path() + "/accounts.json"), before);

  fs.FailNth(FaultFileSystem::Op::Rename);
  auto other = f.h.base.CreateAccount(Bg(), kAll, testing::kTestPoW, keys::NewRecoverySecret());
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(f.h.server->Accounts(), std::vector<std::string>{account});

  EXPECT_FALSE(f.a.Post(f.a.Commit("bookmarks", 2, &heads.back())));
  EXPECT_EQ(f.h.server->Heads(account, "bookmarks").size(), 2u);
  EXPECT_NE(FileText(tmp.path() + "/accounts.json"), before);
}

// One server per data file's folder; a file that can't be read stops the start; a killed run's
// temporary of the file is removed, and nobody else's.
TEST(AccountServerData, StartRefusals) {
  vn::testing::TempDir tmp("server-data");
  vn::testing::AccountServer first(WithData(tmp));
  ASSERT_FALSE(first.Start());
  vn::testing::AccountServer second(WithData(tmp));
  Error err = second.Start();
  EXPECT_THAT(err, vn::testing::IsError(vn::testing::ErrDataFile));
  EXPECT_THAT(err, vn::testing::IsError(ErrDirLocked));
  first.Stop();

  vn::testing::TempDir bad("server-data");
  {
    std::ofstream(bad.path() + "/accounts.json") << R"({"Version":1,"Accounts":[{"ID":"x","Entries":[{}]}]})";
    std::ofstream(bad.path() + "/.accounts.json.tmp-0123456789ab") << "half a file";
    std::ofstream(bad.path() + "/.notes.tmp-0123456789ab") << "somebody else's";
  }
  vn::testing::AccountServer broken(WithData(bad));
  EXPECT_THAT(broken.Start(), vn::testing::IsError(vn::testing::ErrDataFile));
  EXPECT_FALSE(std::filesystem::exists(bad.path() + "/.accounts.json.tmp-0123456789ab"));
  EXPECT_TRUE(std::filesystem::exists(bad.path() + "/.notes.tmp-0123456789ab"));
  std::ofstream(bad.path() + "/accounts.json") << "{\"Version\":2}";
  vn::testing::AccountServer newer(WithData(bad));
  EXPECT_THAT(newer.Start(), vn::testing::IsError(vn::testing::ErrDataFile));
}

// The program killed right after a change keeps it: the change was written before it was
// answered.
TEST(AccountServerData, TheProgramKilledKeepsWhatItAnswered) {
  vn::testing::TempDir tmp("server-data");
  auto start = [&]() -> std::pair<std::optional<Process>, std::string> {
    ProcessOptions o;
    o.argv = {std::string(VN_BINDIR) + "/testing/account-server/vn-account-server",
              "-pow",
              "8",
              "-host",
              testing::kTestHost,
              "-data",
              tmp.path() + "/accounts.json"};
    o.stdout_mode = StdioMode::Pipe;
    o.stderr_mode = StdioMode::Null;
    Result<Process> p = Process::Start(o);
    if (!p) return {std::nullopt, ""};
    auto line = p->ReadLine(std::chrono::seconds(30));
    if (!line || !*line || !(*line)->starts_with("listening on ")) return {std::move(*p), ""};
    return {std::move(*p), (*line)->substr(13)};
  };
  auto [first, url] = start();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(url.empty());
  Client base;
  base.BaseURL = url;
  base.Host = testing::kTestHost;
  auto dev = base.CreateAccount(Bg(), kAll, testing::kTestPoW, keys::NewRecoverySecret());
  ASSERT_TRUE(dev.has_value()) << dev.error().Message();
  ASSERT_FALSE(first->Signal(SIGKILL));
  IgnoreError(first->Wait(std::chrono::seconds(30)), "killed");

  auto [second, url2] = start();
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(url2.empty());
  base.BaseURL = url2;
  Client c = dev->ClientFor(base);
  auto read = c.Log(Bg());
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(read->Entries.size(), 2u);
  ASSERT_FALSE(second->Signal(SIGTERM));
  IgnoreError(second->Wait(std::chrono::seconds(30)), "stopped");
}

// Why a request was refused is told: a signature made for another host, a clock too far off.
TEST(AccountServerData, RefusalsSayWhy) {
  std::vector<std::string> told;
  std::mutex mu;
  vn::testing::ServerOptions o;
  o.log = [&](const std::string& line) {
    std::lock_guard lock(mu);
    told.push_back(line);
  };
  Fixture f(o);
  // The client binds the address it connects to, as vantrel-core does; the server was started for
  // another host name.
  const std::string url = f.h.server->BaseURL();
  const std::string address = url.substr(url.find("//") + 2);
  Client elsewhere = f.a.dev.ClientFor(f.h.base);
  elsewhere.Host = address;
  auto read = elsewhere.Log(Bg());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(Code(read.error()), "bad_signature");
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.back().find("refused /v1/log: 401 bad_signature"), std::string::npos) << told.back();
    EXPECT_NE(told.back().find("made for the host \"" + address + "\""), std::string::npos) << told.back();
    EXPECT_NE(told.back().find("bound to \"vantrel.test\" (start it with -host " + address + ")"), std::string::npos)
        << told.back();
  }
}

TEST(AccountServerData, AStaleClockIsToldWithTheOffset) {
  std::vector<std::string> told;
  std::mutex mu;
  std::atomic<int64_t> skew{0};
  vn::testing::ServerOptions o;
  o.now = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           skew.load();
  };
  o.log = [&](const std::string& line) {
    std::lock_guard lock(mu);
    told.push_back(line);
  };
  Fixture f(o);
  skew = 3600;  // the server's clock an hour ahead
  auto read = f.a.c.Log(Bg());
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(Code(read.error()), "clock_skew");
  std::lock_guard lock(mu);
  ASSERT_FALSE(told.empty());
  EXPECT_NE(told.back().find("(-3600 s, at most 300 s either way)"), std::string::npos) << told.back();
}

}  // namespace
}  // namespace vn::client
