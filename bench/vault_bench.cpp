// Vault documents at the limit: 50,000 entries in 20 folders, each side with 1% edits
// (passwords, notes, folders, trash, deletions, new entries; some on the same entries, so
// conflict copies are made). JSON figures sit beside RapidJSON parsing the same bytes on its
// own and a plain copy of them.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstring>
#include <optional>
#include <random>

#include "vault/vault.h"

namespace vn::vault {
namespace {

// One generated document and two edited versions of it serve as input for timing merge, diff,
// apply and JSON work. They are built once, on the first call for them, and shared as const by the
// benchmarks. Apply is the one that changes a document, so it works on its own copy, renewed with
// the clock stopped. The JSON rows divide the same byte count by their time, so their rates
// compare directly.
constexpr int kEntries = 50000;

// Zero padding makes text order match number order: 42 becomes e0000042, which sorts before
// e0000100.
std::string EntryID(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "e%07d", i);
  return buf;
}

Doc Base() {
  Doc d = New();
  for (int f = 0; f < 20; f++) d.Folders["f" + std::to_string(f)] = Folder{"Folder " + std::to_string(f), 1000, 0};
  for (int i = 0; i < kEntries; i++) {
    Entry e;
    e.Folder = "f" + std::to_string(i % 20);
    e.Type = "login";
    e.Title = "Site " + std::to_string(i);
    e.Username = "user" + std::to_string(i) + "@example.com";
    // The largest product, 49,999 * 7919 = 395,942,081, still fits a 32-bit int; a much larger
    // kEntries would overflow it.
    e.Password = "pw-" + std::to_string(i * 7919) + "-Xy!";
    e.URLs = {"https://site" + std::to_string(i) + ".example/login"};
    // Every tenth entry, 5,000 in all, carries a note with <, > and & in it, and every
    // twenty-fifth, 2,000 in all, an extra field.
    if (i % 10 == 0) e.Notes = "Security questions: first pet <Rex> & school";
    if (i % 25 == 0) e.Fields = {Field{"PIN", std::to_string(i % 10000), true, ""}};
    e.Created = 1600000000000 + i;
    e.Modified = 1600000000000 + i;
    d.Items[EntryID(i)] = std::move(e);
  }
  return d;
}

// 1% of the entries edited. Times are even on one side and odd on the other.
Doc Edit(const Doc& base, uint64_t seed, int64_t clock) {
  std::mt19937_64 rng(seed);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
  Doc d = base;
  for (int k = 0; k < kEntries / 100; k++) {
    // Half the edits fall on the first 1,000 entries, so both sides often touch one entry.
    int i = k % 2 == 0 ? below(1000) : below(kEntries);
    auto it = d.Items.find(EntryID(i));
    // An entry erased in an earlier round can be drawn again. That round is skipped, so a side may
    // end up with fewer than 500 edits.
    if (it == d.Items.end()) continue;
    Entry& e = it->second;
    // Steps of two keep the parity of the starting clock: the local side stamps 1700000000002
    // first, the remote side 1700000000003. No stamp is shared between the sides, and all are
    // later than the times in the base.
    clock += 2;
    switch (below(6)) {
      case 0:
        e.Password = "new-" + std::to_string(clock);
        break;
      case 1:
        e.Notes = "changed " + std::to_string(clock);
        break;
      case 2:
        e.Folder = "f" + std::to_string(below(20));
        break;
      case 3:
        e.Trashed = clock;
        break;
      case 4:
        d.Items.erase(it);
        // The erase leaves both e and it dangling, so this must go on to the next round and not
        // reach the write to e.Modified below.
        continue;
      case 5:
        // The ID comes from the clock, so entries added on the two sides never collide.
        d.Items["n" + std::to_string(clock)] = e;
        break;
    }
    e.Modified = clock;
  }
  return d;
}

// base has to be declared first, since the members after it are initialised from it in order.
struct Fixture {
  Doc base = Base();
  Doc local = Edit(base, 1, 1700000000000);
  Doc remote = Edit(base, 2, 1700000000001);
  std::string json = base.MarshalJSON();
};

const Fixture& Data() {
  static const Fixture* f = new Fixture;
  return *f;
}

void BM_VaultMerge(benchmark::State& state) {
  const Fixture& d = Data();
  size_t conflicts = 0;
  for (auto _ : state) {
    MergeResult m = Merge(d.base, d.local, d.remote);
    conflicts = m.Conflicts.size();
    benchmark::DoNotOptimize(m);
  }
  state.counters["entries"] = static_cast<double>(d.base.Items.size());
  state.counters["conflicts"] = static_cast<double>(conflicts);
}
BENCHMARK(BM_VaultMerge)->Unit(benchmark::kMillisecond);

void BM_VaultDiff(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(Diff(d.base, d.local));
}
BENCHMARK(BM_VaultDiff)->Unit(benchmark::kMillisecond);

void BM_VaultApply(benchmark::State& state) {
  const Fixture& d = Data();
  // Computed once before the loop, so the time of Diff stays out of this row.
  Change c = Diff(d.base, d.local);
  // Copying the document and freeing it stay outside the timing.
  std::optional<Doc> t;
  for (auto _ : state) {
    state.PauseTiming();
    // Replaces the document changed by the last pass with a clean copy of base, the state the
    // change was made from.
    t.emplace(d.base);
    state.ResumeTiming();
    benchmark::DoNotOptimize(t->Apply(c));
  }
}
BENCHMARK(BM_VaultApply)->Unit(benchmark::kMillisecond);

void BM_VaultJSONWrite(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(d.base.MarshalJSON());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_VaultJSONWrite)->Unit(benchmark::kMillisecond);

void BM_VaultJSONRead(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) {
    // Starting from a new document each time keeps one pass from reusing what the last one read;
    // its destruction is timed as well.
    Doc t;
    benchmark::DoNotOptimize(t.UnmarshalJSON(d.json));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_VaultJSONRead)->Unit(benchmark::kMillisecond);

void BM_VaultJSONRapidJSONParseOnly(benchmark::State& state) {
  const Fixture& d = Data();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(d.json.data(), d.json.size());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_VaultJSONRapidJSONParseOnly)->Unit(benchmark::kMillisecond);

void BM_VaultJSONMemcpy(benchmark::State& state) {
  const Fixture& d = Data();
  std::string out(d.json.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), d.json.data(), d.json.size());
    // Makes the compiler assume the copied bytes are read, so it can't drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.json.size()));
}
BENCHMARK(BM_VaultJSONMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vn::vault
