// Collection sync against the test account server in this process (plain HTTP on a loopback
// port): a 50,000-bookmark tree's first upload, a sync with nothing to commit and one with 1%
// of the bookmarks retitled; and a fresh device pulling 1,000 commits. Each sync's time is
// split into network (requests and the log read), crypto, JSON and merge, as counters in
// milliseconds per iteration.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account-server/server.h"
#include "client/collection.h"

namespace vn::client {
namespace {

// 500 folders of 100 bookmarks give the 50,000 of the benchmark names. The one-percent benchmark
// derives its 500 edits per round from the same two constants.
constexpr int kFolders = 500;
constexpr int kPerFolder = 100;

Context Bg() { return Context::Background(); }

// The x keeps the two numbers apart: folder 1, mark 23 is B1x23 and folder 12, mark 3 is B12x3.
// BigTree creates the ids here and the edit loop looks them up through the same function, so both
// must agree on the format.
std::string MarkID(int f, int i) { return Sprintf("B%dx%d", f, i); }

// Every tenth folder goes under menu, which makes 50 there and 450 under toolbar. The position 1
// << 30 lies far beyond any child count reached here.
tree::Tree BigTree() {
  tree::Tree t = tree::New();
  for (int f = 0; f < kFolders; f++) {
    std::string fid = Sprintf("F%d", f);
    (void)t.Add(f % 10 == 0 ? "menu" : "toolbar", 1 << 30, tree::Node{fid, tree::Kind::Folder, "Folder", "", {}});
    for (int i = 0; i < kPerFolder; i++) {
      (void)t.Add(
          fid, 1 << 30,
          tree::Node{
              MarkID(f, i), tree::Kind::Bookmark, Sprintf("Page %d", i), Sprintf("https://s%d.example/%d", f, i), {}});
    }
  }
  return t;
}

// One account on its own server, with one device.
struct Account {
  Account() {
    vn::testing::ServerOptions opts;
    opts.pow_bits = 4;
    server = std::make_unique<vn::testing::AccountServer>(opts);
    // The server has to be started before its address is read into the client. The account is then
    // created with the same pow_bits the server was given.
    if (Error err = server->Start()) Fail(err);
    base.BaseURL = server->BaseURL();
    base.Host = opts.host;
    base.HTTP = std::make_shared<http::HTTPClient>();
    auto d = base.CreateAccount(Bg(), std::vector<std::string>{"bookmarks"}, opts.pow_bits, keys::NewRecoverySecret());
    if (!d) Fail(d.error());
    dev = *d;
  }

  // Ends the whole process, so callers may use the result right after their check without another
  // branch.
  static void Fail(const Error& err) {
    fprintf(stderr, "collection bench: %s\n", err.Message().c_str());
    std::abort();
  }

  // Syncs local through a fresh collection object restored from the last state.
  SyncOutcome<TreeKind> Sync(const tree::Tree& local, SyncTimings* timings = nullptr) {
    // Only the saved state links one call to the next. The first call finds none and starts
    // without a Restore; later ones continue from the last successful sync. A null timings pointer
    // keeps set-up syncs out of the reported split.
    TreeCollection col = dev.Collection(base, "bookmarks");
    if (state) col.Restore(*state);
    col.timings = timings;
    auto out = col.Sync(Bg(), local);
    if (!out) Fail(out.error());
    state = col.State();
    return std::move(*out);
  }

  // Members are destroyed in reverse order, so the server outlives the client and the device that
  // talk to it.
  std::unique_ptr<vn::testing::AccountServer> server;
  Client base;
  Device dev;
  std::optional<StateOf<TreeKind>> state;
};

void Report(benchmark::State& st, const SyncTimings& t) {
  auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
  // The timings are summed over the whole run and this flag divides them by the iteration count:
  // 600 ms in total over 3 iterations is shown as 200.
  auto avg = benchmark::Counter::kAvgIterations;
  st.counters["network_ms"] = benchmark::Counter(ms(t.network), avg);
  st.counters["crypto_ms"] = benchmark::Counter(ms(t.crypto), avg);
  st.counters["json_ms"] = benchmark::Counter(ms(t.json), avg);
  st.counters["merge_ms"] = benchmark::Counter(ms(t.merge), avg);
}

const tree::Tree& Big() {
  static const tree::Tree t = BigTree();
  return t;
}

void BM_FirstUpload50k(benchmark::State& st) {
  SyncTimings t;
  for (auto _ : st) {
    // Each iteration needs an account of its own, since a second sync to the same one would no
    // longer be a first upload. Starting and tearing down the server stay outside the measured
    // time.
    st.PauseTiming();
    auto acct = std::make_unique<Account>();
    st.ResumeTiming();
    acct->Sync(Big(), &t);
    st.PauseTiming();
    acct.reset();
    st.ResumeTiming();
  }
  Report(st, t);
}
BENCHMARK(BM_FirstUpload50k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NoChangeSync50k(benchmark::State& st) {
  Account acct;
  auto first = acct.Sync(Big());
  SyncTimings t;
  // Passing the merged tree of the first sync back in leaves no local difference to commit.
  for (auto _ : st) acct.Sync(first.Merged, &t);
  Report(st, t);
}
BENCHMARK(BM_NoChangeSync50k)->Unit(benchmark::kMillisecond);

void BM_OnePercentChange50k(benchmark::State& st) {
  Account acct;
  tree::Tree local = acct.Sync(Big()).Merged;
  SyncTimings t;
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    round++;
    for (int k = 0; k < kFolders * kPerFolder / 100; k++) {
      // 7 shares no factor with 500, so the 500 values of k reach 500 different folders and no
      // bookmark is edited twice in a round. In round 1, k = 0 picks B1x1 and k = 1 picks B8x14.
      int f = (k * 7 + round) % kFolders, i = (k * 13 + round) % kPerFolder;
      auto n = local.Get(MarkID(f, i));
      // The round number in the title makes it differ from the one an earlier round left, so each
      // edit is a real change.
      local.Update(n->ID, Sprintf("Edited %d", round), n->URL);
    }
    st.ResumeTiming();
    local = acct.Sync(local, &t).Merged;
  }
  Report(st, t);
}
BENCHMARK(BM_OnePercentChange50k)->Unit(benchmark::kMillisecond);

void BM_FreshDevicePull1000Commits(benchmark::State& st) {
  Account acct;
  tree::Tree local = tree::New();
  for (int k = 0; k < 1000; k++) {
    (void)local.Add(
        "toolbar", 1 << 30,
        tree::Node{Sprintf("N%d", k), tree::Kind::Bookmark, "Page", Sprintf("https://n.example/%d", k), {}});
    // Syncing after each single Add builds the long log; adding all the bookmarks first would hand
    // them over in one sync.
    local = acct.Sync(local).Merged;
  }
  SyncTimings t;
  for (auto _ : st) {
    // Without a Restore the collection has no earlier state to start from, as on a new device.
    TreeCollection fresh = acct.dev.Collection(acct.base, "bookmarks");
    fresh.timings = &t;
    auto doc = fresh.Remote(Bg());
    if (!doc) Account::Fail(doc.error());
    if (doc->Len() != 1000) Account::Fail(Errorf("pulled %d bookmarks", doc->Len()));
  }
  Report(st, t);
}
BENCHMARK(BM_FreshDevicePull1000Commits)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vn::client
