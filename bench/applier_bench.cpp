// Plan and apply of a mirror rule between two containers of 10,000 items each (5,000 identical,
// 2,000 the same login with other content, 3,000 unique per side, every tenth identical pair
// with other tags), with the real store behind the hooks: sealed backups and the audit log in
// a fresh folder, the rule state saved at the end. The time is split between planning, the
// engine itself, backups, audit lines and saving the state; peak memory is the process's.
//
// The same run through the password service's rule run (BM_ServiceMirrorRun) shows what the
// service adds: sealed audit records with their places, the state loaded and saved by it.
//
// Argument 0 puts the store on the temporary folder's file system (every backup file is flushed
// to disk, and the folder once per group of backups); argument 1 puts it in memory (/dev/shm), which shows
// what the flushes cost.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "base/context.h"
#include "cmd/vn-passwords/app.h"
#include "mirror_fixture.h"
#include "pw/engine/apply.h"
#include "pw/engine/planner.h"
#include "pw/registry/registry.h"
#include "pw/store/store.h"
#include "testing/pw/testconn.h"

namespace {

using namespace vn;
using namespace vn::pw;
using Clock = std::chrono::steady_clock;

using vn::bench::MirrorAt;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The real files, counting the opens of the audit log.
class CountingFS : public FileSystem {
 public:
  int64_t audit_opens = 0;

  Result<Bytes> ReadFile(const std::string& path, size_t max) override { return real_.ReadFile(path, max); }
  Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, WriteMode how, mode_t mode) override {
    if (path.ends_with("/audit.log")) audit_opens++;
    return real_.OpenWrite(path, how, mode);
  }
  Error SyncDir(const std::string& path) override { return real_.SyncDir(path); }
  Error Rename(const std::string& from, const std::string& to) override { return real_.Rename(from, to); }
  Error Remove(const std::string& path) override { return real_.Remove(path); }
  Error RemoveDir(const std::string& path) override { return real_.RemoveDir(path); }
  Error MkdirAll(const std::string& path, mode_t mode) override { return real_.MkdirAll(path, mode); }
  Error Chmod(const std::string& path, mode_t mode) override { return real_.Chmod(path, mode); }
  Result<FileInfo> Stat(const std::string& path) override { return real_.Stat(path); }
  Result<FileInfo> Lstat(const std::string& path) override { return real_.Lstat(path); }
  Result<std::string> Readlink(const std::string& path) override { return real_.Readlink(path); }
  Result<std::string> Realpath(const std::string& path) override { return real_.Realpath(path); }
  Result<std::vector<DirEntry>> ListDir(const std::string& path) override { return real_.ListDir(path); }

 private:
  FileSystem& real_ = RealFS();
};

void BM_MirrorPlanAndApply(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const bool in_memory = st.range(1) == 1;
  std::string base = in_memory ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  double plan_ms = 0, engine_ms = 0, backup_ms = 0, audit_ms = 0, save_ms = 0;
  int64_t backups = 0, audits = 0, audit_opens = 0;
  for (auto _ : st) {
    st.PauseTiming();
    std::string dir = base + "/vn-applier-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
      st.SkipWithError("mkdtemp");
      return;
    }
    Bytes key(32, 1);
    CountingFS fs;
    auto store = store::Store::Open(dir, ByteView(key), fs);
    testing::TestOptions so, to;
    so.id = "src", to.id = "tgt";
    so.meta = to.meta = 3;
    auto src = testing::NewTestConnector(so), tgt = testing::NewTestConnector(to);
    vn::bench::PopulateMirror(*src, *tgt, n);
    engine::State state = engine::NewState();
    engine::PlanOptions po;
    po.rule.id = "r";
    po.rule.mode = "mirror";
    po.rule.source = {"src", "a"};
    po.rule.target = {"tgt", "b"};
    po.now = [] { return MirrorAt(86400 * 45); };
    Clock::duration in_backup{}, in_audit{};
    engine::ApplyOptions ao;
    ao.approve = true;
    ao.now = po.now;
    // As the password service does: the items of upcoming writes backed up in groups.
    ao.backup_group_hook = [&](const Context&, std::string_view rule, const std::vector<const model::Item*>& items) {
      auto t0 = Clock::now();
      std::vector<engine::GroupBackup> out;
      for (store::BackupResult& r : (*store)->BackupGroup(rule, items)) {
        if (!r.err) backups++;
        out.push_back(engine::GroupBackup{std::move(r.err), nullptr});
      }
      in_backup += Clock::now() - t0;
      return out;
    };
    ao.audit_hook = [&](engine::AuditEntry e) {
      auto t0 = Clock::now();
      if (Error err = (*store)->Audit(e)) std::abort();
      in_audit += Clock::now() - t0;
      audits++;
    };
    st.ResumeTiming();

    auto t0 = Clock::now();
    engine::RuleState& rs = state.Rule(po.rule);
    auto plan = engine::PlanWith(Context::Background(), *src, *tgt, &rs, po);
    auto t1 = Clock::now();
    engine::Applied out = [&] {
      // As the password service does: the run's audit lines go into one open file.
      const store::Store::AuditHold hold(**store);
      return engine::Apply(Context::Background(), *plan, *src, *tgt, &rs, ao);
    }();
    auto t2 = Clock::now();
    audit_opens += fs.audit_opens;
    if (out.err || out.result.failed) st.SkipWithError("apply failed");
    Error serr = (*store)->SaveState(state);
    auto t3 = Clock::now();
    if (serr) st.SkipWithError("save failed");

    plan_ms += Ms(t1 - t0);
    engine_ms += Ms(t2 - t1) - Ms(in_backup) - Ms(in_audit);
    backup_ms += Ms(in_backup);
    audit_ms += Ms(in_audit);
    save_ms += Ms(t3 - t2);

    st.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    st.ResumeTiming();
  }
  double it = static_cast<double>(st.iterations());
  st.counters["plan_ms"] = plan_ms / it;
  st.counters["engine_ms"] = engine_ms / it;
  st.counters["backup_ms"] = backup_ms / it;
  st.counters["audit_ms"] = audit_ms / it;
  st.counters["save_ms"] = save_ms / it;
  st.counters["backups"] = static_cast<double>(backups) / it;
  st.counters["audit_lines"] = static_cast<double>(audits) / it;
  st.counters["audit_opens_per_apply"] = static_cast<double>(audit_opens) / it;
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  st.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  // The row for 10,000 items: 7.5 s at best on disk before this road's work; the goals
  // 5 s on disk and 1 s in memory.
  if (n == 10000) {
    if (!in_memory) st.counters["anchor_ms"] = 7500;
    st.counters["goal_ms"] = in_memory ? 1000 : 5000;
  }
}
BENCHMARK(BM_MirrorPlanAndApply)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->ArgNames({"items", "in_memory"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The same mirror run through the password service's rule run: the state loaded and saved by
// the service, sealed backups, every audit entry turned into a sealed record with both places
// (the title, the details and the places each sealed), the last write noted per account. The
// split beside it, timed after the run over as many entries as the run wrote: whole records
// (records_ms), of which sealing the title and details (seal_texts_ms) and the places sealed
// as "whereEnc" (where_ms).
std::map<std::string, std::shared_ptr<testing::TestConnector>>& BenchConnectors() {
  static auto* m = new std::map<std::string, std::shared_ptr<testing::TestConnector>>();
  return *m;
}

void RegisterBenchKind() {
  static const bool done = [] {
    registry::Register("bench",
                       [](const model::ConnectorConfig& cfg,
                          std::shared_ptr<model::Secrets>) -> Result<std::shared_ptr<model::Connector>> {
                         return std::shared_ptr<model::Connector>(BenchConnectors().at(cfg.id));
                       });
    return true;
  }();
  (void)done;
}

void BM_ServiceMirrorRun(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const bool in_memory = st.range(1) == 1;
  std::string base = in_memory ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  RegisterBenchKind();
  double run_ms = 0, records_ms = 0, seal_ms = 0;
  int64_t backups = 0, audits = 0;
  for (auto _ : st) {
    st.PauseTiming();
    std::string dir = base + "/vn-service-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
      st.SkipWithError("mkdtemp");
      return;
    }
    testing::TestOptions so, to;
    so.id = "src", to.id = "tgt";
    so.meta = to.meta = 3;
    auto src = testing::NewTestConnector(so), tgt = testing::NewTestConnector(to);
    vn::bench::PopulateMirror(*src, *tgt, n);
    BenchConnectors()["src"] = src;
    BenchConnectors()["tgt"] = tgt;
    auto made = pw::service::NewApp(dir, false, pw::service::Log([](std::string_view) {}));
    if (!made || made->app->settings.UseKey(Bytes(32, 1))) {
      st.SkipWithError("service");
      return;
    }
    pw::service::App& app = *made->app;
    model::Rule rule;
    rule.id = "r";
    rule.name = "Bench";
    rule.mode = "mirror";
    rule.enabled = true;
    rule.source = {"src", "a"};
    rule.target = {"tgt", "b"};
    model::ConnectorConfig a{.id = "src", .kind = "bench", .label = "Source"};
    model::ConnectorConfig b{.id = "tgt", .kind = "bench", .label = "Target"};
    if (app.settings.WriteConfig({a, b}, {rule}, 0)) {
      st.SkipWithError("config");
      return;
    }
    st.ResumeTiming();

    auto t0 = Clock::now();
    pw::service::SyncOutcome o = app.runs.Sync(Context::Background(), true, "", false, rule);
    auto t1 = Clock::now();
    if (o.err || o.result.failed) st.SkipWithError("run failed");
    run_ms += Ms(t1 - t0);

    st.PauseTiming();
    auto names = app.settings.store()->Backups();
    backups += names ? static_cast<int64_t>(names->size()) : 0;
    int64_t written = 0;
    for (int i = 0; i <= app.settings.store()->audit_keep; i++) {
      std::ifstream in(app.settings.store()->AuditPath(i));
      written += std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    }
    audits += written;
    // The records alone, for as many entries as the run wrote, with a title and a reason each.
    pw::service::RuleSides sides = app.runs.SidesOf(Context::Background(), rule);
    engine::AuditEntry e;
    e.rule = "r";
    e.action = "update";
    e.side = "target";
    e.connector = "tgt";
    e.container = "b";
    e.title = "Site 1";
    e.full_title = "Site 12345";
    e.reason = "matched; Source newer";
    e.ok = true;
    auto r0 = Clock::now();
    for (int64_t i = 0; i < written; i++)
      benchmark::DoNotOptimize(app.runs.MakeAuditRecord(Context::Background(), e, sides));
    auto r1 = Clock::now();
    for (int64_t i = 0; i < written; i++) {
      engine::AuditEntry c = e;
      app.settings.SealAuditEntry(c);
      benchmark::DoNotOptimize(c);
    }
    auto r2 = Clock::now();
    records_ms += Ms(r1 - r0);
    seal_ms += Ms(r2 - r1);
    made->app.reset();
    BenchConnectors().clear();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    st.ResumeTiming();
  }
  double it = static_cast<double>(st.iterations());
  st.counters["run_ms"] = run_ms / it;
  st.counters["records_ms"] = records_ms / it;
  st.counters["seal_texts_ms"] = seal_ms / it;
  st.counters["where_ms"] = (records_ms - seal_ms) / it;
  st.counters["backups"] = static_cast<double>(backups) / it;
  st.counters["audit_lines"] = static_cast<double>(audits) / it;
}
BENCHMARK(BM_ServiceMirrorRun)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->ArgNames({"items", "in_memory"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
