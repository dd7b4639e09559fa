// The add form's new account id against a status of 10,000 accounts "work", "work-2" ...
// "work-10000": the name "Work" is taken, and so is every suffix up to the last, so the search
// walks them all (the worst case). Beside it, the anchor: the same ids put into a bare hash set
// and the same 10,000 candidates looked up in it. Goal: linear in the accounts, at most 10 times
// the anchor.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_set>

#include "model/add_account.h"

namespace {

using namespace vn::app;

StatusResult Accounts(int n) {
  StatusResult s;
  for (int i = 1; i <= n; ++i) {
    ConnectorStatus c;
    c.id = i == 1 ? "work" : "work-" + std::to_string(i);
    c.kind = "bitwarden";
    c.label = "Work";
    c.status = "ok";
    s.connectors.push_back(std::move(c));
  }
  return s;
}

void NewAccountIdWalk(benchmark::State& state) {
  const std::optional<StatusResult> status = Accounts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string id = NewAccountID("Work", "bitwarden", TakenIDs(status));
    benchmark::DoNotOptimize(id);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(NewAccountIdWalk)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

// The anchor: the ids into a hash set, then the candidates "work", "work-2"... looked up until
// one is free.
void NewAccountIdHashSetAnchor(benchmark::State& state) {
  const StatusResult status = Accounts(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::unordered_set<std::string> ids;
    for (const ConnectorStatus& c : status.connectors) ids.insert(c.id);
    std::string id = "work";
    for (int n = 2; ids.contains(id); ++n) id = "work-" + std::to_string(n);
    benchmark::DoNotOptimize(id);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(NewAccountIdHashSetAnchor)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

}  // namespace
