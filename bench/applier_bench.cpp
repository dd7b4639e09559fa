// Plan and apply of a mirror rule between two containers of 10,000 items each (5,000 identical,
// 2,000 the same login with other content, 3,000 unique per side, every tenth identical pair
// with other tags), with the real store behind the hooks: sealed backups and the audit log in
// a fresh folder, the rule state saved at the end. The time is split between planning, the
// engine itself, backups, audit lines and saving the state; peak memory is the process's.
//
// Argument 0 puts the store on the temporary folder's file system (every backup is flushed to
// disk twice: the file and its folder); argument 1 puts it in memory (/dev/shm), which shows
// what the flushes cost.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/context.h"
#include "pw/engine/apply.h"
#include "pw/engine/planner.h"
#include "pw/store/store.h"
#include "testing/pw/testconn.h"

namespace {

using namespace vn;
using namespace vn::pw;
using Clock = std::chrono::steady_clock;

Time At(int64_t sec) { return Time::FromUnix(1767225600 + sec); }

model::Item Login(std::string title, std::string user, std::string pw, std::string url, int64_t mod) {
  model::Item it;
  it.type = "login";
  it.title = std::move(title);
  it.username = std::move(user);
  it.password = std::move(pw);
  it.urls = {std::move(url)};
  it.modified = At(mod);
  return it;
}

void Populate(testing::TestConnector& src, testing::TestConnector& tgt, int n) {
  int same = n / 2, differ = n / 5;
  for (int i = 0; i < n; i++) {
    std::string k = std::to_string(i);
    if (i < same) {
      model::Item s = Login("Site " + k, "user" + k, "pw" + k, "https://site" + k + ".example.com", i);
      model::Item t = s;
      if (i % 10 == 0) s.tags = {"work"}, t.tags = {"home"};
      src.Put("a", s);
      tgt.Put("b", t);
    } else if (i < same + differ) {
      model::Item s = Login("Mail " + k, "me" + k, "old" + k, "https://mail" + k + ".example.com", 100);
      model::Item t = Login("Mail " + k, "me" + k, "new" + k, "https://mail" + k + ".example.com", i % 2 ? 200 : 50);
      src.Put("a", s);
      tgt.Put("b", t);
    } else {
      src.Put("a", Login("Only src " + k, "s" + k, "x", "https://src" + k + ".example.org", 0));
      tgt.Put("b", Login("Only tgt " + k, "t" + k, "y", "https://tgt" + k + ".example.org", 0));
    }
  }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_MirrorPlanAndApply(benchmark::State& st) {
  const int n = static_cast<int>(st.range(0));
  const bool in_memory = st.range(1) == 1;
  std::string base = in_memory ? "/dev/shm" : std::filesystem::temp_directory_path().string();
  double plan_ms = 0, engine_ms = 0, backup_ms = 0, audit_ms = 0, save_ms = 0;
  int64_t backups = 0, audits = 0;
  for (auto _ : st) {
    st.PauseTiming();
    std::string dir = base + "/vn-applier-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) {
      st.SkipWithError("mkdtemp");
      return;
    }
    Bytes key(32, 1);
    auto store = store::Store::Open(dir, ByteView(key));
    testing::TestOptions so, to;
    so.id = "src", to.id = "tgt";
    so.meta = to.meta = 3;
    auto src = testing::NewTestConnector(so), tgt = testing::NewTestConnector(to);
    Populate(*src, *tgt, n);
    engine::State state = engine::NewState();
    engine::PlanOptions po;
    po.rule.id = "r";
    po.rule.mode = "mirror";
    po.rule.source = {"src", "a"};
    po.rule.target = {"tgt", "b"};
    po.now = [] { return At(86400 * 45); };
    Clock::duration in_backup{}, in_audit{};
    engine::ApplyOptions ao;
    ao.approve = true;
    ao.now = po.now;
    ao.backup_hook = [&](const Context&, std::string_view rule, model::Item item) {
      auto t0 = Clock::now();
      Error e = (*store)->Backup(rule, item).err;
      in_backup += Clock::now() - t0;
      backups++;
      return e;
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
    engine::Applied out = engine::Apply(Context::Background(), *plan, *src, *tgt, &rs, ao);
    auto t2 = Clock::now();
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
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  st.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_MirrorPlanAndApply)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->ArgNames({"items", "in_memory"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
