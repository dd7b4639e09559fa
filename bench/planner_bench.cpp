// Planning cost: a steady-state plan (every item linked, nothing changed; what each background
// poll pays), the same between two managers that keep tags and favourites, and a first-run plan
// (nothing linked, half equal, a quarter matched by site and user, a quarter new), at several
// sizes per side.
#include <benchmark/benchmark.h>

#include <cstdio>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "base/context.h"
#include "pw/engine/planner.h"
#include "testing/pw/testconn.h"

namespace {

using namespace vn;
using namespace vn::pw;

struct Setup {
  std::shared_ptr<testing::TestConnector> src, tgt;
  engine::RuleState state;
  engine::PlanOptions opts;
};

Setup Make(int n, bool linked, model::Meta meta = 0) {
  Setup s;
  testing::TestOptions so, to;
  so.id = "src";
  to.id = "tgt";
  if (meta) so.meta = to.meta = meta;
  s.src = testing::NewTestConnector(so);
  s.tgt = testing::NewTestConnector(to);
  s.opts.rule.id = "r";
  s.opts.rule.mode = "copy";
  s.opts.rule.source = {"src", "a"};
  s.opts.rule.target = {"tgt", "b"};
  s.opts.now = [] { return Time::FromUnix(1767225600); };
  s.state.source = s.opts.rule.source;
  s.state.target = s.opts.rule.target;
  std::vector<engine::Link> links;
  for (int i = 0; i < n; i++) {
    char id[16];
    std::snprintf(id, sizeof id, "%06d", i);
    model::Item it;
    it.ref.id = std::string("s") + id;
    it.type = "login";
    it.title = std::string("Title ") + id;
    it.username = "user";
    it.password = "pw";
    it.urls = {std::string("https://h") + id + ".example.com"};
    if (meta) {
      it.tags = {"work", i % 3 ? "mail" : "bank"};
      it.favorite = i % 7 == 0;
    }
    model::Item a = s.src->Put("a", it);
    model::Item t = it;
    t.ref.id = std::string("t") + id;
    if (!linked && i % 4 == 2) t.password = "other";
    if (linked || i % 4 != 3) {
      model::Item b = s.tgt->Put("b", t);
      if (linked) {
        links.push_back(
            engine::Link{a.ref.id, b.ref.id, engine::HashHex(a), engine::HashHex(b), a.MetaKey(meta), b.MetaKey(meta)});
      }
    }
  }
  s.state.links = engine::Links(std::move(links));
  return s;
}

// Bytes the allocator has handed out and not taken back (0 where that can't be asked).
double HeapInUse() {
#ifdef __GLIBC__
  struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd);
#else
  return 0;
#endif
}

// Times PlanWith on s. One untimed plan first, so that every size measures a process that has
// planned before (a poll, not the first touch of a fresh heap); it also gives the memory the
// finished plan holds. empty: the plan must have no actions and no baseline.
void Run(benchmark::State& st, Setup& s, const engine::RuleState* state, bool empty) {
  double before = HeapInUse();
  auto warm = engine::PlanWith(Context::Background(), *s.src, *s.tgt, state, s.opts);
  double held = HeapInUse() - before;
  if (!warm || (empty && (!warm->actions.empty() || warm->baselined))) {
    st.SkipWithError(empty ? "a steady-state plan should be empty" : "planning failed");
    return;
  }
  warm = {};
  for (auto _ : st) {
    auto p = engine::PlanWith(Context::Background(), *s.src, *s.tgt, state, s.opts);
    benchmark::DoNotOptimize(p);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
  st.counters["plan_MB"] = held / (1 << 20);
}

void BM_PlanSteady(benchmark::State& st) {
  Setup s = Make(static_cast<int>(st.range(0)), true);
  Run(st, s, &s.state, true);
}
BENCHMARK(BM_PlanSteady)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_PlanSteadyTags(benchmark::State& st) {
  Setup s = Make(static_cast<int>(st.range(0)), true, model::kMetaFavorite | model::kMetaTags);
  Run(st, s, &s.state, true);
}
BENCHMARK(BM_PlanSteadyTags)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_PlanFirstRun(benchmark::State& st) {
  Setup s = Make(static_cast<int>(st.range(0)), false);
  Run(st, s, nullptr, false);
}
BENCHMARK(BM_PlanFirstRun)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
