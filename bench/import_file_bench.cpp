// importFile of a Chrome export of 10,000 rows end to end, as the service runs it: the file read
// once, parsed, checked against the 10,000 entries of the own vault, its new entries added in
// one vault save (sealed, written atomically), the import log saved, and the file destroyed.
// Beside it in the same run, Parse of the same bytes alone. Goal: importFile at most 1.5 times
// Parse. Also beside it, the floor that any import into vault.enc pays: one Update adding the
// same 9,000 entries (the copy of the document, the inserts, and one save of the whole sealed
// file), so a run shows how much of importFile is the save itself.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "base/bytes.h"
#include "cmd/vn-passwords/app.h"
#include "cmd/vn-passwords/vault.h"
#include "pw/importer/importer.h"
#include "support/temp_dir.h"
#include "vault/vault.h"

namespace {

using namespace vn;
using namespace vn::pw::service;

constexpr int kRows = 10000;

// Rows of the file: half of them share their site and user name with an entry of the vault but
// differ in password (near matches, added), a tenth are the same login (duplicates, skipped).
std::string MakeExport() {
  std::string out = "name,url,username,password,note\n";
  for (int i = 0; i < kRows; i++) {
    std::string n = std::to_string(i);
    std::string pw = i % 10 == 0 ? "pw-" + n : "new-" + n;
    out += "Site " + n + ",https://site" + n + ".example/login,user" + n + "@example.com," + pw + ",";
    if (i % 5 == 0) out += "\"Recovery code " + n + "\nPIN " + n + "\"";
    out += "\n";
  }
  return out;
}

vault::Doc Existing() {
  vault::Doc d = vault::New();
  for (int i = 0; i < kRows; i++) {
    std::string n = std::to_string(i);
    vault::Entry e;
    e.Type = "login";
    e.Title = "Site " + n;
    e.Username = "user" + n + "@example.com";
    e.Password = "pw-" + n;
    e.URLs = {"https://site" + n + ".example/login"};
    e.Created = e.Modified = 1600000000000 + i;
    d.Items[vault::NewID()] = std::move(e);
  }
  return d;
}

struct Fixture {
  testing::TempDir t{"vn-import-file-bench"};
  std::string path = t / "Chrome Passwords.csv";
  std::string bytes = MakeExport();
  vault::Doc before = Existing();
  std::unique_ptr<App> app;
  std::vector<vault::Entry> added;  // what one import adds, for the save floor

  Fixture() {
    auto made = NewApp(t / "data", false, Log([](std::string_view) {}));
    if (!made) std::abort();
    app = std::move(made->app);
    if (app->fs.MkdirAll(t / "data", 0700)) std::abort();
    if (app->settings.UseKey(Bytes(32, 9))) std::abort();
    app->vault.Adopt(DemoVault(app->settings.store(), app->clock));
    Reset();
    auto ev = app->imports.ImportFile(path, false);
    if (!ev || !ev->error.empty()) std::abort();
    if (app->vault.state()->View([this](const vault::Doc& d) {
          for (const auto& [id, e] : d.Items)
            if (!before.Items.contains(id)) added.push_back(e);
          return Error();
        }))
      std::abort();
    Reset();
  }
  // The vault back to its 10,000 entries, the file back in place, and no sync left running.
  void Reset() {
    app->StopBackground();
    if (app->vault.state()->Update([this](vault::Doc& d) {
          d = before;
          return Error();
        }))
      std::abort();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_ImportFile10kRows(benchmark::State& state) {
  Fixture& fx = Shared();
  int64_t added = 0, dups = 0;
  for (auto _ : state) {
    auto ev = fx.app->imports.ImportFile(fx.path, true);
    state.PauseTiming();
    if (!ev || !ev->error.empty()) {
      state.SkipWithError(ev ? ev->error.c_str() : ev.error().Message().c_str());
      break;
    }
    added = ev->added;
    dups = ev->duplicates;
    fx.Reset();
    state.ResumeTiming();
  }
  state.counters["added"] = static_cast<double>(added);
  state.counters["duplicates"] = static_cast<double>(dups);
}
BENCHMARK(BM_ImportFile10kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Parse10kRows(benchmark::State& state) {
  Fixture& fx = Shared();
  for (auto _ : state) {
    auto r = pw::importer::Parse("Chrome Passwords.csv", AsBytes(fx.bytes));
    if (!r || r->items.size() != kRows) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Parse10kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: one Update adding the entries that one import adds, with its save of vault.enc.
void BM_OneUpdateAddingTheSameEntries(benchmark::State& state) {
  Fixture& fx = Shared();
  for (auto _ : state) {
    Error err = fx.app->vault.state()->Update([&fx](vault::Doc& d) {
      for (const vault::Entry& e : fx.added) d.Items.emplace(vault::NewID(), e);
      return Error();
    });
    state.PauseTiming();
    if (err) {
      state.SkipWithError(err.Message().c_str());
      break;
    }
    fx.Reset();
    state.ResumeTiming();
  }
  state.counters["entries"] = static_cast<double>(fx.added.size());
}
BENCHMARK(BM_OneUpdateAddingTheSameEntries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
