// The Bitwarden runner's own cost, beside its anchor in the same run: one round (open the sealed
// 10 MB data.json, run the fake bw, seal its data back) against a bare run of the same fake on
// the same plain file plus one seal and one open of the same bytes with the store's key. Goal:
// the round at most 1.3x the anchor. BM_RealBwStatus times one `bw status` of the real client
// when one is on PATH (skipped otherwise).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/context.h"
#include "base/process.h"
#include "pw/connector/bitwarden/connector.h"
#include "pw/store/store.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace {

namespace bw = vn::pw::bitwarden;

// bw's data file of a large account: about 10 MB of JSON objects.
std::string BigDataFile() {
  std::string s = R"({"userId":"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0","cache":[)";
  for (int i = 0; s.size() < (10u << 20); i++) {
    if (i) s += ',';
    s += R"({"id":")" + std::to_string(i) +
         R"(","name":"2.c3VwZXIgc2VjcmV0IGNpcGhlciB0ZXh0IG9mIHRoZSBpdGVt|aXZpdml2aXY=|bWFjbWFjbWFj",)"
         R"("login":{"username":"2.dXNlcm5hbWUgY2lwaGVy|aXY=|bWFj","password":"2.cGFzc3dvcmQgY2lwaGVy|aXY=|bWFj"},)"
         R"("revisionDate":"2026-01-01T00:00:00.000Z"})";
  }
  return s + "]}";
}

struct Setup {
  vn::testing::TempDir dir{"vn-bwbench"};
  std::unique_ptr<vn::pw::store::Store> store;
  std::string plain;
  Setup() {
    ::mkdir((dir / "bin").c_str(), 0700);
    if (::symlink(VN_FAKEBW_BIN, (dir / "bin/bw").c_str()) != 0) std::abort();
    vn::testing::WriteText(dir / "bin/fakebw.json", "{}");
    auto key = vn::pw::store::NewKey();
    store = std::move(*vn::pw::store::Store::Open(dir / "store", vn::ByteView(*key)));
    plain = BigDataFile();
  }
};

void BM_RunnerRound(benchmark::State& state) {
  Setup s;
  ::mkdir((s.dir / "data").c_str(), 0700);
  vn::testing::WriteText(s.dir / "data/data.json", s.plain);
  vn::pw::model::ConnectorConfig cfg;
  cfg.id = "bench";
  bw::Options o;
  o.bw_path = s.dir / "bin/bw";
  o.data_dir = s.dir / "data";
  auto conn = *bw::Connector::New(cfg, std::make_shared<vn::pw::model::MemSecrets>(), o);
  auto* st = s.store.get();
  vn::Error err = conn->SetAtRest([st](vn::ByteView d, std::string_view n) { return st->SealBytes(d, n); },
                                  [st](vn::ByteView d, std::string_view n) { return st->OpenBytes(d, n); });
  if (err) state.SkipWithError(err.Message().c_str());
  for (auto _ : state) {
    auto r = conn->State(vn::Context());
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
}
BENCHMARK(BM_RunnerRound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareRunSealOpen(benchmark::State& state) {
  Setup s;
  ::mkdir((s.dir / "data").c_str(), 0700);
  vn::testing::WriteText(s.dir / "data/data.json", s.plain);
  vn::RunSpec r;
  r.argv = {s.dir / "bin/bw", "status", "--nointeraction", "--response"};
  r.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "BITWARDENCLI_APPDATA_DIR=" + (s.dir / "data")};
  for (auto _ : state) {
    auto ran = vn::RunProgram(vn::Context(), r);
    if (!ran) state.SkipWithError(ran.error().Message().c_str());
    auto sealed =
        s.store->SealBytes(vn::ByteView(reinterpret_cast<const uint8_t*>(s.plain.data()), s.plain.size()), "bw:bench");
    auto opened = s.store->OpenBytes(*sealed, "bw:bench");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_BareRunSealOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RealBwStatus(benchmark::State& state) {
  auto real = vn::FindProgram("bw", getenv("PATH") ? getenv("PATH") : "");
  if (!real) {
    state.SkipWithError("no bw on PATH");
    return;
  }
  vn::testing::TempDir dir("vn-bwreal");
  vn::pw::model::ConnectorConfig cfg;
  cfg.id = "real";
  bw::Options o;
  o.bw_path = *real;
  o.data_dir = dir / "data";
  auto conn = *bw::Connector::New(cfg, std::make_shared<vn::pw::model::MemSecrets>(), o);
  for (auto _ : state) {
    auto r = conn->State(vn::Context());
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
}
BENCHMARK(BM_RealBwStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
